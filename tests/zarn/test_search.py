"""The contraction-free search: rule order, committed steps, backtracking, premise
sequents, the entry points, overrides and the agreement of the native path with
the path through Python objects."""
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import veltrin.constructive.zarn as zarn
from veltrin.constructive.common import FALSUM, VERUM
from veltrin.constructive.zarn import Sequent, ZarnProofTree, ZarnProver, prove_zarn
from veltrin.core.ast import And, Iff, Implies, Not, Or, PredicateApp

from support import loose

P, Q, R, S, T = (PredicateApp(name, 0, ()) for name in "PQRST")
Imp = Implies


def labels(node):
    """The derivation as nested text: rule(premise, ...)."""
    if node is None:
        return None
    inner = ", ".join(labels(p) for p in node.premises)
    return node.rule + ("(%s)" % inner if inner else "")


def premise_sequents(node):
    return [(p.sequent.antecedents, p.sequent.succedent) for p in node.premises]


class Recorder(ZarnProver):
    """Goes through Python for every step and records the sequents searched."""

    def __init__(self):
        self.seen = []

    def _search(self, seq):
        self.seen.append((seq.antecedents, seq.succedent))
        return super()._search(seq)


EXAMPLES = {
    "axiom": ((P,), P, "Ax"),
    "r-imp": ((), Imp(P, P), "R_Imp(Ax)"),
    "l-bot": ((FALSUM,), P, "L_Bot"),
    "r-top-before-l-bot": ((FALSUM,), VERUM, "R_Top"),
    "l-bot-before-ax": ((P, FALSUM), P, "L_Bot"),
    "compound-axiom": ((Imp(P, Q),), Imp(P, Q), "Ax"),
    "l-and-before-r-or": ((And(P, Q),), Or(Q, R), "L_And(R_Or1(Ax))"),
    "l-and-fails": ((And(P, Q), R), S, None),
    "l-imp-atom": ((Imp(P, Q), P), Q, "L_Imp_Atom(Ax)"),
    "l-imp-atom-absent": ((Imp(P, Q),), Q, None),
    "l-or-second-fails": ((Or(P, Q),), P, None),
    "r-or2": ((Q,), Or(P, Q), "R_Or2(Ax)"),
    "l-imp-imp": ((Imp(Imp(P, P), Or(Q, R)),), Or(Q, R), "L_Imp_Imp(Ax, Ax)"),
    "peirce": ((), Imp(Imp(Imp(P, Q), P), P), None),
    "atom-goal": ((), P, None),
    "not-goal-is-opaque": ((), Not(P), None),
    "verum-antecedent-unused": ((VERUM,), P, None),
    "r-and": ((P, Q), And(Q, P), "R_And(Ax, Ax)"),
    "l-imp-and": ((Imp(And(P, Q), R), P, Q), R, "L_Imp_And(L_Imp_Atom(L_Imp_Atom(Ax)))"),
    "l-imp-or": ((Imp(Or(P, Q), R), Q), R, "L_Imp_Or(L_Imp_Atom(Ax))"),
    "later-imp-imp-candidate": ((Imp(Imp(Q, R), S), Imp(Imp(P, P), T)), T, "L_Imp_Imp(Ax, Ax)"),
    "iff-is-opaque": ((Iff(P, Q), P), Q, None),
}


@pytest.mark.parametrize("ants, goal, expected", EXAMPLES.values(), ids=EXAMPLES.keys())
def test_worked_examples(ants, goal, expected, reference, to_tuples, checker):
    seq = Sequent(ants, goal)
    native = ZarnProver()._search(seq)
    assert labels(native) == expected
    recorder = Recorder()
    assert recorder._search(seq) == native
    if native is not None:
        assert native.sequent is seq
        assert checker(native)
        assert to_tuples(native) == reference(ants, goal)
    else:
        assert reference(ants, goal) is None


