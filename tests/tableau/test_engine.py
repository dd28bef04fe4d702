"""The rule engine: settings, numbering, clash test, rules, bounds, hooks."""
import pytest

from veltrin.constructive import tableau
from veltrin.constructive.common import FALSUM, VERUM
from veltrin.constructive.kripke import World
from veltrin.core.ast import And, Iff, Implies, Not, Or

from .conftest import P, Q, R, ObjectPathProver

Prover, BranchState, Node = tableau.TableauProver, tableau._BranchState, tableau.TableauNode
W0, W1 = World(0, "w0"), World(1, "w1")
PROVERS = [Prover, ObjectPathProver]
PATH_IDS = ["native", "objects"]


def test_settings():
    prover = Prover()
    assert (prover.max_depth, prover.max_worlds, prover._node_counter) == (100, 50, 0)
    assert Prover(max_depth=50).max_depth == 50
    low = Prover(0, -3)
    assert (low.max_depth, low.max_worlds) == (1, 1)
    assert (prover._next_node_id(), prover._next_node_id(), prover._node_counter) == (1, 2, 2)


def state_with(t=(), f=()):
    state = BranchState()
    state.add_world(W0)
    for world, formula in t:
        state.add_t_formula(world, formula)
    for world, formula in f:
        state.add_f_formula(world, formula)
    return state


@pytest.mark.parametrize("t, f, expected", [
    ([(W0, FALSUM), (W0, P)], [(W0, P)], (W0, FALSUM, "Falsum bot asserted TRUE at w0")),
    ([(W0, P), (W1, FALSUM)], [(W0, P)], (W0, P, "Complementary clash on P at w0")),
    ([(W0, Q)], [(W1, VERUM)], (W1, VERUM, "Verum top asserted FALSE at w1")),
    ([(W0, And(P, Q))], [(W0, And(P, Q))], (W0, And(P, Q), "Complementary clash on P & Q at w0")),
    ([(W0, P)], [(W1, P)], None),
    ([(W0, VERUM)], [(W0, FALSUM)], None),
], ids=["falsum-first", "earlier-world-first", "verum", "compound", "other-world", "harmless"])
def test_clash_test(t, f, expected):
    state = state_with(t, f)
    before = state.copy()
    assert Prover()._check_clash(state) == expected
    assert state == before


def labels(node):
    out = [(node.id, node.rule, node.world.name, node.signed_formula.to_string(), node.is_closed,
            node.clash_details)]
    for child in node.children:
        out.extend(labels(child))
    return out


WORKED = {
    "implication": (Implies(P, P), [], {}, True, [
        (1, "Target", "w0", "F(P -> P, w0)", True, None),
        (2, "F_Imp (w0 <= w1)", "w1", "F(P -> P, w0)", True, "Complementary clash on P at w1"),
    ]),
    "world-bound": (Implies(P, P), [], {"max_worlds": 1}, False, [
        (1, "Target", "w0", "F(P -> P, w0)", False, None),
    ]),
    "excluded-middle": (Or(P, Not(P)), [], {}, False, [
        (1, "Target", "w0", "F(P | ~P, w0)", False, None),
        (2, "F_Or", "w0", "F(P | ~P, w0)", False, None),
        (3, "F_Not (w0 <= w1)", "w1", "F(~P, w0)", False, None),
    ]),
    "implication-into-falsum": (Implies(And(Implies(P, FALSUM), P), FALSUM), [], {}, True, [
        (1, "Target", "w0", "F(((P -> _bot) & P) -> _bot, w0)", True, None),
        (2, "F_Not (w0 <= w1)", "w1", "F(((P -> _bot) & P) -> _bot, w0)", True, None),
        (3, "T_And", "w1", "T((P -> _bot) & P, w1)", True, None),
        (4, "T_Not", "w1", "T(P -> _bot, w1)", True, "Complementary clash on P at w1"),
    ]),
    "modus-ponens": (Q, [P, Implies(P, Q)], {}, True, [
        (1, "Target", "w0", "F(Q, w0)", True, None),
        (2, "T_Imp_F (w0)", "w0", "F(P, w0)", True, "Complementary clash on P at w0"),
        (3, "T_Imp_T (w0)", "w0", "T(Q, w0)", True, "Complementary clash on Q at w0"),
    ]),
    "left-open": (And(P, Q), [], {}, False, [
        (1, "Target", "w0", "F(P & Q, w0)", False, None),
        (2, "F_And_L", "w0", "F(P, w0)", False, None),
    ]),
    "right-open": (And(P, Q), [P], {}, False, [
        (1, "Target", "w0", "F(P & Q, w0)", False, None),
        (2, "F_And_L", "w0", "F(P, w0)", True, "Complementary clash on P at w0"),
        (3, "F_And_R", "w0", "F(Q, w0)", False, None),
    ]),
    "true-or": (P, [Or(P, P)], {}, True, [
        (1, "Target", "w0", "F(P, w0)", True, None),
        (2, "T_Or_L", "w0", "T(P, w0)", True, "Complementary clash on P at w0"),
        (3, "T_Or_R", "w0", "T(P, w0)", True, "Complementary clash on P at w0"),
    ]),
    "false-iff": (Iff(P, P), [], {}, True, [
        (1, "Target", "w0", "F(P <-> P, w0)", True, None),
        (2, "F_Iff_L", "w0", "F(P -> P, w0)", True, None),
        (3, "F_Imp (w0 <= w1)", "w1", "F(P -> P, w0)", True, "Complementary clash on P at w1"),
        (4, "F_Iff_R", "w0", "F(P -> P, w0)", True, None),
        (5, "F_Imp (w0 <= w1)", "w1", "F(P -> P, w0)", True, "Complementary clash on P at w1"),
    ]),
    "negation-per-world": (Implies(Q, R), [Not(P)], {}, False, [
        (1, "Target", "w0", "F(Q -> R, w0)", False, None),
        (2, "T_Not", "w0", "T(~P, w0)", False, None),
        (3, "F_Imp (w0 <= w1)", "w1", "F(Q -> R, w0)", False, None),
        (4, "T_Not", "w1", "T(~P, w0)", False, None),
        (5, "T_Not", "w1", "T(~P, w1)", False, None),
    ]),
    "depth-one": (Implies(P, P), [P], {"max_depth": 1}, False, [
        (1, "Target", "w0", "F(P -> P, w0)", False, None),
    ]),
    "depth-one-clash": (P, [FALSUM], {"max_depth": 1}, True, [
        (1, "Target", "w0", "F(P, w0)", True, "Falsum bot asserted TRUE at w0"),
    ]),
}


