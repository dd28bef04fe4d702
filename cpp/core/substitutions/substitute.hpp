// Sort validation, substitution entry points and composition.
#pragma once

#include "env.hpp"

namespace veltrin::subst {

// Raises SortMismatchError for the first binding whose term's sort does not
// fit its variable.
void validate_mapping_sorts(const Env& env, nb::handle mapping);

// substitute_term / substitute_formula: validate, then substitute.
nb::object substitute(const Env& env, nb::handle node, nb::handle mapping, bool formula);

// A new dict: s2 first, then s1 applied to it, identities dropped.
nb::object compose(const Env& env, nb::handle s1, nb::handle s2);

}  // namespace veltrin::subst
