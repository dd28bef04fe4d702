// Robinson unification of first-order terms and of atomic formulas.
#pragma once

#include "env.hpp"

namespace veltrin::subst {

// A new dict: a most general unifier of t1 and t2 extending `subst` (which may
// be an invalid handle or None for the empty substitution). When there is
// none, an invalid object with the UnificationError (or SortMismatchError)
// set, not thrown: failing is an ordinary answer.
nb::object unify_terms(const Env& env, nb::handle t1, nb::handle t2, nb::handle subst);

// A new dict: a most general unifier of two atoms; an invalid object with the
// error set when there is none.
nb::object unify_formulas(const Env& env, nb::handle f1, nb::handle f2);

}  // namespace veltrin::subst
