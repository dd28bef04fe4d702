"""Clause form: literals, clauses and conversion of formulas to clauses.

``Literal`` and ``Clause`` are immutable values with structural equality and a
content hash computed once at construction (see ``veltrin.core._stablehash``),
so a clause's frozen set of literals iterates in the same order in every
process. A literal's atom must be a ``PredicateApp`` or an ``Equality``, and a
clause's literals a frozen set of literals; anything else is refused with a
``TypeError`` at construction. Where ``veltrin.core._nodes`` is built, both are
constructed, hashed and compared in C++, and the clause methods are native,
with the same results.
"""
from __future__ import annotations

from dataclasses import dataclass, field

from veltrin.core._stablehash import combine
from veltrin.core.ast import (
    And, Equality, Exists, Forall, Formula, FunctionApp, Iff, Implies, Not, Or,
    PredicateApp, Variable, _children, free_variables,
)

try:
    from veltrin.core import _nodes
except ImportError:  # a build without the native support
    _nodes = None


@dataclass(frozen=True, slots=True)
class Literal:
    """An atom (``PredicateApp`` or ``Equality``) with a polarity."""

    atom: Formula
    positive: bool = True
    _hash: int = field(init=False, repr=False, compare=False, default=0)

    def __post_init__(self):
        if not isinstance(self.atom, (PredicateApp, Equality)):
            raise TypeError(f"Literal atom must be a PredicateApp or an Equality, "
                            f"not {type(self.atom).__name__}")
        object.__setattr__(self, "_hash", combine("Literal", self.atom, bool(self.positive)))

    def __hash__(self):
        return self._hash

    def __str__(self):
        return ("" if self.positive else "~") + str(self.atom)


@dataclass(frozen=True, slots=True)
class Clause:
    """A disjunction of literals, held as a frozen set."""

    literals: frozenset
    _hash: int = field(init=False, repr=False, compare=False, default=0)

    def __post_init__(self):
        literals = self.literals
        if not isinstance(literals, frozenset):
            raise TypeError(f"Clause literals must be a frozenset of literals, "
                            f"not {type(literals).__name__}")
        for literal in literals:
            if not isinstance(literal, Literal):
                raise TypeError(f"Clause literals must be a frozenset of literals, "
                                f"not a frozenset holding {type(literal).__name__}")
        # Order-independent: equal sets hash equally whatever their layout.
        parts = sorted(hash(literal) for literal in literals)
        object.__setattr__(self, "_hash", combine("Clause", *parts))

    def __hash__(self):
        return self._hash

    def __str__(self):
        return "{" + ", ".join(str(literal) for literal in self.literals) + "}"

    def free_variables(self) -> set:
        """The variables occurring in the clause's atoms."""
        result = set()
        for literal in self.literals:
            result |= free_variables(literal.atom)
        return result

    def substitute(self, mapping) -> "Clause":
        """A new clause with ``mapping`` (variable to term) applied to every atom.

        Literals, atoms and subterms that the mapping does not change are shared.
        """
        literals = []
        for literal in self.literals:
            atom = _substitute_atom(literal.atom, mapping)
            literals.append(literal if atom is literal.atom
                            else Literal(atom=atom, positive=literal.positive))
        return Clause(frozenset(literals))


def _substitute_term(term, mapping):
    """``term`` with its variables replaced through ``mapping``; unchanged subterms are shared.

    Iterative (an explicit stack, children rebuilt before their parent), so that
    deeply nested terms never exhaust the C stack.
    """
    pending = [(term, False)]
    built = []  # (result, changed) pairs of the nodes finished so far
    while pending:
        node, children_done = pending.pop()
        if isinstance(node, FunctionApp):
            if not children_done:
                pending.append((node, True))
                pending.extend((arg, False) for arg in reversed(node.args))
                continue
            start = len(built) - len(node.args)
            children = built[start:]
            del built[start:]
            if any(changed for _, changed in children):
                args = tuple(child for child, _ in children)
                built.append((FunctionApp(func=node.func, arity=node.arity, args=args,
                                          return_sort=node.return_sort), True))
            else:
                built.append((node, False))
        elif isinstance(node, Variable):
            value = mapping.get(node, node)
            built.append((value, value is not node))
        else:
            built.append((node, False))
    return built[0][0]


def _substitute_args(args, mapping):
    """The substituted arguments, or None when none of them changes."""
    new_args = tuple(_substitute_term(a, mapping) for a in args)
    return None if all(n is o for n, o in zip(new_args, args)) else new_args


def _substitute_atom(atom, mapping):
    if not mapping:
        return atom
    if isinstance(atom, PredicateApp):
        args = _substitute_args(atom.args, mapping)
        return atom if args is None else PredicateApp(pred=atom.pred, arity=atom.arity, args=args)
    if isinstance(atom, Equality):
        sides = _substitute_args((atom.left, atom.right), mapping)
        return atom if sides is None else Equality(left=sides[0], right=sides[1])
    raise TypeError(f"not an atom: {type(atom).__name__}")


# --- conversion to clause form -------------------------------------------------

