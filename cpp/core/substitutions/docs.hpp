// Documentation strings of veltrin.core.substitutions.
#pragma once

namespace veltrin::subst::docs {

// In the example, the replacement x for y would be captured by the quantifier on x, so x is
// renamed first. Ids 0 and 1 are taken, giving v2, and then y becomes v0. scope_bound_vars is
// empty again once the traversal ends.
inline constexpr const char* transformer_class = R"(Capture-avoiding substitution of terms for variables.

Replaces every free occurrence of a variable that ``mapping`` binds by the
bound term, in a term or a formula. A quantifier whose variable would capture
a variable of a replacement term is first renamed to a fresh variable.

``mapping`` is the caller's own dictionary: while a quantifier is traversed,
the binding of its variable is taken out of it and put back afterwards (also
when an error ends the traversal), after which it is the last binding.
``scope_bound_vars`` holds the variables of the quantifiers being traversed.

Variables without a binding and constants come back as the same objects;
function and predicate applications, equalities and quantifiers are rebuilt.

Example:

>>> from veltrin.core.ast import Forall, PredicateApp, Variable
>>> x, y = Variable(0), Variable(1)
>>> transformer = SubstitutionTransformer({y: x})
>>> print(transformer.visit(Forall(x, PredicateApp("P", 2, (x, y)))))
forall v2. P(v2, v0)
>>> transformer.scope_bound_vars
set()
)";

// Because the mapping is held by reference, taking bindings out and putting them back during
// quantifier traversal changes the caller's own dictionary order.
inline constexpr const char* init = R"(__init__(self, mapping)
--

Create a transformer over ``mapping``, held by reference (never copied).

Args:
    mapping: dictionary from variables to terms.
)";

// The mapped value object is returned as it is, so the result may be shared with the mapping.
inline constexpr const char* visit_variable = R"(visit_variable(self, node)
--

Return the term ``mapping`` binds to ``node``, or ``node`` itself if unbound.

Args:
    node: a variable.

Returns:
    The mapping's value object, or ``node``.
)";

// Constants hold no variables, so nothing is rebuilt.
inline constexpr const char* visit_constant = R"(visit_constant(self, node)
--

Return the constant ``node`` unchanged.

Args:
    node: a constant.

Returns:
    ``node`` itself.
)";

// The symbol, arity and return sort are copied from the node, and only the arguments go through
// the visitor.
inline constexpr const char* visit_function_app = R"(visit_function_app(self, node)
--

Rebuild a function application from its visited arguments.

Args:
    node: a function application.

Returns:
    A new ``FunctionApp`` with the node's symbol, arity and return sort.
)";

inline constexpr const char* visit_predicate_app = R"(visit_predicate_app(self, node)
--

Rebuild a predicate application from its visited arguments.

Args:
    node: a predicate application.

Returns:
    A new ``PredicateApp`` with the node's predicate and arity.
)";

// Assertions are off under python -O, so this AssertionError appears only without that flag.
inline constexpr const char* visit_equality = R"(visit_equality(self, node)
--

Rebuild an equation from its visited sides.

Args:
    node: an equality.

Returns:
    A new ``Equality``.

Raises:
    AssertionError: a visited side is not a term (only with assertions on).
)";

// Forall and Exists differ only in the constructor passed to _handle_quantifier.
inline constexpr const char* visit_forall = R"(visit_forall(self, node)
--

Substitute into a universal quantifier without capture.

Args:
    node: a ``Forall`` formula.

Returns:
    The result of ``_handle_quantifier`` with ``Forall`` as constructor.
)";

inline constexpr const char* visit_exists = R"(visit_exists(self, node)
--

Substitute into an existential quantifier without capture.

Args:
    node: an ``Exists`` formula.

Returns:
    The result of ``_handle_quantifier`` with ``Exists`` as constructor.
)";

// Restoring a binding places it last: traversing a quantifier on x with {x: a, y: b} leaves the
// mapping as {y: b, x: a}.
inline constexpr const char* handle_quantifier = R"(_handle_quantifier(self, bound_var, body, constructor)
--

Substitute into the body of a quantifier, renaming its variable if needed.

The binding of ``bound_var`` is taken out of the mapping while the body is
traversed and restored afterwards (then last in the mapping's order), also
when an error ends the traversal. If a replacement term that reaches the body
contains ``bound_var``, the variable is first renamed to a fresh one.

Args:
    bound_var: the quantified variable.
    body: the quantifier's body.
    constructor: called with the (possibly renamed) variable and new body.

Returns:
    What ``constructor`` returns.

Raises:
    AssertionError: the visited body is not a formula (only with assertions on).
)";

// Worked case: base id 3 with forbidden ids {3, 4, 6} gives id 5, the first free id counting up
// from 3.
inline constexpr const char* generate_fresh_variable = R"(_generate_fresh_variable(self, base_var, forbidden)
--

Return a variable whose id no member of ``forbidden`` has.

