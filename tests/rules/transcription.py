"""The clause rules of veltrin.prover.rules written out in plain Python.

A second method for the tests to compare the native module against, and the
baseline of bench/bench_rules.py. It uses the same stand-ins and the same
unification, so results must agree exactly, order and unifiers included.
"""
from veltrin.core import substitutions
from veltrin.core.ast import Equality, FunctionApp, PredicateApp, Variable
from veltrin.prover.clausifier import Clause, Literal


def standardize(c1, c2):
    v1, v2 = c1.free_variables(), c2.free_variables()
    if not (v1 & v2) and (not v1 or not v2):
        return c1, c2, {}
    offset = max(max(v.id for v in v1), max(v.id for v in v2)) + 1
    renaming = {v: Variable(id=v.id + offset, sort=v.sort, kind=v.kind) for v in v2}
    return c1, c2.substitute(renaming), dict(renaming)


def resolve(c1, c2):
    c1, c2, _ = standardize(c1, c2)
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


def factor(c):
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


def subterms(t):
    out = [t]
    if isinstance(t, FunctionApp):
        for arg in t.args:
            out += subterms(arg)
    return out


def atom_subterms(atom):
    if isinstance(atom, PredicateApp):
        return [s for arg in atom.args for s in subterms(arg)]
    if isinstance(atom, Equality):
        return subterms(atom.left) + subterms(atom.right)
    return []


def replace(t, target, replacement):
    out = [replacement] if t == target else []
    if isinstance(t, FunctionApp):
        for i, arg in enumerate(t.args):
            for r in replace(arg, target, replacement):
                out.append(FunctionApp(func=t.func, arity=t.arity, args=t.args[:i] + (r,) + t.args[i + 1:],
                                       return_sort=t.return_sort))
    return out


def replace_atom(atom, target, replacement):
    if isinstance(atom, PredicateApp):
        return [PredicateApp(pred=atom.pred, arity=atom.arity, args=atom.args[:i] + (r,) + atom.args[i + 1:])
                for i, arg in enumerate(atom.args) for r in replace(arg, target, replacement)]
    if isinstance(atom, Equality):
        return ([Equality(left=r, right=atom.right) for r in replace(atom.left, target, replacement)]
                + [Equality(left=atom.left, right=r) for r in replace(atom.right, target, replacement)])
    return []


def paramodulate(c1, c2):
    results, seen = [], set()

    def ordered(cla, clb):
        cla, clb, _ = standardize(cla, clb)
        for l_eq in cla.literals:
            if not l_eq.positive or not isinstance(l_eq.atom, Equality):
                continue
            t1, t2 = l_eq.atom.left, l_eq.atom.right
            for lhs, rhs in ((t1, t2), (t2, t1)):
                for l_t in clb.literals:
                    for s in atom_subterms(l_t.atom):
                        if isinstance(s, Variable):
                            continue
                        try:
                            mgu = substitutions.unify_terms(s, lhs)
                            substitutions._validate_mapping_sorts(mgu)
                            for new_atom in replace_atom(l_t.atom, s, rhs):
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
