"""Deep trees and searches, interrupts, non-formulas and hostile callbacks."""
import signal
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from veltrin.constructive import tableau
from veltrin.core.ast import Implies

from support import loose

from .conftest import P, Q, ObjectPathProver

Node, Tree = tableau.TableauNode, tableau.TableauProofTree
PROVERS = [tableau.TableauProver, ObjectPathProver]
PATH_IDS = ["native", "objects"]
SYJ202 = Path(__file__).resolve().parents[3] / "shared" / "data" / "iltp-prop" / "Problems" / "SYJ" \
    / "SYJ202+1.003.p"
BENCH = Path(__file__).resolve().parents[2] / "bench"


def test_deep_trees_are_measured_converted_and_rendered(run_python):
    # Chains far deeper than any interpreter's recursion limit (and, on 3.12,
    # than its fixed limit for native recursion). The texts of a chain grow
    # with the square of its depth, so they are checked by length and by
    # their last lines.
    code = """
from veltrin.constructive.tableau import TableauNode, TableauProofTree

def chain(n):
    root = node = TableauNode(1, rule="R1", is_closed=True)
    for i in range(2, n + 1):
        child = TableauNode(i, rule=f"R{i}", is_closed=True)
        node.children.append(child)
        node = child
    return TableauProofTree(root)

n = 100_000
tree = chain(n)
assert (tree.get_depth(), tree.get_size(), tree.is_closed()) == (n, n, True)
summary = tree.to_dict()
assert (summary["depth"], summary["size"], summary["is_closed"]) == (n, n, True)
node, ids = summary["tree"], []
while True:
    ids.append(node["id"])
    if not node["children"]:
        break
    (node,) = node["children"]
assert ids == list(range(1, n + 1)) and node["rule"] == f"R{n}"

n = 10_000
tree = chain(n)
lines = [f"+-- R{k} [CLOSED]" for k in range(1, n + 1)]
ascii_text = tree.to_string()
assert len(ascii_text) == sum(4 * k + len(line) for k, line in enumerate(lines)) + n - 1
assert ascii_text.count("\\n") == n - 1 and ascii_text.startswith(lines[0] + "\\n    " + lines[1] + "\\n")
assert ascii_text.endswith("\\n" + " " * 4 * (n - 2) + lines[-2] + "\\n" + " " * 4 * (n - 1) + lines[-1])

latex = tree.to_latex()
labels = [f"[\\\\; [R{k}]" for k in range(1, n)] + [f"[\\\\; [R{n}] \\\\times"]
head, tail = ["\\\\begin{forest}", "  for tree={math content, parent anchor=south, child anchor=north}"], \
    ["\\\\end{forest}"]
assert len(latex) == sum(map(len, head + tail)) + sum(
    4 * k + len(label) + 1 for k, label in enumerate(labels, 1)) + 2 * n + 2
assert latex.startswith("\\n".join(head + ["  " + labels[0], "    " + labels[1]]) + "\\n")
assert latex.endswith("\\n".join([" " * 2 * n + labels[-1], " " * 2 * n + "]", " " * 2 * (n - 1) + "]"])
                      + "\\n" + "\\n".join(f"{' ' * 2 * k}]" for k in range(n - 2, 0, -1)) + "\\n" + tail[0])
print("ok")
"""
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["ok"]


class Quiet(Node):
    def to_string(self, prefix="", is_last=True):
        return f"{prefix!r}<{is_last}>"


class NotText(Node):
    def to_string(self, prefix="", is_last=True):
        return 42


class Plus(str):
    def __add__(self, other):
        return Plus(str(self) + other.replace(" ", "."))


def nested(leaf):
    """root -> [a -> [b -> [leaf, c]], d]"""
    root, a, b, d = Node(1, rule="root"), Node(2, rule="a"), Node(3, rule="b"), Node(5, rule="d")
    b.children.extend([leaf, Node(4, rule="c")])
    a.children.append(b)
    root.children.extend([a, d])
    return root