@pytest.mark.parametrize(
    "ants, goal, premises",
    [
        ((), Imp(P, P), [((P,), P)]),
        ((Q, Imp(Or(P, Q), S)), S, [((Q, Imp(P, S), Imp(Q, S)), S)]),
        ((Imp(And(P, Q), R), S), S, []),
        ((Imp(Imp(P, P), Or(Q, R)),), Or(Q, R), [((Imp(P, Or(Q, R)), P), P), ((Or(Q, R),), Or(Q, R))]),
        ((Imp(Imp(Q, R), S), Imp(Imp(P, P), T)), T,
         [((Imp(Imp(Q, R), S), Imp(P, T), P), P), ((Imp(Imp(Q, R), S), T), T)]),
    ],
    ids=["r-imp-appends", "l-imp-or-order", "ax-first", "l-imp-imp",
         "later-candidate-keeps-earlier"],
)
def test_premise_sequents(ants, goal, premises):
    node = ZarnProver()._search(Sequent(ants, goal))
    assert premise_sequents(node) == premises
    assert premise_sequents(Recorder()._search(Sequent(ants, goal))) == premises


@pytest.mark.parametrize(
    "ants, goal, searched",
    [
        # L_And removes the first occurrence by position and appends the parts.
        ((And(P, Q), And(P, Q)), S, [((And(P, Q), P, Q), S), ((P, Q, P, Q), S)]),
        ((And(P, Q), R), S, [((R, P, Q), S)]),
        # A committed premise without derivation ends the step: no R_Or afterwards.
        ((Or(P, Q),), Or(R, S), [((P,), Or(R, S)), ((P,), R), ((P,), S)]),
        ((Or(P, Q),), P, [((P,), P), ((Q,), P)]),
        # R_Imp commits; R_Or1 fails then R_Or2; every L_Imp_Imp candidate is tried.
        ((), Imp(Imp(Imp(P, Q), P), P), [((Imp(Imp(P, Q), P),), P), ((Imp(Q, P), P), Q)]),
        ((Imp(Imp(S, S), P),), Or(Q, P),
         [((Imp(Imp(S, S), P),), Q), ((Imp(S, P), S), S), ((P,), Q),
          ((Imp(Imp(S, S), P),), P), ((Imp(S, P), S), S), ((P,), P)]),
        ((Imp(Imp(P, Q), R), Imp(Imp(S, S), T)), T,
         [((Imp(Imp(S, S), T), Imp(Q, R), P), Q), ((Imp(Q, R), P, Imp(S, T), S), S),
          ((Imp(Q, R), P, T), Q), ((Imp(Imp(P, Q), R), Imp(S, T), S), S),
          ((Imp(Imp(P, Q), R), T), T)]),
    ],
    ids=["l-and-first-copy", "l-and-rest", "l-or-committed", "l-or-second", "peirce",
         "r-or2-after-failed-r-or1", "imp-imp-candidates"],
)
def test_search_order(ants, goal, searched):
    recorder = Recorder()
    recorder._search(Sequent(ants, goal))
    assert recorder.seen[1:] == searched


def test_prove_normalises_target_then_premises(monkeypatch):
    calls = []

    def normalize(formula):
        calls.append(formula)
        return formula

    monkeypatch.setattr(zarn, "normalize_formula", normalize)
    tree = ZarnProver().prove(Imp(P, R), [Imp(Q, R), Imp(P, Q)])
    assert calls == [Imp(P, R), Imp(Q, R), Imp(P, Q)]
    assert tree.root.sequent == Sequent((Imp(Q, R), Imp(P, Q)), Imp(P, R))


