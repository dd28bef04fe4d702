"""ZarnProofTree: measures, leaf check and the three renderings on hand-built trees."""
import pytest

from veltrin.constructive.common import FALSUM
from veltrin.constructive.zarn import Sequent, ZarnProofNode, ZarnProofTree
from veltrin.core.ast import And, PredicateApp

P, Q = PredicateApp("P", 0, ()), PredicateApp("Q", 0, ())


def leaf(rule="Ax", seq=None):
    return ZarnProofNode(seq or Sequent((P,), P), rule)


def inner(rule, *premises, seq=None):
    return ZarnProofNode(seq or Sequent((P,), P), rule, tuple(premises))


SHARED = leaf()

TREES = {
    "lone-axiom": (leaf(), 1, 1, True),
    "lone-non-axiom": (leaf("R_Imp"), 1, 1, False),
    "lone-lower-case": (leaf("ax"), 1, 1, False),
    "any-inner-label": (inner("Whatever", leaf("L_Bot"), leaf("R_Top")), 2, 3, True),
    "uneven": (inner("R_And", leaf(), inner("R_Imp", leaf())), 3, 4, True),
    "bad-deep-leaf": (inner("R_And", leaf(), inner("R_Imp", leaf("Oops"))), 3, 4, False),
    "shared-counted-twice": (inner("L_Or", SHARED, SHARED), 2, 3, True),
    "five-premises": (inner("X", *[leaf()] * 5), 2, 6, True),
}


@pytest.mark.parametrize("root, depth, size, valid", TREES.values(), ids=TREES.keys())
def test_measures_and_leaf_check(root, depth, size, valid):
    tree = ZarnProofTree(root)
    assert (tree.depth, tree.size, tree.is_valid()) == (depth, size, valid)
    d = tree.to_dict()
    assert list(d) == ["root", "depth", "size", "is_valid"]
    assert d == {"root": root.to_dict(), "depth": depth, "size": size, "is_valid": valid}


def test_leaf_check_stops_at_first_bad_leaf():
    visited = []

    class Spy:
        def __init__(self, name, premises=()):
            self.name, self.premises_ = name, premises

        @property
        def premises(self):
            visited.append(self.name)
            return self.premises_

        rule = "Nope"

    root = Spy("root", (Spy("a"), Spy("b")))
    assert ZarnProofTree(root).is_valid() is False
    assert visited == ["root", "a"]


def test_properties_are_read_only_and_root_is_plain():
    tree = ZarnProofTree(root=leaf())
    with pytest.raises(AttributeError):
        tree.depth = 3
    with pytest.raises(AttributeError):
        tree.size = 3
    tree.root = inner("R_Imp", leaf())
    assert (tree.depth, tree.size) == (2, 2)
    with pytest.raises(TypeError):
        ZarnProofTree()


def test_ascii_layout():
    a1 = leaf("Ax", Sequent((Q,), Q))
    a = inner("R_Imp", a1, seq=Sequent((), P))
    b = leaf("L_Bot", Sequent((FALSUM,), Q))
    root = inner("R_And", a, b, seq=Sequent((FALSUM,), And(P, Q)))
    text = ZarnProofTree(root).to_ascii()
    assert text == "\n".join([
        "[R_And] _bot ==> P & Q",
        "|-- [R_Imp]  ==> P",
        "|   `-- [Ax] Q ==> Q",
        "`-- [L_Bot] _bot ==> Q",
    ])
    assert str(ZarnProofTree(root)) == text


def test_ascii_single_chain_and_lone_root():
    assert ZarnProofTree(leaf()).to_ascii() == "[Ax] P ==> P"
    chain = inner("A", inner("B", leaf("C")))
    assert ZarnProofTree(chain).to_ascii().split("\n") == [
        "[A] P ==> P", "`-- [B] P ==> P", "    `-- [C] P ==> P"]


def test_latex_lone_root():
    assert ZarnProofTree(leaf()).to_latex().split("\n") == [
        "\\begin{prooftree}", "  \\AxiomC{}", "  \\RightLabel{Ax}", "  \\UnaryInfC{P \\vdash P}",
        "\\end{prooftree}"]


@pytest.mark.parametrize(
    "count, opener",
    [(1, "UnaryInfC"), (2, "BinaryInfC"), (3, "TrinaryInfC"), (4, "QuaternaryInfC"),
     (5, "QuaternaryInfC")],
    ids=["one", "two", "three", "four", "five"],
)
def test_latex_openers_in_post_order(count, opener):
    premises = [leaf("Ax", Sequent((Q,), Q)) for _ in range(count)]
    lines = ZarnProofTree(inner("Root", *premises, seq=Sequent((), FALSUM))).to_latex().split("\n")
    leaf_lines = ["  \\AxiomC{}", "  \\RightLabel{Ax}", "  \\UnaryInfC{Q \\vdash Q}"]
    assert lines == (["\\begin{prooftree}"] + leaf_lines * count
                     + ["  \\RightLabel{Root}", "  \\" + opener + "{ \\vdash \\bot}",
                        "\\end{prooftree}"])


def test_renderings_use_the_text_forms_of_rule_and_sequent():
    class Label:
        def __str__(self):
            return "Custom"

    class Seq:
        def __str__(self):
            return "S"

        def to_string(self, notation="infix"):
            return "S-" + notation

    node = ZarnProofNode(Seq(), Label())
    tree = ZarnProofTree(node)
    assert tree.to_ascii() == "[Custom] S"
    assert tree.to_latex().split("\n")[2:4] == ["  \\RightLabel{Custom}", "  \\UnaryInfC{S-latex}"]


@pytest.mark.parametrize("method", ["to_ascii", "to_latex", "to_dict", "depth", "size", "is_valid"])
def test_errors_pass_through(method):
    class Boom(Exception):
        pass

    class BadSequent:
        def __str__(self):
            raise Boom

        def to_string(self, notation="infix"):
            raise Boom

    class BadPremises:
        def __bool__(self):
            raise Boom

        def __iter__(self):
            raise Boom

    bad = ZarnProofNode(BadSequent(), "R_Imp", BadPremises())
    tree = ZarnProofTree(inner("R_Imp", bad))
    with pytest.raises(Boom):
        value = getattr(tree, method)
        if callable(value):
            value()


def test_root_that_is_not_a_node_fails_with_attribute_error():
    for method in ("to_ascii", "to_latex", "to_dict", "is_valid"):
        with pytest.raises(AttributeError):
            getattr(ZarnProofTree(42), method)()
