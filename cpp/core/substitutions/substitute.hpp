// Sort validation, substitution entry points and composition.
#pragma once

#include "env.hpp"

namespace veltrin::subst {

// Raises SortMismatchError for the first binding whose term's sort does not
// fit its variable. Returns true when every binding is plain: a variable of
// the package bound to a term of the package carrying the very same sort
// object, with the stand-in's sort functions bound, so that checking it again
// would call nothing and pass.
bool validate_mapping_sorts(const Env& env, nb::handle mapping);

// Whether binding `var` to `term` is plain in the above sense.
[[gnu::always_inline]] inline bool plain_binding(const Env& env, nb::handle var, nb::handle term) {
    if (!env.native_sorts()) return false;
    PyObject* var_sort = io::nodes::slot(var, io::nodes::Role::Variable, io::nodes::VariableField::sort);
    return var_sort && var_sort == known_sort(term);
}

// Nothing outside the package takes part in substituting terms: the node
// classes, sort functions, free-variable walk and traversal are all its own.
bool is_private(const Env& env);

// substitute_term / substitute_formula: validate, then substitute.
nb::object substitute(const Env& env, nb::handle node, nb::handle mapping, bool formula);

// A new dict: s2 first, then s1 applied to it, identities dropped.
nb::object compose(const Env& env, nb::handle s1, nb::handle s2);

}  // namespace veltrin::subst
