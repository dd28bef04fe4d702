"""The guided search: a decision procedure skips the choices that cannot
succeed, and the derivation stays node for node that of the plain search.

The decision procedure answers per set of antecedents where the calculus is
intuitionistic logic. The tests here back that: the plain search's verdict
does not change when antecedents are reordered or repeated, or when any
committed rule is applied to any antecedent it fits (invertibility); and
where the calculus differs from intuitionistic logic (verum inside a formula,
opaque formulas such as quantifiers or un-normalised negations), the guided
search still answers as the search does.
"""
import importlib.util
import random
import re
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from veltrin.constructive.common import FALSUM, VERUM, normalize_formula
from veltrin.core.ast import And, Forall, Implies, Not, Or, PredicateApp, Variable

zarn = pytest.importorskip("veltrin.constructive.zarn")
Sequent = zarn.Sequent

P, Q, R = (PredicateApp(name, 0, ()) for name in "PQR")
X = Forall(Variable(0), P)  # opaque, not atomic



def load_bench_module(name):
    """A module of bench/ loaded by its path (the benchmarks' ILTP reader)."""
    path = Path(__file__).resolve().parents[2] / "bench" / f"{name}.py"
    spec = importlib.util.spec_from_file_location(f"bench_{name}", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


iltp = load_bench_module("iltp")


def plain(seq):
    return zarn._native_search(seq, guided=False)


def guided(seq):
    return zarn._native_search(seq, guided=True)


def distinct_nodes(root):
    """The distinct node objects of a derivation, each once (by identity)."""
    seen, order, stack = set(), [], [root]
    while stack:
        node = stack.pop()
        if id(node) not in seen:
            seen.add(id(node))
            order.append(node)
            stack.extend(node.premises)
    return order


def shape(root):
    """A derivation as a list over its distinct nodes: (antecedent ids, goal id,
    rule, premise positions), formulas numbered by equality; equal shapes are
    equal trees."""
    numbers, index, out, stack = {}, {}, [], [(root, False)]
    number = lambda f: numbers.setdefault(f, len(numbers))  # noqa: E731
    while stack:
        node, ready = stack.pop()
        if id(node) in index:
            continue
        if ready:
            index[id(node)] = len(out)
            seq = node.sequent
            out.append((tuple(map(number, seq.antecedents)), number(seq.succedent), node.rule,
                        tuple(index[id(p)] for p in node.premises)))
        else:
            stack.append((node, True))
            stack.extend((p, False) for p in reversed(node.premises))
    return out


def formulas(leaves, max_leaves=7):
    return st.recursive(
        st.sampled_from(leaves),
        lambda inner: st.builds(lambda cls, a, b: cls(a, b), st.sampled_from((And, Or, Implies, Implies)),
                                inner, inner),
        max_leaves=max_leaves)


PLAIN_LEAVES = (P, Q, R, FALSUM)
ODD_LEAVES = (P, Q, R, FALSUM, VERUM, X, Not(P))


def sequents(leaves):
    return st.builds(lambda ants, goal: Sequent(tuple(ants), goal),
                     st.lists(formulas(leaves, 5), max_size=3), formulas(leaves))


# --- the guided search gives the plain search's derivation ------------------------

@settings(max_examples=300, deadline=None, derandomize=True,
          suppress_health_check=[HealthCheck.too_slow])
@given(seq=st.one_of(sequents(PLAIN_LEAVES), sequents(ODD_LEAVES)))
def test_guided_and_plain_search_give_equal_derivations(seq, checker, reference, to_tuples):
    found = guided(seq)
    assert found == plain(seq)
    expected = reference(seq.antecedents, seq.succedent)
    assert (found is None) == (expected is None)
    if found is not None:
        assert to_tuples(found) == expected
        checker(found)


# Where the calculus is not intuitionistic logic, the search's own verdict holds.
@pytest.mark.parametrize("ants, goal, derivable", [
    ([And(Implies(X, Q), R)], Implies(X, Q), False),      # R_Imp commits; X -> Q never fires
    ([X, Implies(X, Q)], Q, False),                        # X is not atomic
    ([Implies(VERUM, P)], P, False),                       # verum only as a goal
    ([VERUM, Implies(VERUM, P)], P, True),                 # ... or literally present
    ([Implies(Or(VERUM, Q), P)], P, False),
    ([Implies(Implies(Q, VERUM), P)], P, True),            # L_Imp_Imp: Q, verum -> P ==> verum
    ([Not(P), P], FALSUM, False),                          # un-normalised negation is opaque
    ([And(Implies(X, Q), R)], Or(Implies(X, Q), P), True),  # Ax on a compound after L_And
], ids=["r-imp-commits", "opaque-left", "verum-left", "verum-present", "verum-in-disjunction",
        "verum-as-goal-inside", "negation-opaque", "compound-axiom"])
def test_verdicts_where_the_calculus_is_not_intuitionistic_logic(ants, goal, derivable, reference):
    seq = Sequent(tuple(ants), goal)
    assert (reference(seq.antecedents, goal) is not None) == derivable
    assert (guided(seq) is not None) == derivable
    assert guided(seq) == plain(seq)


# --- what lets the decision procedure answer per set of antecedents -----------------

def committed_premises(gamma, goal):
    """For every antecedent position a committed rule fits (not only the first),
    the premise sequents that rule builds."""
    out = []
    for i, a in enumerate(gamma):
        rest = gamma[:i] + gamma[i + 1:]
        if isinstance(a, And):
            out.append([(rest + (a.left, a.right), goal)])
        elif isinstance(a, Or):
            out.append([(rest + (a.left,), goal), (rest + (a.right,), goal)])
        elif isinstance(a, Implies):
            x, b = a.left, a.right
            if isinstance(x, PredicateApp) and x in gamma:
                out.append([(rest + (b,), goal)])
            elif isinstance(x, And):
                out.append([(rest + (Implies(x.left, Implies(x.right, b)),), goal)])
            elif isinstance(x, Or):
                out.append([(rest + (Implies(x.left, b), Implies(x.right, b)), goal)])
    if isinstance(goal, Implies):
        out.append([(gamma + (goal.left,), goal.right)])
    if isinstance(goal, And):
        out.append([(gamma, goal.left), (gamma, goal.right)])
    return out


def derivable(gamma, goal):
    return plain(Sequent(tuple(gamma), goal)) is not None


@settings(max_examples=300, deadline=None, derandomize=True)
@given(seq=sequents(PLAIN_LEAVES), data=st.data())
def test_verdict_depends_on_the_set_of_antecedents(seq, data):
    gamma = list(seq.antecedents)
    shuffled = data.draw(st.permutations(gamma + gamma[:1]))
    assert derivable(shuffled, seq.succedent) == derivable(gamma, seq.succedent)


@settings(max_examples=300, deadline=None, derandomize=True)
@given(seq=sequents(PLAIN_LEAVES))
def test_committed_rules_are_invertible_at_every_antecedent(seq):
    verdict = derivable(seq.antecedents, seq.succedent)
    for premises in committed_premises(tuple(seq.antecedents), seq.succedent):
        assert all(derivable(g, s) for g, s in premises) == verdict


# --- ILTP problems: same derivations, fewer dead ends --------------------------------

# The largest member of each scalable family that the plain search finishes
# quickly; every problem outside these families is quick.
QUICK_UP_TO = {"SYJ201+1": 5, "SYJ202+1": 4, "SYJ205+1": 7, "SYJ206+1": 5, "SYJ207+1": 3,
               "SYJ208+1": 6, "SYJ209+1": 7, "SYJ211+1": 4, "SYJ212+1": 6}


def quick(path):
    match = re.fullmatch(r"(.+)\.(\d+)\.p", path.name)
    return not match or int(match.group(2)) <= QUICK_UP_TO.get(match.group(1), 99)


QUICK_PROBLEMS = [path for path in iltp.problem_paths() if quick(path)]


@pytest.mark.skipif(not QUICK_PROBLEMS, reason="ILTP problems not found")
@pytest.mark.parametrize("path", QUICK_PROBLEMS, ids=lambda path: path.stem)
def test_iltp_guided_and_plain_search_agree(path, checker):
    premises, conjecture, status = iltp.load(path)
    seq = Sequent(tuple(normalize_formula(p) for p in premises), normalize_formula(conjecture))
    found, expected = guided(seq), plain(seq)
    assert (found is None) == (expected is None)
    assert status != ("Theorem" if found is None else "Non-Theorem")
    if found is not None:
        assert shape(found) == shape(expected)
        checker(found)


# --- measures over shared sub-derivations -----------------------------------------------

def occurrences(node):
    return 1 + sum(occurrences(p) for p in node.premises)


def height(node):
    return 1 + max((height(p) for p in node.premises), default=0)


def test_measures_count_occurrences_of_shared_nodes():
    leaf = zarn.ZarnProofNode(Sequent((P,), P), "Ax")
    node = leaf
    for _ in range(70):  # every level uses the one node below twice
        node = zarn.ZarnProofNode(Sequent((P,), And(P, P)), "R_And", (node, node))
    tree = zarn.ZarnProofTree(node)
    assert tree.size == 2 ** 71 - 1 and tree.depth == 71 and tree.is_valid()
    broken = zarn.ZarnProofTree(zarn.ZarnProofNode(node.sequent, "R_And",
                                                   (node, zarn.ZarnProofNode(leaf.sequent, "R_Imp"))))
    assert not broken.is_valid()


@pytest.mark.parametrize("build", [list, tuple], ids=["premises-list", "premises-tuple"])
def test_measures_of_hand_built_trees_with_shared_nodes(build):
    rng = random.Random(5)
    nodes = [zarn.ZarnProofNode(Sequent((P,), P), rule) for rule in ("Ax", "L_Bot", "R_Imp")]
    for _ in range(40):
        premises = build(rng.choice(nodes) for _ in range(rng.randint(1, 3)))
        nodes.append(zarn.ZarnProofNode(Sequent((), P), "R_And", premises))
    for node in nodes[-5:]:
        tree = zarn.ZarnProofTree(node)
        assert (tree.size, tree.depth) == (occurrences(node), height(node))


def test_measures_of_a_search_derivation_match_the_occurrence_walk():
    both = And(And(P, Q), And(P, Q))
    tree = zarn.prove_zarn(Implies(And(P, Q), And(both, Or(R, both))))
    root = tree.root
    assert len(distinct_nodes(root)) < occurrences(root)
    assert (tree.size, tree.depth) == (occurrences(root), height(root))
