import types

import pytest
from hypothesis import strategies as st

from veltrin.core.ast import Constant, Equality, FunctionApp, PredicateApp, Variable
from veltrin.core.sorts import Bool, Ind

rules = pytest.importorskip("veltrin.prover.rules")
from veltrin.core import substitutions  # noqa: E402  (only once rules imported)
from veltrin.prover.clausifier import Clause, Literal  # noqa: E402


def _app(symbol, kind):
    def build(*args):
        return kind(symbol, len(args), tuple(args))
    return build


class Builders:
    x, y, z, w = Variable(0), Variable(1), Variable(2), Variable(3)
    a, b, c = Constant("a"), Constant("b"), Constant("c")
    f, g = _app("f", FunctionApp), _app("g", FunctionApp)
    P, Q, R = _app("P", PredicateApp), _app("Q", PredicateApp), _app("R", PredicateApp)
    Eq = Equality

    @staticmethod
    def lit(atom, positive=True):
        return Literal(atom=atom, positive=positive)

    @staticmethod
    def neg(atom):
        return Literal(atom=atom, positive=False)

    @staticmethod
    def clause(*literals):
        """A clause of literals; bare atoms stand for positive literals."""
        return Clause(frozenset(l if isinstance(l, Literal) else Literal(atom=l) for l in literals))


@pytest.fixture(scope="session")
def B():
    return Builders


@pytest.fixture(scope="session")
def R():
    return rules


# --- a plain Python transcription of the clause rules, used as a second method --------

def _standardize(c1, c2):
    v1, v2 = c1.free_variables(), c2.free_variables()
    if not (v1 & v2) and (not v1 or not v2):
        return c1, c2, {}
    offset = max(max(v.id for v in v1), max(v.id for v in v2)) + 1
    renaming = {v: Variable(id=v.id + offset, sort=v.sort, kind=v.kind) for v in v2}
    return c1, c2.substitute(renaming), dict(renaming)


def _resolve(c1, c2):
    c1, c2, _ = _standardize(c1, c2)
    results, seen = [], set()
    for l1 in c1.literals:
        for l2 in c2.literals:
            if not l1.positive != l2.positive:
                continue
            try:
                mgu = substitutions.unify_formulas(l1.atom, l2.atom)
                rem1 = {l for l in c1.literals if l != l1}
                rem2 = {l for l in c2.literals if l != l2}
                resolvent = Clause(frozenset(rem1 | rem2)).substitute(mgu)
                if resolvent not in seen:
                    seen.add(resolvent)
                    results.append((resolvent, mgu, (l1, l2)))
            except substitutions.UnificationError:
                pass
    return results


def _factor(c):
    results, seen = [], set()
    lits = list(c.literals)
    for i in range(len(lits)):
        for j in range(i + 1, len(lits)):
            l1, l2 = lits[i], lits[j]
            if not l1.positive == l2.positive:
                continue
            try:
                mgu = substitutions.unify_formulas(l1.atom, l2.atom)
                factored = c.substitute(mgu)
                if len(factored.literals) < len(c.literals) and factored not in seen:
                    seen.add(factored)
                    results.append((factored, mgu))
            except substitutions.UnificationError:
                pass
    return results


def _subterms(t):
    out = [t]
    if isinstance(t, FunctionApp):
        for arg in t.args:
            out += _subterms(arg)
    return out


def _atom_subterms(atom):
    if isinstance(atom, PredicateApp):
        return [s for arg in atom.args for s in _subterms(arg)]
    if isinstance(atom, Equality):
        return _subterms(atom.left) + _subterms(atom.right)
    return []


def _replace(t, target, replacement):
    out = [replacement] if t == target else []
    if isinstance(t, FunctionApp):
        for i, arg in enumerate(t.args):
            for r in _replace(arg, target, replacement):
                out.append(FunctionApp(func=t.func, arity=t.arity, args=t.args[:i] + (r,) + t.args[i + 1:],
                                       return_sort=t.return_sort))
    return out


def _replace_atom(atom, target, replacement):
    if isinstance(atom, PredicateApp):
        return [PredicateApp(pred=atom.pred, arity=atom.arity, args=atom.args[:i] + (r,) + atom.args[i + 1:])
                for i, arg in enumerate(atom.args) for r in _replace(arg, target, replacement)]
    if isinstance(atom, Equality):
        return ([Equality(left=r, right=atom.right) for r in _replace(atom.left, target, replacement)]
                + [Equality(left=atom.left, right=r) for r in _replace(atom.right, target, replacement)])
    return []


def _paramodulate(c1, c2):
    results, seen = [], set()

    def ordered(cla, clb):
        cla, clb, _ = _standardize(cla, clb)
        for l_eq in cla.literals:
            if not l_eq.positive or not isinstance(l_eq.atom, Equality):
                continue
            t1, t2 = l_eq.atom.left, l_eq.atom.right
            for lhs, rhs in ((t1, t2), (t2, t1)):
                for l_t in clb.literals:
                    for s in _atom_subterms(l_t.atom):
                        if isinstance(s, Variable):
                            continue
                        try:
                            mgu = substitutions.unify_terms(s, lhs)
                            substitutions._validate_mapping_sorts(mgu)
                            for new_atom in _replace_atom(l_t.atom, s, rhs):
                                new_lit = Literal(atom=new_atom, positive=l_t.positive)
                                rest_a = {l for l in cla.literals if l != l_eq}
                                rest_b = {l for l in clb.literals if l != l_t}
                                p = Clause(frozenset(rest_a | rest_b | {new_lit})).substitute(mgu)
                                if p not in seen:
                                    seen.add(p)
                                    results.append((p, mgu))
                        except substitutions.UnificationError:
                            pass

    ordered(c1, c2)
    ordered(c2, c1)
    return results


@pytest.fixture(scope="session")
def reference():
    return types.SimpleNamespace(standardize=_standardize, resolve=_resolve, factor=_factor,
                                 subterms=_subterms, atom_subterms=_atom_subterms, replace=_replace,
                                 replace_atom=_replace_atom, paramodulate=_paramodulate)


# --- random clauses over a small signature ------------------------------------------

_VARIABLES = [Variable(i) for i in range(4)] + [Variable(9, sort=Bool)]
_CONSTANTS = [Constant("a"), Constant("b"), Constant("t", sort=Bool)]


def _terms():
    leaves = st.sampled_from(_VARIABLES + _CONSTANTS)
    return st.recursive(
        leaves,
        lambda inner: st.one_of(
            st.builds(lambda t: FunctionApp("f", 1, (t,)), inner),
            st.builds(lambda s, t: FunctionApp("g", 2, (s, t)), inner, inner),
        ),
        max_leaves=4,
    )


def _atoms():
    terms = _terms()
    return st.one_of(
        st.builds(lambda t: PredicateApp("P", 1, (t,)), terms),
        st.builds(lambda s, t: PredicateApp("Q", 2, (s, t)), terms, terms),
        st.just(PredicateApp("R", 0, ())),
        st.builds(lambda s, t: Equality(s, t), terms, terms),
    )


def _clauses(max_size=3):
    literal = st.builds(lambda atom, positive: Literal(atom=atom, positive=positive), _atoms(),
                        st.booleans())
    return st.frozensets(literal, max_size=max_size).map(Clause)


@pytest.fixture(scope="session")
def clauses():
    """Strategy factory: random clauses of up to ``max_size`` literals (draw with st.data())."""
    return _clauses
