"""Signs, signed formulas, branch states and the Kripke stand-in."""
import dataclasses

import pytest

from veltrin.constructive import tableau
from veltrin.constructive.common import FALSUM, VERUM
from veltrin.constructive.kripke import KripkeModel, World
from veltrin.core.ast import And, Implies, PredicateApp

from .conftest import P, Q

W0, W1, W2 = World(0, "w0"), World(1, "w1"), World(2, "w2")
Sign, SignedFormula, BranchState = tableau.Sign, tableau.SignedFormula, tableau._BranchState


def test_sign_members_are_texts():
    assert list(Sign) == [Sign.TRUE, Sign.FALSE]
    assert (str(Sign.TRUE), str(Sign.FALSE)) == ("T", "F")
    assert Sign("T") is Sign.TRUE and Sign.FALSE == "F"
    assert isinstance(Sign.TRUE, str)


@pytest.mark.parametrize("sign, formula, notation, expected", [
    (Sign.TRUE, P, "infix", "T(P, w0)"),
    (Sign.FALSE, P, "infix", "F(P, w0)"),
    (Sign.FALSE, FALSUM, "latex", "F(\\bot, w0)"),
    (Sign.FALSE, FALSUM, "infix", "F(_bot, w0)"),
    (Sign.FALSE, FALSUM, "other", "F(_bot, w0)"),
    (Sign.TRUE, VERUM, "latex", "T(\\top, w0)"),
    (Sign.TRUE, VERUM, "infix", "T(_top, w0)"),
    (Sign.TRUE, Implies(P, And(P, Q)), "latex", "T(P \\to (P \\land Q), w0)"),
], ids=["true-atom", "false-atom", "falsum-latex", "falsum-infix", "falsum-other",
        "verum-latex", "verum-infix", "compound-latex"])
def test_signed_formula_text(sign, formula, notation, expected):
    signed = SignedFormula(sign, formula, W0)
    assert signed.to_string(notation) == expected
    if notation == "infix":
        assert str(signed) == expected == signed.to_string()


def test_signed_formula_is_frozen_value(monkeypatch):
    a, b = SignedFormula(Sign.TRUE, P, W0), SignedFormula(sign=Sign.TRUE, formula=P, world=W0)
    assert a == b and hash(a) == hash(b) and len({a, b}) == 1
    assert [f.name for f in dataclasses.fields(SignedFormula)] == ["sign", "formula", "world"]
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.sign = Sign.FALSE
    # Both predicates true: written as falsum.
    monkeypatch.setattr(tableau, "_is_verum", lambda f: True)
    monkeypatch.setattr(tableau, "_is_falsum", lambda f: True)
    assert a.to_string("latex") == "T(\\bot, w0)"


def test_branch_state_defaults_are_per_instance():
    a, b = BranchState(), BranchState()
    a.worlds.append(W0)
    a.applied_rules.add(("T_And", P, W0))
    assert b.worlds == [] and b.applied_rules == set() and b.relations == {}
    assert BranchState().copy() == BranchState()
    assert [f.name for f in dataclasses.fields(BranchState)] == [
        "worlds", "relations", "t_formulas", "f_formulas", "applied_rules"]
    with pytest.raises(TypeError):
        hash(a)
    positional = BranchState([W0], {W0: {W0}}, {W0: set()}, {W0: set()}, set())
    assert positional.worlds == [W0]


def test_add_world_registers_once():
    state = BranchState()
    state.add_world(W0)
    state.t_formulas[W0].add(P)
    state.add_world(W0)
    assert state.worlds == [W0]
    assert state.relations == {W0: {W0}} and state.t_formulas == {W0: {P}}
    assert state.f_formulas == {W0: set()}


def test_add_relation_closure_and_persistence():
    state = BranchState()
    state.add_t_formula(W0, P)
    state.add_f_formula(W0, Q)
    state.add_relation(W0, W1)
    assert state.worlds == [W0, W1]
    assert state.relations == {W0: {W0, W1}, W1: {W1}}
    assert state.t_formulas[W1] == {P}
    assert state.f_formulas[W1] == set()  # false formulas stay at their world
    state.add_t_formula(W1, Q)
    state.add_relation(W1, W2)
    assert all(W2 in state.relations[w] for w in (W0, W1, W2))
    assert state.t_formulas[W2] == {P, Q}
    # A formula made true later goes to every world already reached.
    state.add_t_formula(W0, R := PredicateApp("R", 0))
    assert all(R in state.t_formulas[w] for w in (W0, W1, W2))
    state.add_t_formula(W2, And(P, Q))
    assert And(P, Q) not in state.t_formulas[W1]


def test_add_relation_on_new_state_registers_source_first():
    state = BranchState()
    state.add_relation(W1, W0)
    assert state.worlds == [W1, W0]
    assert state.relations == {W1: {W1, W0}, W0: {W0}}


def test_copy_is_independent_and_shares_values():
    state = BranchState()
    state.add_t_formula(W0, P)
    state.add_relation(W0, W1)
    state.applied_rules.add(("F_Imp", P, W0))
    copy = state.copy()
    assert copy == state and type(copy) is BranchState
    copy.add_world(W2)
    copy.add_relation(W1, W2)
    copy.add_t_formula(W0, Q)
    copy.add_f_formula(W0, Q)
    copy.applied_rules.add(("T_And", P, W0))
    assert state.worlds == [W0, W1] and state.relations == {W0: {W0, W1}, W1: {W1}}
    assert state.t_formulas == {W0: {P}, W1: {P}} and state.f_formulas == {W0: set(), W1: set()}
    assert state.applied_rules == {("F_Imp", P, W0)}
    state.add_t_formula(W1, R := PredicateApp("R", 0))
    assert R not in copy.t_formulas[W1]
    assert next(iter(copy.t_formulas[W0] & {P})) is next(iter(state.t_formulas[W0]))


def test_branch_state_errors_propagate():
    class Unhashable:
        __hash__ = None

    state = BranchState()
    with pytest.raises(TypeError):
        state.add_t_formula(W0, Unhashable())
    assert state.worlds == [W0]  # insertions made before the error stay


def test_kripke_model_standin():
    model = KripkeModel()
    assert not model
    model.add_relation(W0, W1)
    model.add_relation(W0, W1)
    model.add_valuation(W1, P)
    model.add_valuation(W1, P)
    assert model and model.worlds == [W0, W1] and model.relations == [(W0, W1)]
    assert model.to_dict() == {"worlds": ["w0", "w1"], "relations": [["w0", "w1"]],
                               "valuation": {"w0": [], "w1": ["P"]}}
    assert model.to_string().split("\n") == [
        "Worlds: w0, w1", "Relations: w0 <= w1", "Valuation:", "  w0: (none)", "  w1: P"]


def test_world_standin_is_a_stable_value(run_python):
    assert World(1, "w1") == World(id=1, name="w1") and World(1, "w1") != World(2, "w1")
    assert bool(World(0, "w0"))
    with pytest.raises(dataclasses.FrozenInstanceError):
        W0.name = "x"
    code = "from veltrin.constructive.kripke import World\nprint(hash(World(3, 'w3')))\n"
    import os
    hashes = {run_python(code, env={**os.environ, "PYTHONHASHSEED": seed}).stdout
              for seed in ("1", "2")}
    assert len(hashes) == 1 and hashes != {""}