@pytest.mark.parametrize(
    "target, premises, provable",
    [
        (Imp(P, P), None, True),
        (Imp(P, P), [], True),
        (Q, [Imp(P, Q), P], True),
        (Q, (f for f in [Imp(P, Q), P]), True),
        (Or(P, Not(P)), None, False),
        (Not(Not(Or(P, Not(P)))), None, True),
        (Iff(And(P, Q), And(Q, P)), None, True),
        (Imp(Imp(VERUM, P), P), None, True),
        (Imp(Imp(Imp(P, Q), P), P), None, False),
        (FALSUM, [Not(P), P], True),
        (VERUM, None, True),
    ],
    ids=["identity", "empty-premises", "modus-ponens", "premise-generator", "excluded-middle",
         "double-negated-lem", "iff-commutes", "verum-unit", "peirce", "contradiction", "verum"],
)
def test_entry_points(target, premises, provable, checker):
    tree = ZarnProver().prove(target, premises)
    assert (tree is not None) == provable
    if provable:
        assert type(tree) is ZarnProofTree and tree.is_valid() and checker(tree.root)
        assert labels(prove_zarn(formula=target, premises=tree.root.sequent.antecedents)
                      .root) == labels(tree.root)
    assert ZarnProver().is_provable(target=target, premises=tree and tree.root.sequent.antecedents) \
        is provable
    assert (prove_zarn(target) is not None) == (provable and not premises)


def test_arguments():
    prover = ZarnProver()
    with pytest.raises(TypeError):
        ZarnProver(1)
    with pytest.raises(TypeError):
        prover.prove()
    with pytest.raises(TypeError):
        prover.prove(P, [], None)
    with pytest.raises(TypeError):
        prover.prove(target=P, premise=[])
    with pytest.raises(TypeError):
        prove_zarn()
    with pytest.raises(TypeError):
        prover._search()
    import inspect

    for function, text in [(ZarnProver.prove, "(self, target, premises=None)"),
                           (ZarnProver.is_provable, "(self, target, premises=None)"),
                           (ZarnProver._search, "(self, seq)"),
                           (prove_zarn, "(formula, premises=None)"),
                           (ZarnProofTree.__init__, "(self, root)")]:
        assert str(inspect.signature(function)) == text
        assert function.__doc__
    assert zarn.__all__ == ["FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic",
                            "normalize_formula", "_formula_weight", "Sequent", "ZarnProofNode",
                            "ZarnProofTree", "ZarnProver", "prove_zarn"]
    import veltrin.constructive.common as common

    for name in zarn.__all__[:7]:
        assert getattr(zarn, name) is getattr(common, name)


def test_overridden_search_is_used_for_every_step(reference):
    calls = []

    class Counting(ZarnProver):
        def _search(self, seq):
            calls.append(seq)
            return super()._search(seq)

    target = Imp(And(Imp(P, Q), Imp(Q, R)), Imp(P, R))
    tree = Counting().prove(target)
    assert tree.root == ZarnProver().prove(target).root
    assert len(calls) == tree.size  # no failed subsearch on this one
    assert all(type(c) is Sequent for c in calls)


def test_overridden_search_can_replace_results():
    class Liar(ZarnProver):
        def _search(self, seq):
            if seq.succedent == Q:
                return zarn.ZarnProofNode(seq, "Oracle")
            return super()._search(seq)

    tree = Liar().prove(Imp(P, And(P, Q)))
    assert labels(tree.root) == "R_Imp(R_And(Ax, Oracle))"
    assert not tree.is_valid()


def test_overridden_prove_is_used_by_is_provable_and_prove_zarn(monkeypatch):
    class Never(ZarnProver):
        def prove(self, target, premises=None):
            return None

    assert Never().is_provable(Imp(P, P)) is False
    monkeypatch.setattr(zarn, "ZarnProver", Never)
    assert prove_zarn(Imp(P, P)) is None


def test_rebound_names_are_used_where_the_search_uses_them(monkeypatch):
    asked = []
    original = zarn._is_atomic

    def is_atomic(formula):
        asked.append(formula)
        return original(formula)

    class MyImplies(Implies):
        pass

    monkeypatch.setattr(zarn, "_is_atomic", is_atomic)
    monkeypatch.setattr(zarn, "Implies", MyImplies)
    # Instances of the old class are atoms now; the rebound class decomposes.
    assert ZarnProver()._search(Sequent((Imp(And(P, Q), R), P, Q), R)) is None
    asked.clear()
    node = ZarnProver()._search(Sequent((MyImplies(And(P, Q), R), P, Q), R))
    assert labels(node) == "L_Imp_And(L_Imp_Atom(L_Imp_Atom(Ax)))"
    built = node.premises[0].sequent.antecedents[-1]
    assert type(built) is MyImplies and type(built.right) is MyImplies
    assert asked == [And(P, Q), P, Q]


