"""Proving: entry points, verdicts, countermodels, and the two engine paths."""
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from veltrin.constructive import tableau
from veltrin.constructive.common import FALSUM, VERUM
from veltrin.constructive import kripke
from veltrin.constructive.kripke import World
from veltrin.core.ast import And, Constant, Iff, Implies, Not, Or, PredicateApp

from .conftest import P, Q, R, ObjectPathProver, forces, is_kripke_frame, leaves

Prover, prove_tableau = tableau.TableauProver, tableau.prove_tableau
W0, W1 = World(0, "w0"), World(1, "w1")

VALID = [
    Implies(P, P), Implies(P, Implies(Q, P)), Not(Not(Or(P, Not(P)))),
    Implies(And(P, Q), And(Q, P)), Implies(Implies(Or(P, Q), R), Implies(P, R)),
    Implies(P, Not(Not(P))), Implies(Not(Not(Not(P))), Not(P)), Iff(Not(P), Implies(P, FALSUM)),
    Implies(Or(Not(P), Not(Q)), Not(And(P, Q))), VERUM, Implies(FALSUM, P),
]
INVALID = [
    Or(P, Not(P)), Implies(Not(Not(P)), P), Or(Implies(P, Q), Implies(Q, P)),
    Implies(Not(And(P, Q)), Or(Not(P), Not(Q))), Implies(Implies(Implies(P, Q), P), P), P, FALSUM,
]


@pytest.mark.parametrize("prover_class", [Prover, ObjectPathProver], ids=["native", "objects"])
def test_known_verdicts(prover_class):
    prover = prover_class()
    assert [prover.is_valid(f) for f in VALID] == [True] * len(VALID)
    assert [prover.is_valid(f) for f in INVALID] == [False] * len(INVALID)


def test_entry_points_agree():
    prover = Prover()
    result = prover.prove(Implies(P, P))
    assert result.is_valid is True and result.countermodel is None
    assert prover.countermodel(Implies(P, P)) is None
    assert prove_tableau(Implies(P, P)).is_valid is True
    assert prove_tableau(formula=P, premises=[P], max_depth=5, max_worlds=2).is_valid is True
    model = prover.countermodel(target=Or(P, Not(P)))
    assert model.to_dict() == {"worlds": ["w0", "w1"],
                               "relations": [["w0", "w0"], ["w0", "w1"], ["w1", "w1"]],
                               "valuation": {"w0": [], "w1": ["P"]}}
    # Bounds pass through prove_tableau, raised to 1.
    assert prove_tableau(Implies(P, P), max_worlds=0).is_valid is False


def test_result_fields():
    target, premises = Implies(Q, P), [P]
    result = Prover().prove(target, premises)
    assert result.target is target and result.premises == (P,) and type(result.premises) is tuple
    assert result.is_valid is True
    root = result.tree.root
    assert (root.id, root.rule, root.world, root.signed_formula) == (
        1, "Target", W0, tableau.SignedFormula(tableau.Sign.FALSE, target, W0))
    alone = Prover().prove(P, [P])
    assert alone.is_valid is True and alone.tree.get_size() == 1
    assert alone.tree.root.clash_details == "Complementary clash on P at w0"
    assert Prover().prove(Or(P, Q), [FALSUM]).tree.get_size() == 1


def test_premises_absent_or_empty_give_the_same_result():
    prover = Prover()
    a, b, c = prover.prove(Or(P, Not(P))), prover.prove(Or(P, Not(P)), []), prover.prove(
        Or(P, Not(P)), None)
    assert a.premises == b.premises == c.premises == ()
    assert a.to_dict() == b.to_dict() == c.to_dict()
    assert prover._node_counter == 3  # ids restart at 1 on every proof


def test_depth_one_countermodel_keeps_atomic_premises():
    premises = [P, And(Q, R), VERUM, PredicateApp("S", 1, (Constant("a"),)), Q]
    model = Prover(max_depth=1).countermodel(Implies(P, Q), premises)
    assert model.to_dict() == {"worlds": ["w0"], "relations": [["w0", "w0"]],
                               "valuation": {"w0": ["P", "S(a)", "Q"]}}