@pytest.mark.parametrize("prover_class", PROVERS, ids=PATH_IDS)
@pytest.mark.parametrize("name", list(WORKED))
def test_worked_examples(name, prover_class):
    target, premises, bounds, valid, expected = WORKED[name]
    prover = prover_class(**bounds)
    result = prover.prove(target, premises)
    assert result.is_valid is valid
    assert labels(result.tree.root) == expected
    assert prover._node_counter == result.tree.get_size() == len(expected)
    assert (result.countermodel is None) == valid


def test_true_iff_adds_both_implications():
    result = Prover().prove(Q, [Iff(P, Q)])
    assert not result.is_valid
    rules = [row[1] for row in labels(result.tree.root)]
    assert rules[:2] == ["Target", "T_Iff"] and "T_Imp_F (w0)" in rules


@pytest.mark.parametrize("prover_class", PROVERS, ids=PATH_IDS)
def test_lowered_world_bound_cuts_branch_after_clash_test(prover_class):
    prover = prover_class()
    state = BranchState()
    state.add_relation(W0, W1)
    state.add_f_formula(W0, Implies(P, P))
    prover.max_worlds = 1
    node = Node(1)
    assert prover._expand_branch(state=state, node=node, depth=1) == (False, state)
    assert node.children == [] and node.is_closed is False
    state.add_t_formula(W0, FALSUM)
    assert prover._expand_branch(state, node, 1) == (True, None)
    assert node.clash_details == "Falsum bot asserted TRUE at w0"


def test_expand_branch_records_signatures_and_changes_state_in_place():
    prover, state = Prover(), BranchState()
    state.add_t_formula(W0, And(P, Q))
    state.add_f_formula(W0, R)
    closed, open_state = prover._expand_branch(state, Node(1), 1)
    assert closed is False and open_state is state
    assert state.applied_rules == {("T_And", And(P, Q), W0)}
    assert state.t_formulas[W0] == {And(P, Q), P, Q}


def test_world_creation_blocked_is_retried_but_not_recorded():
    prover = Prover(max_worlds=1)
    state = BranchState()
    state.add_f_formula(W0, Implies(P, Q))
    state.add_f_formula(W0, Or(P, Q))
    node = Node(1)
    prover._expand_branch(state, node, 1)
    assert state.applied_rules == {("F_Or", Or(P, Q), W0)}
    assert [c.rule for c in node.children] == ["F_Or"] and node.children[0].children == []


class Recording(Prover):
    def __init__(self, **bounds):
        super().__init__(**bounds)
        self.calls = []

    def _check_clash(self, state):
        assert type(state) is BranchState
        self.calls.append("clash")
        return super()._check_clash(state)

    def _expand_branch(self, state, node, depth):
        self.calls.append(("expand", node.id, depth))
        return super()._expand_branch(state, node, depth)

    def _next_node_id(self):
        self.calls.append("id")
        return 10 * super()._next_node_id()

    def _extract_countermodel(self, state):
        self.calls.append(("model", len(state.worlds)))
        return "model"


def test_hooks_are_called_through_the_instance():
    prover = Recording()
    result = prover.prove(Or(P, Not(P)))
    assert [n.id for n in [result.tree.root] + result.tree.root.children] == [10, 20]
    assert result.countermodel == "model"
    assert prover.calls == ["id", ("expand", 10, 1), "clash", "id", ("expand", 20, 2), "clash", "id",
                            ("expand", 30, 3), "clash", ("model", 2)]


def test_any_value_returned_by_a_hook_is_passed_on():
    class Odd(Prover):
        def _expand_branch(self, state, node, depth):
            if depth == 2:
                return "closed-ish", None
            return super()._expand_branch(state, node, depth)

    result = Odd().prove(Implies(P, Q))
    assert result.is_valid == "closed-ish" and result.tree.root.is_closed == "closed-ish"
    assert result.countermodel is None

    class Bad(Prover):
        def _check_clash(self, state):
            return "no"

    with pytest.raises(ValueError):
        Bad().prove(P)