@pytest.mark.parametrize("where", ["normalize_formula", "_is_falsum", "_is_verum", "_is_atomic",
                                   "Sequent", "search"])
def test_errors_reach_the_caller_unchanged(monkeypatch, where):
    class Failure(Exception):
        pass

    def fail(*args, **kwargs):
        raise Failure(where)

    target = Imp(And(P, Imp(P, Q)), Q)
    if where == "search":
        class Failing(ZarnProver):
            def _search(self, seq):
                if len(seq.antecedents) == 2:
                    raise Failure(where)
                return super()._search(seq)
        prover = Failing()
    else:
        monkeypatch.setattr(zarn, where, fail)
        prover = ZarnProver()
    with pytest.raises(Failure) as info:
        prover.prove(target)
    assert info.value.args == (where,)
    monkeypatch.undo()
    assert ZarnProver().is_provable(target)


class Stepwise(ZarnProver):
    """Every step through Python objects and the module's bound names."""

    def _search(self, seq):
        return super()._search(seq)


def refusal(value, function="normalize_formula"):
    return f"{function}() expects a formula, not {type(value).__name__}"


NOT_FORMULAS = {
    "none-target": (lambda: prove_zarn(None), refusal(None)),
    "text-target": (lambda: prove_zarn("p -> p"), refusal("")),
    "text-premises": (lambda: prove_zarn(Q, premises="pq"), refusal("p")),
    "nested-in-target": (lambda: prove_zarn(Imp(P, And(Q, loose(Not, None)))), refusal(None)),
    "nested-in-premise": (lambda: prove_zarn(Q, premises=[P, loose(Or, P, 3)]), refusal(3)),
    "stepwise-prove": (lambda: Stepwise().prove(Imp(P, P), [None]), refusal(None)),
    "search-antecedent": (lambda: ZarnProver()._search(Sequent((P, None), P)),
                          refusal(None, "_is_falsum")),
    "search-goal": (lambda: ZarnProver()._search(Sequent((P,), None)), refusal(None, "_is_verum")),
    "search-part": (lambda: ZarnProver()._search(Sequent((loose(And, P, "x"),), Q)),
                    refusal("x", "_is_falsum")),
    "search-implication": (lambda: ZarnProver()._search(Sequent((loose(Imp, 3, P),), P)),
                           refusal(3, "_is_atomic")),
    "search-backtracking": (lambda: ZarnProver()._search(Sequent((Imp(loose(Imp, P, "x"), Q),), Or(Q, P))),
                            refusal("x", "_is_verum")),
}