@pytest.mark.parametrize("leaf, prefix, expected", [
    (Quiet(9), "", [
        "+-- root [OPEN]",
        "    |-- a [OPEN]",
        "    |   +-- b [OPEN]",
        "'    |       '<False>",
        "    |       +-- c [OPEN]",
        "    +-- d [OPEN]"]),
    (Quiet(9), ">", [
        ">+-- root [OPEN]",
        ">    |-- a [OPEN]",
        ">    |   +-- b [OPEN]",
        "'>    |       '<False>",
        ">    |       +-- c [OPEN]",
        ">    +-- d [OPEN]"]),
    (Node(9, rule="x"), Plus(">"), [
        ">+-- root [OPEN]",
        ">....|-- a [OPEN]",
        ">....|...+-- b [OPEN]",
        ">....|.......|-- x [OPEN]",
        ">....|.......+-- c [OPEN]",
        ">....+-- d [OPEN]"]),
], ids=["override-deep", "override-under-prefix", "prefix-with-own-addition"])
def test_prefixes_reach_every_level(leaf, prefix, expected):
    assert nested(leaf).to_string(prefix=prefix).split("\n") == expected


def reference_ascii(node, prefix="", is_last=True):
    line = (f"{prefix}{'+-- ' if is_last else '|-- '}{node.rule} "
            f"{'[CLOSED]' if node.is_closed else '[OPEN]'}")
    child_prefix = prefix + ("    " if is_last else "|   ")
    return "\n".join([line] + [reference_ascii(c, child_prefix, i == len(node.children) - 1)
                               for i, c in enumerate(node.children)])


def reference_latex(node, indent="  "):
    status = " \\times" if node.is_closed and not node.children else ""
    label = (" \\; " + (f"[{node.rule}]" if node.rule else "") + status).strip()
    return [f"{indent}[{label}"] + [line for c in node.children
                                    for line in reference_latex(c, indent + "  ")] + [f"{indent}]"]


@st.composite
def trees(draw, depth=0):
    node = Node(draw(st.integers(0, 9)), rule=draw(st.text(RULE_CHARACTERS, max_size=3)),
                is_closed=draw(st.booleans()))
    if depth < 5:
        node.children.extend(draw(st.lists(trees(depth + 1), max_size=3)))
    return node


# Characters of every width a str may store: ASCII, Latin-1, two and four bytes.
RULE_CHARACTERS = st.sampled_from("Ra_ é→𝔅")


@settings(max_examples=150, deadline=None)
@given(trees(), st.text(RULE_CHARACTERS, max_size=2))
def test_texts_match_the_recursive_rendering(root, prefix):
    assert root.to_string(prefix=prefix) == reference_ascii(root, prefix)
    head = ["\\begin{forest}", "  for tree={math content, parent anchor=south, child anchor=north}"]
    assert Tree(root).to_latex() == "\n".join(head + reference_latex(root) + ["\\end{forest}"])


def test_child_text_that_is_not_text_fails_like_a_join():
    with pytest.raises(TypeError, match="sequence item 1: expected str instance, int found"):
        nested(NotText(9)).to_string()


def test_deep_search_is_bounded_by_the_stack_not_the_recursion_limit(run_python):
    code = """
import sys, threading
from veltrin.constructive.tableau import prove_tableau
from veltrin.core.ast import Implies, PredicateApp

def chain(n):  # P0 -> (P1 -> ... -> (Pn-1 -> P0))
    atoms = [PredicateApp(f"P{i}", 0) for i in range(n)]
    formula = atoms[0]
    for atom in reversed(atoms):
        formula = Implies(atom, formula)
    return formula

assert sys.getrecursionlimit() == 1000
result = prove_tableau(chain(1200), max_depth=5000, max_worlds=5000)
print(result.is_valid, result.tree.get_depth())

# Made (and later freed) here: freeing so deep a formula in the small thread
# would take more stack than that thread has, on some versions.
deep = chain(100_000)
outcome = []
def deep_in_small_stack():
    try:
        prove_tableau(deep, max_depth=10**6, max_worlds=10**6)
        outcome.append("finished")
    except RecursionError:
        outcome.append("RecursionError")
    outcome.append(prove_tableau(chain(3)).is_valid)

threading.stack_size(512 * 1024)
thread = threading.Thread(target=deep_in_small_stack)
thread.start()
thread.join()
print(*outcome)
"""
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["True 1201", "RecursionError True"]


