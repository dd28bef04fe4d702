// The second-order instantiation rule.
//
// A predicate-quantified axiom `forall P. body` is matched against a goal and
// its instance is turned into clauses. With `conc` the right side of `body`
// when `body` is an implication (else `body` itself), three ways are tried in
// order, and the first that matches gives the result:
//   A. both `conc` and the goal are universally quantified: their bodies are
//      matched (the conclusion's variable counted as bound), and P becomes the
//      matched template abstracted over the conclusion's variable;
//   B. `conc` is matched against the whole goal, and P becomes the matcher's
//      value as it stands;
//   C. the goal is universally quantified: its induction instance.
// The instance is clausified with the caller's `signature`. The second-order
// modules and the clausifier are imported anew on every call; nothing they
// raise is caught.
#include "rules.hpp"

namespace veltrin::rules {

namespace {

struct SecondOrder {
    nb::object forall_pred;
    nb::object ho_pattern_unify;
    nb::object substitute_predicate;
    nb::object instantiate_induction;
    nb::object to_cnf;

    // `from ... import ...` of the four modules, in order, into a scratch
    // namespace; only this call sees the names.
    static SecondOrder import_all() {
        nb::object scope = nb::module_::import_("types").attr("SimpleNamespace")();
        io::import_from(scope, "veltrin.sol.ast_ext", {"ForallPred", "ExistsPred", "PredicateVariable"});
        io::import_from(scope, "veltrin.sol.substitutions_ext", {"ho_pattern_unify", "substitute_predicate"});
        io::import_from(scope, "veltrin.sol.kb_ext", {"instantiate_induction"});
        io::import_from(scope, "veltrin.prover.clausifier", {"to_cnf"});
        auto get = [&](const char* name) { return io::attr(scope, nb::str(name).ptr()); };
        return {get("ForallPred"), get("ho_pattern_unify"), get("substitute_predicate"),
                get("instantiate_induction"), get("to_cnf")};
    }
};

// True when the matcher's result is a match that binds `p_var`.
bool binds(nb::handle subst, nb::handle p_var) {
    return io::truthy(subst) && io::check(PySequence_Contains(subst.ptr(), p_var.ptr())) == 1;
}

// Appends the clauses of `formula` to `clauses`.
void append_clauses(const SecondOrder& sol, nb::handle formula, nb::handle signature,
                    nb::list& clauses) {
    nb::object produced =
        io::call_kw(sol.to_cnf, {formula, signature}, state().kw_signature.ptr());
    for (const nb::object& clause : items_of(produced)) clauses.append(clause);
}

// substitute_predicate(body, {p_var: value}).
nb::object instantiate(const SecondOrder& sol, nb::handle body, nb::handle p_var, nb::handle value) {
    nb::dict mapping;
    io::check(PyDict_SetItem(mapping.ptr(), p_var.ptr(), value.ptr()));
    return io::call(sol.substitute_predicate, {body, mapping});
}

// Path A: match the quantified conclusion's body against the goal's body.
bool quantified_match(const SecondOrder& sol, nb::handle p_var, nb::handle body, nb::handle conc,
                      nb::handle goal, nb::handle signature, nb::list& clauses) {
    nb::object conc_variable = io::attr(conc, names().variable);
    nb::object bound = io::steal(PySet_New(nullptr));
    io::check(PySet_Add(bound.ptr(), conc_variable.ptr()));
    nb::object conc_body = io::attr(conc, names().body);
    nb::object goal_body = io::attr(goal, names().body);
    nb::object subst = io::call_kw(sol.ho_pattern_unify, {conc_body, goal_body, bound}, state().kw_bound_vars.ptr());
    if (!binds(subst, p_var)) return false;
    nb::object param_var = io::attr(conc, names().variable);
    nb::object value = io::steal(PyObject_GetItem(subst.ptr(), p_var.ptr()));
    nb::object template_ = PyTuple_Check(value.ptr())
                               ? io::steal(PySequence_GetItem(value.ptr(), 1))
                               : value;
    nb::object pair = nb::make_tuple(nb::make_tuple(param_var), template_);
    append_clauses(sol, instantiate(sol, body, p_var, pair), signature, clauses);
    return true;
}

// Path B: match the conclusion against the whole goal.
bool direct_match(const SecondOrder& sol, nb::handle p_var, nb::handle body, nb::handle conc,
                  nb::handle goal, nb::handle signature, nb::list& clauses) {
    nb::object subst = io::call(sol.ho_pattern_unify, {conc, goal});
    if (!binds(subst, p_var)) return false;
    nb::object value = io::steal(PyObject_GetItem(subst.ptr(), p_var.ptr()));
    append_clauses(sol, instantiate(sol, body, p_var, value), signature, clauses);
    return true;
}

}  // namespace

nb::object match_and_instantiate(nb::handle, nb::handle sol_axiom, nb::handle target_goal,
                                 nb::handle signature) {
    SecondOrder sol = SecondOrder::import_all();
    nb::list clauses;
    nb::object forall = global(names().Forall);

    if (io::is_instance(sol_axiom, sol.forall_pred)) {
        nb::object p_var = io::attr(sol_axiom, names().variable);
        nb::object body = io::attr(sol_axiom, names().body);
        nb::object implies = global(names().Implies);
        nb::object conc = io::is_instance(body, implies) ? io::attr(body, names().right) : body;
        if (io::is_instance(conc, forall) && io::is_instance(target_goal, forall) &&
            quantified_match(sol, p_var, body, conc, target_goal, signature, clauses))
            return clauses;
        if (direct_match(sol, p_var, body, conc, target_goal, signature, clauses))
            return clauses;
    }
    if (io::is_instance(target_goal, forall)) {
        nb::object goal_body = io::attr(target_goal, names().body);
        nb::object goal_variable = io::attr(target_goal, names().variable);
        nb::object instance =
            io::call(sol.instantiate_induction, {goal_body, goal_variable});
        append_clauses(sol, instance, signature, clauses);
    }
    return clauses;
}

}  // namespace veltrin::rules