@pytest.mark.parametrize("call, message", NOT_FORMULAS.values(), ids=NOT_FORMULAS.keys())
def test_values_that_are_not_formulas_are_refused(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("seq", [
    Sequent((P, None), P), Sequent((loose(Imp, P, None),), Q),
    Sequent((Imp(loose(Imp, Q, None), R), loose(Or, None, P)), Or(R, Q)),
], ids=["antecedent", "never-asked", "or-antecedent"])
def test_native_search_asks_the_predicates_about_non_formulas_where_python_does(seq):
    outcomes = []
    for search in (ZarnProver()._search, Stepwise()._search,
                   lambda s: zarn._native_search(s, guided=False)):
        try:
            outcomes.append(labels(search(seq)))
        except TypeError as error:
            outcomes.append(str(error))
    assert outcomes[0] == outcomes[1] == outcomes[2]


def test_rebound_normalize_formula_passes_non_formulas_on(monkeypatch):
    monkeypatch.setattr(zarn, "normalize_formula", lambda formula: formula)
    assert labels(prove_zarn(Q, premises=[loose(Imp, P, "x"), Q]).root) == "Ax"
    with pytest.raises(TypeError, match=r"^_is_verum\(\) expects a formula, not NoneType$"):
        prove_zarn(None)


def test_native_derivation_shares_the_callers_formulas():
    a, b = Imp(P, Or(Q, R)), And(Imp(S, T), P)
    seq = Sequent((a, b), Or(R, Q))
    node = ZarnProver()._search(seq)
    assert node is not None and node.sequent is seq
    originals = {id(x) for x in (a, b, P, Q, R, S, T, Or(Q, R), a.right, b.left, seq.succedent)}
    originals |= {id(b.left.left), id(b.left.right), id(a.left)}
    stack = [node]
    while stack:
        n = stack.pop()
        for f in n.sequent.antecedents + (n.sequent.succedent,):
            assert id(f) in originals or type(f) is Implies
        stack.extend(n.premises)


def de_bruijn(n):
    """(p0 <-> p1) -> C, ..., (p(n-1) <-> p0) -> C  ==>  C = p0 & ... & p(n-1)."""
    atoms = [PredicateApp("p%d" % i, 0, ()) for i in range(n)]
    conjunction = atoms[-1]
    for atom in reversed(atoms[:-1]):
        conjunction = And(atom, conjunction)
    premises = [Imp(Iff(atoms[i], atoms[(i + 1) % n]), conjunction) for i in range(n)]
    return Sequent(tuple(zarn.normalize_formula(p) for p in premises), conjunction)


@pytest.mark.parametrize("seq, shared", [
    # R_And twice over one list of antecedents: three sequents with equal lists.
    (Sequent((Imp(P, Q), P), And(Q, And(P, Q))), True),
    # Thousands of distinct lists: too few repeats to look them up.
    (de_bruijn(9), False),
], ids=["repeated-lists", "distinct-lists"])
def test_derivation_antecedents_are_plain_tuples_shared_when_equal(seq, shared):
    root = ZarnProver()._search(seq)
    assert root is not None and root.sequent is seq
    by_value, nodes, stack = {}, set(), [root]
    while stack:
        node = stack.pop()
        if id(node) in nodes:
            continue
        nodes.add(id(node))
        stack.extend(node.premises)
        if node is root:
            continue
        ants, goal = node.sequent.antecedents, node.sequent.succedent
        assert type(ants) is tuple
        rebuilt = Sequent(list(ants), goal)
        assert node.sequent == rebuilt and hash(node.sequent) == hash(rebuilt)
        if shared:
            assert str(node.sequent) == str(rebuilt)
            assert node.sequent.to_string(notation="latex") == rebuilt.to_string(notation="latex")
        by_value.setdefault(ants, set()).add(id(ants))
    if shared:
        assert len(by_value) < len(nodes) - 1
        assert all(len(ids) == 1 for ids in by_value.values())
    else:
        assert len(by_value) > 4096


@pytest.mark.parametrize("connective, antecedent, provable", [(Or, Q, False), (And, P, True)])
def test_goals_that_share_subformulas_are_decided_once_per_subformula(connective, antecedent, provable):
    # 64 levels of one shared subformula: taken apart as a tree, the goal has
    # 2**64 paths, so a search that walks paths instead of subformulas never
    # answers.
    goal = P
    for _ in range(64):
        goal = connective(goal, goal)
    assert (ZarnProver()._search(Sequent((antecedent,), goal)) is not None) is provable


def test_a_descriptor_on_a_node_field_sees_only_finished_premises(monkeypatch):
    seen = []

    class Watched:
        def __get__(self, node, owner=None):
            return self if node is None else node.__dict__["premises"]

        def __set__(self, node, premises):
            seen.extend((p.sequent, p.rule, p.premises) for p in premises)
            node.__dict__["premises"] = premises

    monkeypatch.setattr(zarn.ZarnProofNode, "premises", Watched(), raising=False)
    tree = prove_zarn(Implies(And(P, Or(Q, R)), Or(And(P, Q), And(P, R))))
    assert tree is not None and seen
    assert all(isinstance(sequent, Sequent) and rule for sequent, rule, _ in seen)


def test_memoised_failures_do_not_change_derivations(reference, to_tuples):
    # The same unprovable sub-sequent is met inside a failed R_Or1 and again later.
    hard = Imp(Imp(P, Q), R)
    ants = (hard, Imp(Imp(Q, P), R), Imp(Imp(S, S), T))
    for goal in (Or(T, R), Or(R, T), And(T, Or(P, T))):
        node = ZarnProver()._search(Sequent(ants, goal))
        expected = reference(ants, goal)
        assert (node is None and expected is None) or to_tuples(node) == expected


def prover_paths_agree(ants, goal, reference, to_tuples, checker):
    seq = Sequent(ants, goal)
    native = ZarnProver()._search(seq)
    assert Recorder()._search(seq) == native
    expected = reference(ants, goal)
    if native is None:
        assert expected is None
    else:
        assert to_tuples(native) == expected
        assert checker(native) and ZarnProofTree(native).is_valid()
    return native


@settings(max_examples=300, deadline=None, derandomize=True)
@given(data=st.data())
def test_random_formulas_native_python_and_reference_agree(data, formula_strategy, reference,
                                                           to_tuples, checker, tautology):
    goal = data.draw(formula_strategy(max_leaves=9, constants=(FALSUM, VERUM)))
    ants = tuple(data.draw(st.lists(formula_strategy(max_leaves=4), max_size=3)))
    native = prover_paths_agree(ants, goal, reference, to_tuples, checker)
    if native is not None:
        assert tautology(goal, ants)


@settings(max_examples=150, deadline=None, derandomize=True)
@given(data=st.data())
def test_random_provable_shapes(data, formula_strategy, reference, to_tuples, checker, tautology):
    # Implications whose antecedent contains the goal's pieces are provable far more often.
    a = data.draw(formula_strategy(max_leaves=5))
    b = data.draw(formula_strategy(max_leaves=5))
    goal = data.draw(st.sampled_from([Imp(And(a, b), Or(b, a)), Imp(a, Imp(b, a)),
                                      Imp(Imp(a, b), Imp(Imp(b, P), Imp(a, P))),
                                      Imp(Or(a, b), Or(b, a)), Not(Not(Or(a, Not(a))))]))
    tree = prove_zarn(goal)
    assert tree is not None and tree.is_valid() and checker(tree.root)
    norm = zarn.normalize_formula(goal)
    assert to_tuples(tree.root) == reference((), norm)
    assert tautology(goal)


def same_result_objects(native, python, originals):
    """Equal results that keep exactly the same input objects in the same places."""
    stack = [(native, python)]
    while stack:
        a, b = stack.pop()
        assert type(a) is type(b) and a == b
        if id(a) in originals or id(b) in originals:
            assert a is b
        for name in ("left", "right", "operand", "body"):
            if hasattr(a, name):
                stack.append((getattr(a, name), getattr(b, name)))


def all_object_ids(formula):
    ids, stack = set(), [formula]
    while stack:
        f = stack.pop()
        ids.add(id(f))
        stack.extend(getattr(f, name) for name in ("left", "right", "operand", "body")
                     if hasattr(f, name))
    return ids


class Capture(ZarnProver):
    def _search(self, seq):
        self.seq = seq
        return None


@settings(max_examples=300, deadline=None, derandomize=True)
@given(data=st.data())
def test_prove_normalises_like_normalize_formula(data, formula_strategy):
    from veltrin.core.ast import Exists, Forall, Variable

    x = Variable(0)
    quantified = lambda f: Forall(x, f)  # noqa: E731
    target = data.draw(formula_strategy(
        max_leaves=10, constants=(FALSUM, VERUM),
        connectives=(And, Or, Implies, Iff, lambda a, b: Not(a), lambda a, b: Exists(x, a),
                     lambda a, b: quantified(b))))
    premise = data.draw(formula_strategy(max_leaves=5, constants=(VERUM,),
                                         connectives=(Iff, Implies, lambda a, b: Not(b))))
    capture = Capture()
    capture.prove(target, [premise])
    originals = all_object_ids(target) | all_object_ids(premise)
    same_result_objects(capture.seq.succedent, zarn.normalize_formula(target), originals)
    same_result_objects(capture.seq.antecedents[0], zarn.normalize_formula(premise), originals)
