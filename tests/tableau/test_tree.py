"""Derivation-tree nodes and trees: records, measures and renderings."""
import dataclasses
import json

import pytest

from veltrin.constructive import tableau
from veltrin.constructive.common import FALSUM
from veltrin.constructive.kripke import World
from veltrin.core.ast import And, Implies, Not, Or

from .conftest import P, Q, R

Node, Tree, Sign, SignedFormula = (tableau.TableauNode, tableau.TableauProofTree,
                                   tableau.Sign, tableau.SignedFormula)
W0, W1 = World(0, "w0"), World(1, "w1")


def chain(n):
    root = node = Node(1, rule="R")
    for i in range(2, n + 1):
        child = Node(i, rule="R")
        node.children.append(child)
        node = child
    return root


def wide_tree():
    """Root with three children; the second has two children of its own."""
    kids = [Node(2, rule="a"), Node(3, rule="b"), Node(6, rule="c")]
    kids[1].children.extend([Node(4, rule="d"), Node(5, rule="e")])
    root = Node(1, rule="Target")
    root.children.extend(kids)
    return root


def test_node_record_defaults():
    node = Node(1)
    assert (node.signed_formula, node.rule, node.world, node.children, node.is_closed,
            node.clash_details) == (None, "", None, [], False, None)
    other = Node(id=1)
    node.children.append(Node(2))
    assert other.children == [] and not node.is_leaf() and other.is_leaf()
    assert [f.name for f in dataclasses.fields(Node)] == [
        "id", "signed_formula", "rule", "world", "children", "is_closed", "clash_details"]
    assert Node(1, None, "x") == Node(1, rule="x") != Node(1, rule="y")
    with pytest.raises(TypeError):
        hash(Node(1))


def test_node_to_dict():
    signed = SignedFormula(Sign.TRUE, P, W0)
    root = Node(1, signed, "Target", W1, is_closed=True, clash_details="boom")
    root.children.append(Node(2, rule="Init", is_closed=True))
    d = root.to_dict()
    assert list(d) == ["id", "signed_formula", "rule", "world", "is_closed", "clash_details",
                       "children"]
    # The node's own world, not the one inside its signed formula.
    assert (d["signed_formula"], d["world"], d["clash_details"]) == ("T(P, w0)", "w1", "boom")
    assert d["children"] == [{"id": 2, "signed_formula": None, "rule": "Init", "world": None,
                              "is_closed": True, "clash_details": None, "children": []}]
    assert json.loads(json.dumps(d)) == d


@pytest.mark.parametrize("node, kwargs, expected", [
    (Node(1, rule="Ax", is_closed=True), {}, "+-- Ax [CLOSED]"),
    (Node(1), {}, "+--  [OPEN]"),
    (Node(1), {"is_last": False}, "|--  [OPEN]"),
    (Node(1, rule="X", clash_details="why"), {"prefix": ">>"}, ">>+-- X [OPEN] (why)"),
    (Node(1, rule="X", clash_details=""), {}, "+-- X [OPEN]"),
    (Node(1, SignedFormula(Sign.FALSE, FALSUM, W0), "T"), {}, "+-- T : F(_bot, w0) [OPEN]"),
], ids=["closed-rule", "bare", "not-last", "prefix-clash", "empty-clash", "signed"])
def test_node_line(node, kwargs, expected):
    assert node.to_string(**kwargs) == expected
    if not kwargs:
        assert str(node) == expected


def test_ascii_layout_of_nested_tree():
    tree = Tree(wide_tree())
    lines = tree.to_string().split("\n")
    assert lines == [
        "+-- Target [OPEN]",
        "    |-- a [OPEN]",
        "    |-- b [OPEN]",
        "    |   |-- d [OPEN]",
        "    |   +-- e [OPEN]",
        "    +-- c [OPEN]",
    ]
    assert str(tree) == tree.to_string() == tree.root.to_string()
    assert (tree.get_depth(), tree.get_size()) == (3, 6)


@pytest.mark.parametrize("n", [1, 2, 7])
def test_chain_measures_and_indentation(n):
    tree = Tree(chain(n))
    assert (tree.get_depth(), tree.get_size()) == (n, n)
    lines = tree.to_string().split("\n")
    assert len(lines) == n
    assert all(line.startswith(" " * 4 * k + "+-- ") for k, line in enumerate(lines))


def test_tree_closure_and_dict():
    tree = Tree(Node(1, is_closed=True))
    assert tree.is_closed() is True
    assert tree.to_dict() == {"is_closed": True, "depth": 1, "size": 1,
                              "tree": Node(1, is_closed=True).to_dict()}
    assert list(Tree(wide_tree()).to_dict()) == ["is_closed", "depth", "size", "tree"]
    root = Node(1)
    root.is_closed = "kept"
    assert Tree(root).is_closed() == "kept"  # returned unchanged
    assert Tree(root) != Tree(root) and Tree(root=root).root is root