The id is the smallest one not below ``base_var.id`` that is not taken; sort
and kind are those of ``base_var``.

Args:
    base_var: the variable to start from.
    forbidden: a set of variables whose ids are taken.

Returns:
    A new ``Variable``.
)";

// Only free occurrences change; an inner quantifier that binds old_var again keeps its own
// occurrences.
inline constexpr const char* rename_bound_variable = R"(_rename_bound_variable(self, formula, old_var, new_var)
--

Replace the free occurrences of ``old_var`` in ``formula`` by ``new_var``.

Args:
    formula: a formula.
    old_var: the variable to rename.
    new_var: its replacement.

Returns:
    The renamed formula.

Raises:
    AssertionError: the result is not a formula (only with assertions on).
)";

// Bindings are checked in dictionary order, so with several misfits the error names the earliest
// one inserted.
inline constexpr const char* validate_mapping_sorts = R"(_validate_mapping_sorts(mapping)
--

Check that every term of ``mapping`` has a sort that fits its variable.

Args:
    mapping: dictionary from variables to terms, checked in its order.

Returns:
    None.

Raises:
    SortMismatchError: for the first binding whose sorts do not fit.
)";

// For an empty mapping the very same object comes back, not a rebuilt copy.
inline constexpr const char* substitute_term = R"(substitute_term(term, mapping)
--

Apply a substitution to a term.

Args:
    term: the term.
    mapping: dictionary from variables to terms.

Returns:
    ``term`` itself for an empty mapping, else the substituted term.

Raises:
    SortMismatchError: a binding's term does not fit its variable's sort.
)";

// Like the transformer, this reorders the caller's dictionary when a bound variable of the formula
// has a binding.
inline constexpr const char* substitute_formula = R"(substitute_formula(formula, mapping)
--

Apply a substitution to a formula without capturing variables.

Bindings of quantified variables are taken out of ``mapping`` while their
quantifier is traversed and put back afterwards, then last in its order.

Args:
    formula: the formula.
    mapping: dictionary from variables to terms.

Returns:
    ``formula`` itself for an empty mapping, else the substituted formula.

Raises:
    SortMismatchError: a binding's term does not fit its variable's sort.
)";

// Only the argument order differs from substitute_term: the substitution comes first here.
inline constexpr const char* apply_substitution = R"(apply_substitution(subst, term)
--

Apply a substitution to a term; ``substitute_term`` with the arguments swapped.

Args:
    subst: dictionary from variables to terms.
    term: the term.

Returns:
    The substituted term.

Raises:
    SortMismatchError: a binding's term does not fit its variable's sort.
)";

// Worked case: s2 = {x: f(y)} and s1 = {y: a, z: b} give {x: f(a), y: a, z: b}. With s2 = {x: y}
// and s1 = {y: x}, the binding x: x is dropped, leaving {y: x}.
inline constexpr const char* compose_substitutions = R"(compose_substitutions(s1, s2)
--

Compose two substitutions: apply ``s2`` first, then ``s1``.

Args:
    s1: the substitution applied second.
    s2: the substitution applied first.

Returns:
    A new dictionary: the keys of ``s2`` with ``s1`` applied to their terms,
    then the other keys of ``s1``; bindings that become identities are dropped.

Raises:
    SortMismatchError: a binding of ``s1`` (checked first) or ``s2`` has
        incompatible sorts.
)";

// Worked case: f(x, a) against f(b, y) with no subst gives {x: b, y: a}. In solved form no bound
// variable occurs in any bound term. Unlike the substitution functions, the given dictionary is
// left untouched.
inline constexpr const char* unify_terms = R"(unify_terms(t1, t2, subst=None)
--

Compute a most general unifier of two terms, extending ``subst``.

Robinson's algorithm with occur check and sort checks. ``subst`` is never
changed; the result is a new dictionary holding its keys first, then the new
bindings in the order they were made, in solved form.

Args:
    t1: first term.
    t2: second term.
    subst: a substitution to extend (None for the empty one).

Returns:
    A new dictionary from variables to terms.

Raises:
    UnificationError: the terms do not unify (symbol clash, occur check,
        incompatible structures, applications whose argument counts differ,
        or cyclic variable bindings in ``subst``).
    SortMismatchError: a binding would violate a sort.
)";

// A predicate application against an equation raises UnificationError, not TypeError.
inline constexpr const char* unify_formulas = R"(unify_formulas(f1, f2)
--

Compute a most general unifier of two atomic formulas.

Two predicate applications unify argument by argument; two equations unify
left with left and right with right.

Args:
    f1: first atom.
    f2: second atom.

Returns:
    A new dictionary from variables to terms.

Raises:
    UnificationError: the atoms do not unify (including predicate
        applications whose argument counts differ), or are not both
        predicate applications or both equations.
    SortMismatchError: a binding would violate a sort.
)";

}  // namespace veltrin::subst::docs
