// veltrin.core.substitutions: module initialisation and argument handling.
#include "docs.hpp"
#include "env.hpp"
#include "substitute.hpp"
#include "transformer.hpp"
#include "unify.hpp"

#include "interop/unification_api.hpp"

namespace veltrin::subst {
namespace {

// ---- SubstitutionTransformer methods -------------------------------------

nb::object py_init(io::Call& call) {
    // The last argument is how many parameters are required, so both self and mapping must be
    // given.
    auto [self, mapping] = call.parse<2>("__init__", {"self", "mapping"}, 2);
    // super().__init__(): the next class after ours in the instance's MRO.
    nb::object next = io::steal(PyObject_CallFunctionObjArgs(
        reinterpret_cast<PyObject*>(&PySuper_Type), state().transformer_class.ptr(), self, nullptr));
    // The base initialiser runs before mapping and scope_bound_vars are set, so anything the base
    // assigns to those names is overwritten by the values set here. The two-argument super is
    // built by hand because a native function has no __class__ cell for the zero-argument form.
    io::attr(next, names.__init__)();
    io::check(PyObject_SetAttr(self, names.mapping, mapping));
    // Each instance gets its own new empty set, so instances never share bound-variable state.
    io::check(PyObject_SetAttr(self, names.scope_bound_vars, io::steal(PySet_New(nullptr)).ptr()));
    return nb::none();
}

// Kind picks the handler at compile time: each registered visit method is its own instance of this
// template.
template <int Kind>
nb::object py_visit(io::Call& call) {
    // Indexed by Kind for kVariable through kEquality (0 to 4). kForall and kExists lie past the
    // end of this array, so the next line names them separately.
    static constexpr const char* fnames[] = {"visit_variable", "visit_constant", "visit_function_app",
                                             "visit_predicate_app", "visit_equality"};
    const char* fname = Kind == kForall ? "visit_forall" : Kind == kExists ? "visit_exists" : fnames[Kind];
    auto [self, node] = call.parse<2>(fname, {"self", "node"}, 2);
    // A constant comes back as the same node object, without taking a snapshot or building a
    // traversal.
    if constexpr (Kind == kConstant) return nb::borrow(node);
    // Kept in a named local because Traversal holds a reference to env beyond this statement. The
    // module functions below can dereference a temporary because it lives until their return
    // expression ends.
    const std::shared_ptr<const Env> snapshot = Env::current();
    const Env& env = *snapshot;
    Traversal traversal(env, self);
    if constexpr (Kind == kVariable) return traversal.visit_variable(node);
    if constexpr (Kind == kFunctionApp) return traversal.visit_application(node, false);
    if constexpr (Kind == kPredicateApp) return traversal.visit_application(node, true);
    if constexpr (Kind == kEquality) return traversal.visit_equality(node);
    // The quantifier constructor comes from the snapshot, so a rebound Forall or Exists global is
    // the one used.
    if constexpr (Kind == kForall) return traversal.visit_quantifier(node, env.Forall);
    // Of the instantiated kinds, only kExists reaches this line.
    return traversal.visit_quantifier(node, env.Exists);
}

nb::object py_handle_quantifier(io::Call& call) {
    // All four parameters are required, including the constructor used to rebuild the quantifier.
    auto [self, var, body, ctor] = call.parse<4>(
        "_handle_quantifier", {"self", "bound_var", "body", "constructor"}, 4);
    const std::shared_ptr<const Env> snapshot = Env::current();
    const Env& env = *snapshot;
    return Traversal(env, self).handle_quantifier(var, body, ctor);
}

nb::object py_generate_fresh_variable(io::Call& call) {
    auto [self, base, forbidden] =
        call.parse<3>("_generate_fresh_variable", {"self", "base_var", "forbidden"}, 3);
    const std::shared_ptr<const Env> snapshot = Env::current();
    const Env& env = *snapshot;
    return Traversal(env, self).generate_fresh_variable(base, forbidden);
}

nb::object py_rename_bound_variable(io::Call& call) {
    auto [self, formula, old_var, new_var] = call.parse<4>(
        "_rename_bound_variable", {"self", "formula", "old_var", "new_var"}, 4);
    const std::shared_ptr<const Env> snapshot = Env::current();
    const Env& env = *snapshot;
    return Traversal(env, self).rename_bound_variable(formula, old_var, new_var);
}

// ---- module functions -----------------------------------------------------

nb::object py_validate_mapping_sorts(io::Call& call) {
    // Nothing is returned: the check either raises or the call returns None.
    auto [mapping] = call.parse<1>("_validate_mapping_sorts", {"mapping"}, 1);
    validate_mapping_sorts(*Env::current(), mapping);
    return nb::none();
}

nb::object py_substitute_term(io::Call& call) {
    auto [term, mapping] = call.parse<2>("substitute_term", {"term", "mapping"}, 2);
    // The final flag tells substitute whether the input is a formula (true) or a term (false).
    return substitute(*Env::current(), term, mapping, false);
}

nb::object py_substitute_formula(io::Call& call) {
    auto [formula, mapping] = call.parse<2>("substitute_formula", {"formula", "mapping"}, 2);
    return substitute(*Env::current(), formula, mapping, true);
}

nb::object py_apply_substitution(io::Call& call) {
    auto [subst, term] = call.parse<2>("apply_substitution", {"subst", "term"}, 2);
    // apply_substitution takes the substitution first and swaps its arguments into substitute's
    // order. Otherwise it gives the same result as substitute_term.
    return substitute(*Env::current(), term, subst, false);
}

nb::object py_compose_substitutions(io::Call& call) {
    auto [s1, s2] = call.parse<2>("compose_substitutions", {"s1", "s2"}, 2);
    return compose(*Env::current(), s1, s2);
}

nb::object py_unify_terms(io::Call& call) {
    // Only two of the three parameters are required. A missing subst arrives null and is passed on
    // as an empty handle.
    auto [t1, t2, subst] = call.parse<3>("unify_terms", {"t1", "t2", "subst"}, 2);
    return unify_terms(*Env::current(), t1, t2, subst ? nb::handle(subst) : nb::handle());
}

nb::object py_unify_formulas(io::Call& call) {
    auto [f1, f2] = call.parse<2>("unify_formulas", {"f1", "f2"}, 2);
    return unify_formulas(*Env::current(), f1, f2);
}

// ---- initialisation ---------------------------------------------------------

using io::type_lookup;

void bind_imports(nb::module_& m) {
    // Each import_from binds the listed names as globals of m, where Env::load later reads them.
    io::import_from(m, "typing", {"Dict", "Set", "Optional", "Union", "Callable", "cast"});
    nb::object ast = io::import_from(
        m, "veltrin.core.ast",
        {"Term", "Variable", "Constant", "FunctionApp", "Formula", "PredicateApp", "Equality",
         "Forall", "Exists", "free_variables", "bound_variables"});
    nb::object sorts = io::import_from(m, "veltrin.core.sorts", {"is_compatible", "sort_of_term"});
    nb::object visitors = io::import_from(m, "veltrin.core.visitors", {"ASTTransformer"});
    io::import_from(m, "veltrin.core.exceptions", {"UnificationError", "SortMismatchError"});

    // The state keeps the package's own classes, taken from the ast module and not from m.
    // Rebinding a module global therefore never changes what the native exact-type checks compare
    // against.
    state().module = nb::borrow(m);
    state().ast_term = ast.attr("Term");
    state().ast_variable = ast.attr("Variable");
    state().ast_constant = ast.attr("Constant");
    state().ast_function_app = ast.attr("FunctionApp");
    state().ast_predicate_app = ast.attr("PredicateApp");
    state().ast_equality = ast.attr("Equality");
    state().ast_forall = ast.attr("Forall");
    state().ast_exists = ast.attr("Exists");
    state().ast_not = ast.attr("Not");
    state().ast_and = ast.attr("And");
    state().ast_or = ast.attr("Or");
    state().ast_implies = ast.attr("Implies");
    state().ast_iff = ast.attr("Iff");
    state().standin_free_variables = m.attr("free_variables");
    state().standin_bound_variables = m.attr("bound_variables");
    state().standin_is_compatible = m.attr("is_compatible");
    state().standin_sort_of_term = m.attr("sort_of_term");

    // The traversal base: its dispatch rule and its own handlers.
    state().base_class = m.attr("ASTTransformer");
    state().base_visit = io::borrow(type_lookup(state().base_class, names.visit));
    state().base_init = io::borrow(type_lookup(state().base_class, names.__init__));
    // The order must match HandlerKind, because the index k is the kind stored with each class and
    // name.
    PyObject* handler_names[kHandlerKinds] = {
        names.visit_variable, names.visit_constant, names.visit_function_app,
        names.visit_predicate_app, names.visit_equality, names.visit_not, names.visit_and,
        names.visit_or, names.visit_implies, names.visit_iff, names.visit_forall, names.visit_exists};
    nb::object classes[kHandlerKinds] = {
        state().ast_variable, state().ast_constant, state().ast_function_app, state().ast_predicate_app,
        state().ast_equality, state().ast_not, state().ast_and, state().ast_or, state().ast_implies,
        state().ast_iff, state().ast_forall, state().ast_exists};
    for (int k = 0; k < kHandlerKinds; ++k) {
        state().handler_names[k] = nb::borrow(handler_names[k]);
        PyObject* base_handler = type_lookup(state().base_class, handler_names[k]);
        // A handler the base class lacks is stored as None.
        state().base_handlers[k] = base_handler ? nb::borrow(base_handler) : nb::none();
        // The default dispatch table maps one class to each kind, in enum order.
        state().handler_classes.emplace_back(classes[k], k);
    }
    // The base dispatches by its own table when it has one.
    nb::object table = io::optional_attr(visitors, nb::str("_HANDLERS").ptr());
    // A dict _HANDLERS in the visitors module replaces the default table. An entry whose value
    // equals one of the twelve handler names maps its class key to that kind, for example a Not
    // key with "visit_not" gives (Not, kNot). Entries naming any other method are dropped.
    if (PyDict_Check(table.ptr())) {
        state().handler_classes.clear();
        PyObject *cls, *name;
        Py_ssize_t pos = 0;
        while (PyDict_Next(table.ptr(), &pos, &cls, &name)) {
            for (int k = 0; k < kHandlerKinds; ++k)
                if (PyUnicode_Compare(name, handler_names[k]) == 0)
                    state().handler_classes.emplace_back(nb::borrow(cls), k);
        }
    }
    (void)sorts;
}

void define_transformer(nb::module_& m) {
    io::ClassBody body(m, "SubstitutionTransformer", docs::transformer_class);
    body.method("__init__", docs::init, io::wrap<py_init>)
        .method("visit_variable", docs::visit_variable, io::wrap<py_visit<kVariable>>)
        .method("visit_constant", docs::visit_constant, io::wrap<py_visit<kConstant>>)
        .method("visit_function_app", docs::visit_function_app, io::wrap<py_visit<kFunctionApp>>)
        .method("visit_predicate_app", docs::visit_predicate_app, io::wrap<py_visit<kPredicateApp>>)
        .method("visit_equality", docs::visit_equality, io::wrap<py_visit<kEquality>>)
        .method("visit_forall", docs::visit_forall, io::wrap<py_visit<kForall>>)
        .method("visit_exists", docs::visit_exists, io::wrap<py_visit<kExists>>)
        .method("_handle_quantifier", docs::handle_quantifier, io::wrap<py_handle_quantifier>)
        .method("_generate_fresh_variable", docs::generate_fresh_variable,
                io::wrap<py_generate_fresh_variable>)
        .method("_rename_bound_variable", docs::rename_bound_variable,
                io::wrap<py_rename_bound_variable>);
    // The new class has the traversal base as its only base.
    nb::object cls = io::make_class(body, nb::make_tuple(state().base_class));
    m.attr("SubstitutionTransformer") = cls;
    state().transformer_class = cls;
    // Only the seven kinds this class defines get an own method. The other five slots stay empty
    // objects.
    for (int k : {kVariable, kConstant, kFunctionApp, kPredicateApp, kEquality, kForall, kExists})
        state().own_methods[k] = io::borrow(type_lookup(cls, state().handler_names[k].ptr()));
    state().own_handle_quantifier = io::borrow(type_lookup(cls, names._handle_quantifier));
    state().own_generate_fresh = io::borrow(type_lookup(cls, names._generate_fresh_variable));
    state().own_rename_bound = io::borrow(type_lookup(cls, names._rename_bound_variable));
    state().own_init = io::borrow(type_lookup(cls, names.__init__));
}

void define_functions(nb::module_& m) {
    io::add_function(m, "_validate_mapping_sorts", docs::validate_mapping_sorts,
                     io::wrap<py_validate_mapping_sorts>);
    io::add_function(m, "substitute_term", docs::substitute_term, io::wrap<py_substitute_term>);
    io::add_function(m, "substitute_formula", docs::substitute_formula, io::wrap<py_substitute_formula>);
    io::add_function(m, "apply_substitution", docs::apply_substitution, io::wrap<py_apply_substitution>);
    io::add_function(m, "compose_substitutions", docs::compose_substitutions,
                     io::wrap<py_compose_substitutions>);
    io::add_function(m, "unify_terms", docs::unify_terms, io::wrap<py_unify_terms>);
    io::add_function(m, "unify_formulas", docs::unify_formulas, io::wrap<py_unify_formulas>);
}

// ---- what the other modules may ask -----------------------------------------

bool unification_runs_privately() {
    try {
        const std::shared_ptr<const Env> snapshot = Env::current();
        using io::nodes::Role;
        // True only when the snapshot is private and the Variable, Constant and FunctionApp roles
        // are all handled natively. If any check fails, the answer is false.
        return is_private(*snapshot) && io::nodes::handled_natively(Role::Variable) &&
               io::nodes::handled_natively(Role::Constant) && io::nodes::handled_natively(Role::FunctionApp);
    } catch (nb::python_error&) {
        return false;  // the error is dropped with the exception
    }
}

void publish_api(nb::module_& m) {
    // Static, so the pointer stored in the capsule stays valid for the whole process. The capsule
    // gets no destructor because it does not own the struct.
    static const io::UnificationApi api{io::kUnificationApiVersion, &unification_runs_privately};
    nb::object capsule =
        io::steal(PyCapsule_New(const_cast<io::UnificationApi*>(&api), io::kUnificationApiCapsule, nullptr));
    m.attr("__unification_api__") = capsule;
}

}  // namespace
}  // namespace veltrin::subst

// Order matters: names are interned before bind_imports looks up handlers by them. The base class
// and handler names must be bound before define_transformer reads them.
VELTRIN_MODULE(substitutions, m) {
    using namespace veltrin::subst;
    names.init();
    m.doc() = "Capture-avoiding substitution, composition and first-order unification.";
    bind_imports(m);
    state().kw_variable = io::kwnames({"id", "sort", "kind"});
    state().kw_function_app = io::kwnames({"func", "arity", "args", "return_sort"});
    state().kw_predicate_app = io::kwnames({"pred", "arity", "args"});
    state().kw_equality = io::kwnames({"left", "right"});
    state().kw_sort_error = io::kwnames({"expected_sort", "actual_sort"});
    state().kw_fresh = io::kwnames({"base_var", "forbidden"});
    // Matches Python's assert statement: assert_instance checks only when the interpreter was not
    // started with -O.
    state().assertions =
        nb::cast<int>(nb::module_::import_("sys").attr("flags").attr("optimize")) == 0;
    define_transformer(m);
    define_functions(m);
    publish_api(m);
    // Called last, so the attributes assigned to m during initialisation do not count as namespace
    // changes. The first Env::current then loads a snapshot.
    Env::watch_namespace();
}