# ---------------------------------------------------------------- random formulas

ATOMS = st.sampled_from([P, Q, R, FALSUM, VERUM])
FORMULAS = st.recursive(ATOMS, lambda sub: st.one_of(
    st.builds(And, sub, sub), st.builds(Or, sub, sub), st.builds(Implies, sub, sub),
    st.builds(Iff, sub, sub), st.builds(Not, sub)), max_leaves=7)
PREMISES = st.lists(FORMULAS, max_size=2)
BOUNDS = {"max_depth": 40, "max_worlds": 6}
SETTINGS = settings(max_examples=300, deadline=None, derandomize=True,
                    suppress_health_check=[HealthCheck.too_slow])


class OrderedSet:
    """A set that iterates in insertion order, like the native sets."""

    def __init__(self, items=()):
        self._items = dict.fromkeys(items)

    def add(self, item):
        self._items[item] = None

    def __contains__(self, item):
        return item in self._items

    def __iter__(self):
        return iter(self._items)

    def __len__(self):
        return len(self._items)

    def intersection(self, other):
        return OrderedSet(item for item in self._items if item in other)


class OrderedBranchState(tableau._BranchState):
    def add_world(self, world):
        if world not in self.worlds:
            self.worlds.append(world)
        self.relations.setdefault(world, OrderedSet([world]))
        self.t_formulas.setdefault(world, OrderedSet())
        self.f_formulas.setdefault(world, OrderedSet())

    def copy(self):
        def mapping(m):
            return {k: OrderedSet(v) for k, v in m.items()}

        return OrderedBranchState(list(self.worlds), mapping(self.relations),
                                  mapping(self.t_formulas), mapping(self.f_formulas),
                                  set(self.applied_rules))


def open_leaf_is_saturated(result, bounds):
    """True when the reported open branch ended without hitting a bound."""
    leaf = next(n for n in leaves(result.tree.root) if not n.is_closed)
    depth = 1
    node = result.tree.root
    while node is not leaf:
        node = next(c for c in node.children if leaf in leaves(c))
        depth += 1
    return depth < bounds["max_depth"] and len(result.countermodel.worlds) < bounds["max_worlds"]


def summary(result):
    model = result.countermodel
    return result.is_valid, result.tree.to_dict(), model.to_dict() if model else None


@SETTINGS
@given(target=FORMULAS, premises=PREMISES)
def test_native_and_object_paths_build_the_same_tableau(monkeypatch_module, target, premises):
    """With sets visited in insertion order on both sides, the native engine and
    the object engine take the very same steps, bounds included."""
    native = Prover(**BOUNDS).prove(target, premises)
    monkeypatch_module.setattr(tableau, "_BranchState", OrderedBranchState)
    try:
        objects = ObjectPathProver(**BOUNDS).prove(target, premises)
    finally:
        monkeypatch_module.undo()
    assert summary(native) == summary(objects)


def _atoms(prefix, count):
    return [PredicateApp(f"{prefix}{i}", 0) for i in range(count)]


def _joined(connective, formulas):
    out = formulas[0]
    for formula in formulas[1:]:
        out = connective(out, formula)
    return out


def _pigeons(holes):
    """Holes + 1 pigeons in `holes` holes: two of them share one (valid)."""
    p = [_atoms(f"p{i}_", holes) for i in range(holes + 1)]
    placed = _joined(And, [_joined(Or, row) for row in p])
    shared = _joined(Or, [And(p[i][j], p[k][j]) for j in range(holes)
                          for i in range(holes + 1) for k in range(i + 1, holes + 1)])
    return Implies(placed, shared)


def _cases(n):
    """Case splits on a_i | b_i along an implication chain (valid)."""
    a, b = _atoms("a", n + 1), _atoms("b", n)
    steps = [Or(a[i], b[i]) for i in range(n)] + [Implies(a[i], a[i + 1]) for i in range(n)]
    return Implies(_joined(And, steps), Or(a[n], _joined(Or, b)))


