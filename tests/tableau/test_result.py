"""The proof result: dictionary form and report."""
import dataclasses
import json

import pytest

from veltrin.constructive import tableau
from veltrin.constructive.kripke import KripkeModel, World
from veltrin.core.ast import And, Implies

from .conftest import P, Q

Node, Tree, Result = tableau.TableauNode, tableau.TableauProofTree, tableau.TableauProofResult


def closed_result(**fields):
    return Result(is_valid=True, tree=Tree(Node(1, is_closed=True)), **fields)


def test_result_record():
    result = closed_result()
    assert (result.countermodel, result.target, result.premises) == (None, None, ())
    assert [f.name for f in dataclasses.fields(Result)] == [
        "is_valid", "tree", "countermodel", "target", "premises"]
    assert Result(False, result.tree) == Result(is_valid=False, tree=result.tree)
    with pytest.raises(TypeError):
        hash(result)


def test_dict_of_minimal_result():
    d = closed_result().to_dict()
    assert list(d) == ["is_valid", "target", "premises", "tree", "countermodel"]
    assert d == {"is_valid": True, "target": None, "premises": [],
                 "tree": {"is_closed": True, "depth": 1, "size": 1,
                          "tree": Node(1, is_closed=True).to_dict()},
                 "countermodel": None}


def test_report_of_minimal_result():
    result = closed_result()
    assert result.to_string().split("\n") == [
        "=== Intuitionistic Kripke Tableau Proof (IPC) ===",
        "Status: VALID (Intuitionistically Proven)",
        "Tree Size: 1 nodes, Depth: 1",
        "",
        "--- Derivation Tree ---",
        "+--  [CLOSED]",
    ]
    assert str(result) == result.to_string()


def test_full_report_and_dict():
    model = KripkeModel()
    w0, w1 = World(0, "w0"), World(1, "w1")
    model.add_relation(w0, w1)
    model.add_valuation(w1, P)
    root = Node(1, rule="Target")
    root.children.append(Node(2, rule="F_Or"))
    result = Result(False, Tree(root), model, Implies(P, Q), (P, And(P, Q)))
    lines = result.to_string().split("\n")
    assert lines[:5] == [
        "=== Intuitionistic Kripke Tableau Proof (IPC) ===",
        "Target: P -> Q",
        "Premises: P, P & Q",
        "Status: UNPROVABLE (Countermodel Found)",
        "Tree Size: 2 nodes, Depth: 2",
    ]
    assert lines[5:9] == ["", "--- Derivation Tree ---", "+-- Target [OPEN]", "    +-- F_Or [OPEN]"]
    assert lines[9:] == ["", "--- Falsifying Kripke Countermodel ---"] + model.to_string().split("\n")
    d = result.to_dict()
    assert (d["target"], d["premises"], d["countermodel"]) == ("P -> Q", ["P", "P & Q"],
                                                               model.to_dict())
    assert json.loads(json.dumps(d)) == d


@pytest.mark.parametrize("fields, absent", [
    ({"premises": (P,)}, "Target: "),
    ({"target": P, "premises": ()}, "Premises: "),
    ({"countermodel": KripkeModel()}, "Falsifying"),
], ids=["no-target", "empty-premises", "empty-model"])
def test_absent_parts_are_left_out(fields, absent):
    result = Result(False, Tree(Node(1)), **fields)
    report = result.to_string()
    assert absent not in report
    assert report.split("\n")[-1] == "+--  [OPEN]"
    assert "UNPROVABLE (Countermodel Found)" in report
    if "premises" in fields and fields["premises"]:
        assert report.split("\n")[1] == "Premises: P"


def test_report_errors_propagate(monkeypatch):
    class Boom(Exception):
        pass

    def printer(formula, notation="infix"):
        raise Boom

    monkeypatch.setattr(tableau, "to_string", printer)
    result = closed_result(target=P)
    for render in (result.to_string, result.to_dict):
        with pytest.raises(Boom):
            render()
    assert result.target is P