def _eliminate_arrows(f):
    """Rewrite ``A -> B`` as ``~A | B`` and ``A <-> B`` as ``(~A | B) & (~B | A)``."""
    if isinstance(f, Implies):
        return Or(Not(_eliminate_arrows(f.left)), _eliminate_arrows(f.right))
    if isinstance(f, Iff):
        left, right = _eliminate_arrows(f.left), _eliminate_arrows(f.right)
        return And(Or(Not(left), right), Or(Not(right), left))
    if isinstance(f, Not):
        return Not(_eliminate_arrows(f.operand))
    if isinstance(f, (And, Or)):
        return type(f)(_eliminate_arrows(f.left), _eliminate_arrows(f.right))
    if isinstance(f, (Forall, Exists)):
        return type(f)(f.variable, _eliminate_arrows(f.body))
    return f


def _negation_normal_form(f, negate=False):
    """Push negations down to the atoms (input without arrows)."""
    if isinstance(f, Not):
        return _negation_normal_form(f.operand, not negate)
    if isinstance(f, (And, Or)):
        kind = type(f)
        if negate:
            kind = Or if kind is And else And
        return kind(_negation_normal_form(f.left, negate), _negation_normal_form(f.right, negate))
    if isinstance(f, (Forall, Exists)):
        kind = type(f)
        if negate:
            kind = Exists if kind is Forall else Forall
        return kind(f.variable, _negation_normal_form(f.body, negate))
    return Not(f) if negate else f


def _skolem_numbers(f):
    """Numbers N of the function symbols ``skN`` already used in ``f``."""
    found = set()

    def walk(node):
        if isinstance(node, FunctionApp):
            name = str(node.func)
            if name.startswith("sk") and name[2:].isdigit():
                found.add(int(name[2:]))
        for child in _children(node):
            walk(child)

    walk(f)
    return found


class _Skolemizer:
    """Replaces existential variables by Skolem terms and drops universal quantifiers.

    A universal variable that is already in use (free in the input, or bound by
    an enclosing or earlier quantifier) is renamed to a fresh id first, so that
    dropping the quantifiers cannot merge distinct variables.
    """

    def __init__(self, formula):
        used = _skolem_numbers(formula)
        self.next_skolem = max(used) + 1 if used else 0
        self.used_vars = set(free_variables(formula))
        self.next_id = 1 + max(_all_variable_ids(formula), default=-1)

    def fresh_variable(self, v):
        new = Variable(id=self.next_id, sort=v.sort, kind=v.kind)
        self.next_id += 1
        return new

    def run(self, f, universals, env):
        if isinstance(f, Forall):
            v = f.variable
            if v in self.used_vars:
                new = self.fresh_variable(v)
                env = {**env, v: new}
                v = new
            else:
                env = {k: t for k, t in env.items() if k != v}
            self.used_vars.add(v)
            return self.run(f.body, universals + (v,), env)
        if isinstance(f, Exists):
            symbol = f"sk{self.next_skolem}"
            self.next_skolem += 1
            skolem = FunctionApp(func=symbol, arity=len(universals), args=universals,
                                 return_sort=f.variable.sort)
            return self.run(f.body, universals, {**env, f.variable: skolem})
        if isinstance(f, (And, Or)):
            return type(f)(self.run(f.left, universals, env), self.run(f.right, universals, env))
        if isinstance(f, Not):
            return Not(self.run(f.operand, universals, env))
        return _substitute_atom(f, env) if env else f


def _all_variable_ids(f):
    ids = []

    def walk(node):
        if isinstance(node, Variable):
            ids.append(node.id)
        if isinstance(node, (Forall, Exists)):
            ids.append(node.variable.id)
        for child in _children(node):
            walk(child)

    walk(f)
    return ids


def _literal(f):
    if isinstance(f, Not):
        return Literal(atom=f.operand, positive=False)
    return Literal(atom=f, positive=True)


def _distribute(f):
    """Clause form of a quantifier-free formula in negation normal form, as lists of literals."""
    if isinstance(f, And):
        return _distribute(f.left) + _distribute(f.right)
    if isinstance(f, Or):
        return [a + b for a in _distribute(f.left) for b in _distribute(f.right)]
    return [[_literal(f)]]


def to_cnf(formula, signature=None) -> list:
    """The clauses of ``formula``: arrows removed, negations pushed inward, existentials
    Skolemized with fresh symbols ``sk0``, ``sk1``, ... (numbered above any ``skN``
    already present, applied to the enclosing universal variables), universal
    quantifiers dropped and disjunction distributed over conjunction.

    ``signature`` is accepted and not used. Equal clauses are listed once, in the
    order of their first appearance.
    """
    nnf = _negation_normal_form(_eliminate_arrows(formula))
    matrix = _Skolemizer(nnf).run(nnf, (), {})
    clauses = []
    for literals in _distribute(matrix):
        clause = Clause(frozenset(literals))
        if clause not in clauses:
            clauses.append(clause)
    return clauses


# The methods above, kept under these names when native ones replace them.
_python_clause_free_variables, _python_clause_substitute = Clause.free_variables, Clause.substitute

if _nodes is not None:
    # Literal and Clause are then built and hashed in C++ when called exactly,
    # their __eq__ answers in C++ where it agrees with the generated one,
    # and Clause.free_variables and Clause.substitute become native methods
    # that read this module's globals as the methods above do.
    _nodes.install_clauses(Literal, Clause, globals())