A0, A1, A2 = _atoms("a", 3)
# Large closed subtrees on the left sides of branchings, open branches that
# start after many of them, and world bounds that the right sides meet again.
BACKTRACKING = [
    (And(_pigeons(2), Or(A0, Not(A0))), [Implies(Not(Not(A1)), A1)]),
    (And(_cases(4), Implies(Implies(Implies(A0, A1), A0), A0)), [Or(A2, Not(A2))]),
    (Or(Implies(A2, _pigeons(2)), And(Implies(A0, A1), A2)), [Or(A1, A2)]),
    (Iff(_cases(3), Or(A0, Not(A0))), [Implies(A1, Or(A2, A0))]),
]


@pytest.mark.parametrize("bounds", [(100, 50), (60, 4), (30, 3)], ids=["default", "4-worlds", "3-worlds"])
@pytest.mark.parametrize("target, premises", BACKTRACKING, ids=["pigeons", "cases", "or-imp", "iff"])
def test_branch_states_after_backtracking_match_copied_states(monkeypatch, target, premises, bounds):
    """The native search takes back the left side's changes before the right
    side; the object path copies `_BranchState`s. Both build the same tree and
    read the same countermodel off the same open branch."""
    settings_ = {"max_depth": bounds[0], "max_worlds": bounds[1]}
    native = Prover(**settings_).prove(target, premises)
    monkeypatch.setattr(tableau, "_BranchState", OrderedBranchState)
    objects = ObjectPathProver(**settings_).prove(target, premises)
    assert summary(native) == summary(objects)
    assert native.to_string() == objects.to_string()


@SETTINGS
@given(target=FORMULAS, premises=PREMISES)
def test_verdicts_and_countermodels(target, premises):
    native = Prover(**BOUNDS).prove(target, premises)
    objects = ObjectPathProver(**BOUNDS).prove(target, premises)
    for result in (native, objects):
        if result.is_valid:
            assert result.countermodel is None
            assert all(n.is_closed is True for n in _walk(result.tree.root))
            assert all(leaf.clash_details for leaf in leaves(result.tree.root))
        elif open_leaf_is_saturated(result, BOUNDS):
            model = result.countermodel
            assert is_kripke_frame(model)
            assert not forces(model, W0, target)
            assert all(forces(model, W0, p) for p in premises)
    if native.is_valid != objects.is_valid:
        # Only a bound may separate the two visiting orders.
        open_one = objects if native.is_valid else native
        assert not open_leaf_is_saturated(open_one, BOUNDS)


def _walk(node):
    yield node
    for child in node.children:
        yield from _walk(child)


@pytest.fixture(scope="module")
def monkeypatch_module():
    mp = pytest.MonkeyPatch()
    yield mp
    mp.undo()


@pytest.mark.parametrize("target, premises", [
    (Or(P, Not(P)), []), (Implies(Implies(Implies(P, Q), P), P), [R]),
    (Or(Implies(P, Q), Implies(Q, P)), [R, Or(R, R)]),
], ids=["excluded-middle", "peirce", "linearity"])
def test_countermodel_is_the_model_its_methods_build(monkeypatch, target, premises):
    model = Prover().countermodel(target, premises)
    rebuilt = kripke.KripkeModel()
    for world in model.worlds:
        rebuilt.add_world(world)
    for source, reached in model.relations:
        rebuilt.add_relation(source, reached)
    for world, atoms in model.valuation.items():
        for atom in atoms:
            rebuilt.add_valuation(world, atom)
    assert vars(model) == vars(rebuilt) and model.valuation[W0] is not rebuilt.valuation[W0]

    calls = []

    class Recording(kripke.KripkeModel):
        def add_relation(self, source, reached):
            calls.append((source.name, reached.name))
            super().add_relation(source, reached)

    monkeypatch.setattr(tableau, "KripkeModel", Recording)
    through_methods = Prover().countermodel(target, premises)
    assert type(through_methods) is Recording and vars(through_methods) == vars(model)
    assert calls == [(u.name, v.name) for u, v in model.relations]