@pytest.mark.skipif(sys.platform == "win32", reason="needs POSIX signals")
@pytest.mark.skipif(not SYJ202.exists(), reason="ILTP problem SYJ202+1.003 not found under ../shared/data")
@pytest.mark.parametrize("path", PATH_IDS)
def test_interrupt_ends_a_long_search(path):
    # Unanswered, this search runs for many seconds (on the object path, for
    # much longer); the signal must end it well within the bound.
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(BENCH)!r})
        import iltp
        from veltrin.constructive.tableau import TableauProver
        from veltrin.core.ast import Implies, PredicateApp
        class Objects(TableauProver):
            def _next_node_id(self):
                return super()._next_node_id()
        premises, conjecture, _ = iltp.load({str(SYJ202)!r})
        prover = (TableauProver if {path!r} == "native" else Objects)(max_depth=80, max_worlds=8)
        print("started", flush=True)
        try:
            prover.prove(conjecture, premises)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        p = PredicateApp("P", 0)
        print(prover.prove(Implies(p, p)).is_valid, prover.prove(p).is_valid)
    """)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "started\n"
        try:
            child.communicate(timeout=0.5)
        except subprocess.TimeoutExpired:
            pass
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=5)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, err
    assert out.split("\n") == ["interrupted", "True False", ""]


@pytest.mark.parametrize("prover_class", PROVERS, ids=PATH_IDS)
@pytest.mark.parametrize("target, premises, message", [
    (Q, [None], "_is_falsum() expects a formula, not NoneType"),
    (None, [P], "_is_verum() expects a formula, not NoneType"),
    (Q, [P, "P"], "_is_falsum() expects a formula, not str"),
    (loose(Implies, P, 5), [], "_is_falsum() expects a formula, not int"),
], ids=["premise", "target", "text", "component"])
def test_objects_that_are_not_formulas_are_refused(prover_class, target, premises, message):
    prover = prover_class()
    with pytest.raises(TypeError) as info:
        prover.prove(target, premises)
    assert str(info.value) == message
    assert prover._node_counter == 1


def test_rebound_predicates_keep_control(monkeypatch):
    for name in ("_is_falsum", "_is_verum", "_is_atomic"):
        monkeypatch.setattr(tableau, name, lambda f: False)
    result = tableau.prove_tableau(Q, [None])
    assert result.is_valid is False and result.countermodel.worlds


def test_callbacks_that_clear_the_lists_being_walked(run_python):
    code = """
from veltrin.constructive.tableau import (
    TableauNode, TableauProofResult, TableauProofTree, TableauProver, _BranchState)
from veltrin.constructive.kripke import World
from veltrin.core.ast import Implies, PredicateApp

victims = []

class Clearing(str):
    # A predicate name whose text, when printed, empties every victim list.
    def __str__(self):
        for victim in victims:
            victim.clear()
        return str.__str__(self)

class ClearingFormula(PredicateApp):
    def __hash__(self):
        for victim in victims:
            victim.clear()
        return super().__hash__()

class ClearingSigned:
    def to_string(self, notation="infix"):
        for victim in victims:
            victim.clear()
        return "S"

class ClearingWorld(World):
    def __eq__(self, other):
        for victim in victims:
            victim.clear()
        return World.__eq__(self, other)
    __hash__ = World.__hash__

H, Q = PredicateApp(Clearing("H"), 0), PredicateApp("Q", 0)
out = []

# premises read by the prover, the report and the dictionary
premises = [ClearingFormula("A", 0), H, Q]
victims[:] = [premises]
result = TableauProver().prove(Implies(H, H), premises)
out.append((result.is_valid, len(result.premises)))
premises = [H, Q]
victims[:] = [premises]
report = TableauProofResult(True, result.tree, premises=premises)
out.append(report.to_string().split("\\n")[1])
premises[:] = [H, Q]
out.append(report.to_dict()["premises"])

# children lists read by the walks that call back into Python: the root's
# list is emptied while the walk is inside its first child
def count(d):
    return 1 + sum(count(child) for child in d["children"])

for walk in ("to_dict", "to_string", "to_latex"):
    root = TableauNode(1)
    middle = TableauNode(2, signed_formula=ClearingSigned())
    middle.children.extend([TableauNode(3), TableauNode(4)])
    root.children.extend([middle, TableauNode(5)])
    victims[:] = [root.children, middle.children]
    value = getattr(TableauProofTree(root), walk)()
    out.append(count(value["tree"]) if walk == "to_dict" else len(value.split("\\n")))

# branch states whose worlds empty the lists while being compared
state = _BranchState()
w0, w1 = ClearingWorld(0, "w0"), ClearingWorld(1, "w1")
state.add_t_formula(w0, Q)
victims[:] = [state.worlds]
state.add_relation(w0, w1)
state.add_world(w1)
out.append(sorted(w.name for w in state.t_formulas))
print(out)
"""
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str([
        (True, 3), "Premises: H, Q", ["H", "Q"], 3, 3, 9, ["w0", "w1"]])
