"""Sequent and ZarnProofNode: construction, immutability, equality and text."""
import dataclasses

import pytest

from veltrin.constructive.common import FALSUM, VERUM
from veltrin.constructive.zarn import Sequent, ZarnProofNode
from veltrin.core.ast import And, Implies, Not, PredicateApp

P, Q, R = (PredicateApp(name, 0, ()) for name in "PQR")


class TupleSub(tuple):
    pass


@pytest.mark.parametrize(
    "given, stored",
    [
        ((P, Q), (P, Q)),
        ([P, Q], (P, Q)),
        ((x for x in (Q, P, Q)), (Q, P, Q)),
        ({P: 1}.keys(), (P,)),
        ("", ()),
    ],
    ids=["tuple", "list", "generator", "dict-keys", "empty-iterable"],
)
def test_antecedents_become_a_tuple_in_order(given, stored):
    seq = Sequent(given, Q)
    assert type(seq.antecedents) is tuple and seq.antecedents == stored
    assert seq == Sequent(stored, Q) and hash(seq) == hash(Sequent(stored, Q))


def test_tuple_antecedents_are_kept_as_given():
    plain, sub = (P, Q), TupleSub((P, Q))
    assert Sequent(plain, P).antecedents is plain
    assert Sequent(antecedents=sub, succedent=P).antecedents is sub


def test_defaults_are_empty_antecedents_and_falsum():
    seq = Sequent()
    assert seq.antecedents == () and seq.succedent is FALSUM
    assert [f.name for f in dataclasses.fields(Sequent)] == ["antecedents", "succedent"]
    assert [f.name for f in dataclasses.fields(ZarnProofNode)] == ["sequent", "rule", "premises"]


def test_records_are_frozen_and_compare_by_fields():
    seq = Sequent((P,), P)
    node = ZarnProofNode(seq, "Ax")
    for obj, name in [(seq, "succedent"), (seq, "antecedents"), (node, "rule"), (node, "premises")]:
        with pytest.raises(dataclasses.FrozenInstanceError):
            setattr(obj, name, None)
        with pytest.raises(dataclasses.FrozenInstanceError):
            delattr(obj, name)
    assert dataclasses.replace(seq, succedent=Q) == Sequent((P,), Q)
    assert seq != (seq.antecedents, seq.succedent)
    assert node == ZarnProofNode(sequent=Sequent([P], P), rule="Ax", premises=())
    assert hash(node) == hash(ZarnProofNode(Sequent((P,), P), "Ax"))
    assert node != ZarnProofNode(seq, "Ax", (node,))


def test_node_premises_are_stored_as_passed():
    leaf = ZarnProofNode(Sequent((P,), P), "Ax")
    premises = [leaf]
    node = ZarnProofNode(Sequent((P,), P), "X", premises)
    assert node.premises is premises
    assert ZarnProofNode(Sequent(), "X").premises == ()


@pytest.mark.parametrize(
    "build, error",
    [
        (lambda: ZarnProofNode(Sequent()), TypeError),
        (lambda: ZarnProofNode(rule="Ax"), TypeError),
        (lambda: Sequent(goal=P), TypeError),
        (lambda: Sequent((), P, ()), TypeError),
        (lambda: Sequent(antecedents=5), TypeError),
    ],
    ids=["node-missing-rule", "node-missing-sequent", "unknown-keyword", "too-many", "not-iterable"],
)
def test_bad_construction_raises(build, error):
    with pytest.raises(error):
        build()


@pytest.mark.parametrize(
    "antecedents, succedent, notation, text",
    [
        ((P,), P, "infix", "P ==> P"),
        ((), FALSUM, "infix", " ==> _bot"),
        ((), FALSUM, "latex", " \\vdash \\bot"),
        ((Q, P, Q), R, "infix", "Q, P, Q ==> R"),
        ((FALSUM, VERUM), VERUM, "infix", "_bot, _top ==> _top"),
        ((FALSUM,), VERUM, "latex", "\\bot \\vdash \\top"),
        ((And(P, Q),), Implies(P, Not(Q)), "infix", "P & Q ==> P -> ~Q"),
        ((And(P, Q),), Implies(P, Q), "latex", "P \\land Q \\vdash P \\to Q"),
        ((FALSUM, P), VERUM, "prefix", "_bot, P ==> _top"),
    ],
    ids=["axiom", "empty", "empty-latex", "duplicates-kept", "constants", "constants-latex",
         "compound", "compound-latex", "other-notation"],
)
def test_to_string(antecedents, succedent, notation, text):
    seq = Sequent(antecedents, succedent)
    assert seq.to_string(notation) == text
    assert seq.to_string(notation=notation) == text
    if notation == "infix":
        assert seq.to_string() == str(seq) == text


def test_to_string_uses_the_module_printer_and_predicates(monkeypatch):
    import veltrin.constructive.zarn as zarn

    seen = []

    def printer(formula, notation="infix"):
        seen.append(notation)
        return "<%s>" % formula.pred

    monkeypatch.setattr(zarn, "to_string", printer)
    assert Sequent((P, FALSUM), Q).to_string("mine") == "<P>, _bot ==> <Q>"
    assert seen == ["mine", "mine"]
    monkeypatch.setattr(zarn, "_is_verum", lambda f: f == P)
    assert str(Sequent((), P)) == " ==> _top"


def test_to_string_passes_printer_errors_through(monkeypatch):
    import veltrin.constructive.zarn as zarn

    class PrinterFailure(Exception):
        pass

    def printer(formula, notation="infix"):
        raise PrinterFailure(formula)

    monkeypatch.setattr(zarn, "to_string", printer)
    with pytest.raises(PrinterFailure):
        Sequent((P,), P).to_string()
    with pytest.raises(PrinterFailure):
        ZarnProofNode(Sequent((P,), P), "Ax").to_dict()


def test_node_to_dict_nests_premises_in_order():
    a = ZarnProofNode(Sequent((P,), P), "Ax")
    b = ZarnProofNode(Sequent((FALSUM,), Q), "L_Bot")
    root = ZarnProofNode(Sequent((P, FALSUM), And(P, Q)), "R_And", (a, b))
    d = root.to_dict()
    assert list(d) == ["sequent", "rule", "premises"]
    assert d == {
        "sequent": "P, _bot ==> P & Q",
        "rule": "R_And",
        "premises": [
            {"sequent": "P ==> P", "rule": "Ax", "premises": []},
            {"sequent": "_bot ==> Q", "rule": "L_Bot", "premises": []},
        ],
    }


def test_methods_have_signatures_and_docs():
    import inspect

    assert str(inspect.signature(Sequent.to_string)) == "(self, notation='infix')"
    assert Sequent.to_string.__doc__.startswith("Render the sequent as text.")
    assert str(inspect.signature(ZarnProofNode.to_dict)) == "(self)"