def test_latex_markup():
    root = Node(1, SignedFormula(Sign.FALSE, FALSUM, W0), "Target")
    closed_inner = Node(2, SignedFormula(Sign.TRUE, P, W0), "F_Imp (w0 <= w1)", is_closed=True)
    closed_inner.children.append(Node(3, rule="T_And", is_closed=True))
    root.children.extend([closed_inner, Node(4)])
    assert Tree(root).to_latex().split("\n") == [
        "\\begin{forest}",
        "  for tree={math content, parent anchor=south, child anchor=north}",
        "  [F(\\bot, w0) \\; [Target]",
        "    [T(P, w0) \\; [F_Imp (w0 <= w1)]",
        "      [\\; [T_And] \\times",
        "      ]",
        "    ]",
        "    [\\;",
        "    ]",
        "  ]",
        "\\end{forest}",
    ]
    lone = Tree(Node(1, rule="Init", is_closed=True)).to_latex().split("\n")
    assert len(lone) == 5 and lone[2] == "  [\\; [Init] \\times"


def test_render_errors_propagate_and_leave_tree():
    class Boom(Exception):
        pass

    class BadSigned:
        def to_string(self, notation="infix"):
            raise Boom

    root = Node(1)
    root.children.append(Node(2, signed_formula=BadSigned()))
    tree = Tree(root)
    for render in (tree.to_string, tree.to_latex, tree.to_dict):
        with pytest.raises(Boom):
            render()
    assert tree.get_size() == 2 and root.children[0].id == 2
    root.children.append("not a node")
    with pytest.raises(AttributeError):
        tree.get_depth()


def test_children_of_subclasses_render_through_their_methods():
    class Quiet(Node):
        def to_string(self, prefix="", is_last=True):
            return prefix + "<quiet>"

        def to_dict(self):
            return "q"

    root = Node(1, rule="r")
    root.children.append(Quiet(2))
    assert root.to_string() == "+-- r [OPEN]\n    <quiet>"
    assert root.to_dict()["children"] == ["q"]


@pytest.mark.parametrize("limit", [None, 10**6], ids=["default-limit", "raised-limit"])
def test_deep_trees_never_crash(run_python, limit):
    code = f"""
import sys
from veltrin.constructive.tableau import TableauNode, TableauProofTree
if {limit!r}:
    sys.setrecursionlimit({limit!r})
root = node = TableauNode(1)
for i in range(2, 100001):
    child = TableauNode(i)
    node.children.append(child)
    node = child
tree = TableauProofTree(root)
for name in ("get_depth", "get_size", "to_string", "to_latex", "to_dict"):
    try:
        value = getattr(tree, name)()
        print(name, value if isinstance(value, int) else "ok")
    except RecursionError:
        print(name, "RecursionError")
"""
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.split("\n")
    assert len([line for line in lines if line]) == 5
    for line in lines:
        if line.startswith(("get_depth", "get_size")) and "Recursion" not in line:
            assert line.endswith("100000")


FIELDS = [field.name for field in dataclasses.fields(Node)]


def search_targets():
    return [Implies(And(Or(P, Q), Implies(P, R)), Or(R, Q)), Or(P, Not(P)),
            Implies(Not(Not(Or(P, Q))), Or(Not(Not(P)), Q))]


def nodes_of(node):
    stack = [node]
    while stack:
        node = stack.pop()
        yield node
        stack.extend(reversed(node.children))


def test_search_nodes_are_plain_records():
    """Nodes made by the search hold exactly what the generated constructor
    would have stored, in the same order, each with its own children list,
    and stay ordinary mutable records afterwards."""
    for target in search_targets():
        result = tableau.prove_tableau(target)
        made = list(nodes_of(result.tree.root))
        assert len({id(node.children) for node in made}) == len(made)
        for node in made:
            assert list(vars(node)) == FIELDS
            rebuilt = Node(*(getattr(node, name) for name in FIELDS))
            assert vars(rebuilt) == vars(node) and rebuilt == node
            assert type(node.is_closed) is bool
        leaf = made[-1]
        leaf.note = "added"
        leaf.is_closed = not leaf.is_closed
        del leaf.clash_details
        assert list(vars(leaf)) == [*FIELDS[:-1], "note"]
        assert dataclasses.replace(made[0]) == made[0]


def test_descriptor_put_on_a_node_field_sees_every_store(monkeypatch):
    """A data descriptor given to the node class takes every store of its
    field, as it would from the generated constructor and plain assignments."""
    seen = []

    class Recorded:
        def __get__(self, obj, owner=None):
            return self if obj is None else vars(obj).get("_recorded")

        def __set__(self, obj, value):
            seen.append(value)
            vars(obj)["_recorded"] = value

    monkeypatch.setattr(Node, "clash_details", Recorded())
    result = tableau.prove_tableau(Implies(P, P))
    made = list(nodes_of(result.tree.root))
    leaf = made[-1]
    assert leaf.clash_details == "Complementary clash on P at w1"
    assert seen == [None] * len(made) + [leaf.clash_details]
