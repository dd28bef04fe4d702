#include "transformer.hpp"

#include <optional>

#include "mapping.hpp"

namespace veltrin::subst {

namespace {

using io::type_lookup;
namespace nodes = io::nodes;
using nodes::Role;

// The node class a connective's dispatch kind rebuilds.
Role connective_role(int kind) {
    switch (kind) {
        case kNot: return Role::Not;
        case kAnd: return Role::And;
        case kOr: return Role::Or;
        case kImplies: return Role::Implies;
        default: return Role::Iff;
    }
}

// Recursion levels that putting a binding back into the caller's mapping may
// use (hashing the key, a mapping's own __setitem__), with a wide margin.
constexpr int kRestoreLevels = 50;

// Runs `step`; a Python error it raises is kept in `failure` if that holds
// none yet, so that the steps after it still run.
template <class Step>
void run_keeping_first_error(Step&& step, std::optional<nb::python_error>& failure) {
    try {
        step();
    } catch (nb::python_error& error) {
        if (!failure) failure.emplace(error);
    }
}

bool is_connective(int kind) { return kind >= kNot && kind <= kIff; }
bool is_own_kind(int kind) { return !is_connective(kind); }

// Is `cls`'s attribute for dispatch kind `kind` still ours (or the base's)?
bool handler_is_native(nb::handle cls, int kind) {
    PyObject* found = type_lookup(cls, state().handler_names[kind].ptr());
    nb::handle expected = is_own_kind(kind) ? state().own_methods[kind] : state().base_handlers[kind];
    return found == expected.ptr();
}

}  // namespace

int dispatch_kind(nb::handle node) { return dispatch_kind_of(Py_TYPE(node.ptr())); }

int dispatch_kind_of(PyTypeObject* node_type) {
    nb::handle type = reinterpret_cast<PyObject*>(node_type);
    for (auto& [cached, kind] : state().kind_cache)
        if (cached.ptr() == type.ptr()) return kind;
    int kind = -1;
    PyObject* mro = node_type->tp_mro;  // borrowed tuple
    for (Py_ssize_t i = 0; mro && i < PyTuple_GET_SIZE(mro) && kind < 0; ++i) {
        PyObject* cls = PyTuple_GET_ITEM(mro, i);
        for (auto& [handled, k] : state().handler_classes)
            if (handled.ptr() == cls) { kind = k; break; }
    }
    if (state().kind_cache.size() < 256) state().kind_cache.emplace_back(nb::borrow(type), kind);
    return kind;
}

Traversal::Traversal(const Env& env) : env_(env) {}

// Whether exact variables, constants and function applications may be
// handled without the per-node dispatch: the traversal visits natively and
// dispatches their classes to our handlers.
void Traversal::settle_leaf_visits() {
    auto handled = [&](Role role, int kind) {
        PyObject* cls = nodes::class_of(role);
        return native_visit_ && native_handler_[kind] && cls &&
               dispatch_kind_of(reinterpret_cast<PyTypeObject*>(cls)) == kind;
    };
    variable_leaf_ = handled(Role::Variable, kVariable);
    constant_leaf_ = handled(Role::Constant, kConstant);
    application_direct_ = handled(Role::FunctionApp, kFunctionApp);
}

Traversal::Traversal(const Env& env, nb::handle self) : env_(env), self_(self) {
    const State& st = state();
    nb::handle cls = reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()));
    native_visit_ = io::is_own_method(self, names.visit, st.base_visit);
    for (int k = 0; k < kHandlerKinds; ++k) native_handler_[k] = handler_is_native(cls, k);
    native_handle_quantifier_ = io::is_own_method(self, names._handle_quantifier, st.own_handle_quantifier);
    native_fresh_ = io::is_own_method(self, names._generate_fresh_variable, st.own_generate_fresh);
    native_rename_ = io::is_own_method(self, names._rename_bound_variable, st.own_rename_bound);
    settle_leaf_visits();
}

// The version tag of the bound transformer class (0 when it is not a class
// or has no valid tag): while it stays the same, so do its attributes and
// those of its bases.
static unsigned int transformer_tag(const Env& env) {
    PyObject* cls = env.SubstitutionTransformer.ptr();
    return PyType_Check(cls) ? io::valid_version_tag(reinterpret_cast<PyTypeObject*>(cls)) : 0;
}

bool Traversal::can_detach(const Env& env) {
    unsigned int tag = transformer_tag(env);
    if (env.detachable < 0 || tag == 0 || tag != env.detachable_tag) {
        env.detachable = compute_can_detach(env) ? 1 : 0;
        env.detachable_tag = transformer_tag(env);  // the lookups gave the class a tag
    }
    return env.detachable == 1;
}

bool Traversal::compute_can_detach(const Env& env) {
    nb::handle cls = env.SubstitutionTransformer;
    if (!cls.is(state().transformer_class)) return false;
    if (type_lookup(cls, names.visit) != state().base_visit.ptr()) return false;
    for (int k = 0; k < kHandlerKinds; ++k)
        if (!handler_is_native(cls, k)) return false;
    return type_lookup(cls, names._handle_quantifier) == state().own_handle_quantifier.ptr() &&
           type_lookup(cls, names._generate_fresh_variable) == state().own_generate_fresh.ptr() &&
           type_lookup(cls, names._rename_bound_variable) == state().own_rename_bound.ptr() &&
           type_lookup(cls, names.__init__) == state().own_init.ptr() &&
           type_lookup(state().base_class, names.__init__) == state().base_init.ptr();
}

Traversal Traversal::detached(const Env& env, nb::handle mapping) {
    Traversal t(env);
    t.mapping_ = nb::borrow(mapping);
    for (bool& native : t.native_handler_) native = true;
    t.settle_leaf_visits();
    return t;
}

nb::object Traversal::mapping() {
    return self_.is_valid() ? io::attr(self_, names.mapping) : mapping_;
}

nb::object Traversal::scope() {
    if (self_.is_valid()) return io::attr(self_, names.scope_bound_vars);
    if (!scope_.is_valid()) scope_ = io::steal(PySet_New(nullptr));
    return scope_;
}

nb::object Traversal::call_method(PyObject* name, std::initializer_list<nb::handle> args) {
    return io::call(io::attr(self_, name), args);
}

nb::object Traversal::visit(nb::handle node) {
    io::RecursionGuard guard(stack_limit_, " while substituting");
    tick();
    if (application_direct_ && nodes::is_exact(node, Role::FunctionApp)) return visit_application(node, false);
    if (!native_visit_) return call_method(names.visit, {node});
    int kind = dispatch_kind(node);
    if (kind < 0) {
        nb::object type_name = io::attr(reinterpret_cast<PyObject*>(Py_TYPE(node.ptr())), names.__name__);
        PyErr_Format(PyExc_TypeError, "cannot visit %S", type_name.ptr());
        throw nb::python_error();
    }
    if (!native_handler_[kind]) return call_method(state().handler_names[kind].ptr(), {node});
    return dispatch(kind, node);
}

nb::object Traversal::dispatch(int kind, nb::handle node) {
    nb::handle node_type = reinterpret_cast<PyObject*>(Py_TYPE(node.ptr()));
    switch (kind) {
        case kVariable: return visit_variable(node);
        case kConstant: return nb::borrow(node);
        case kFunctionApp: return visit_application(node, false);
        case kPredicateApp: return visit_application(node, true);
        case kEquality: return visit_equality(node);
        case kForall: return visit_quantifier(node, env_.Forall);
        case kExists: return visit_quantifier(node, env_.Exists);
        case kNot: {
            // The base rebuilds a connective with the node's own class.
            nb::object operand = visit(nodes::field(node, Role::Not, nodes::NotField::operand));
            return nodes::make_with(node_type, Role::Not, {operand}, true);
        }
        default: {
            Role role = connective_role(kind);
            nb::object left = visit(nodes::field(node, role, nodes::BinaryField::left));
            nb::object right = visit(nodes::field(node, role, nodes::BinaryField::right));
            return nodes::make_with(node_type, role, {left, right}, true);
        }
    }
}

nb::object Traversal::visit_variable(nb::handle node) {
    nb::object value = self_.is_valid() ? map_get(mapping(), node) : map_get(mapping_, node);
    return value.is_valid() ? value : nb::borrow(node);
}

nb::object Traversal::visit_application(nb::handle node, bool predicate) {
    // A snapshot: visiting an argument runs Python code, which may change a
    // caller's argument list.
    const Role role = predicate ? Role::PredicateApp : Role::FunctionApp;
    nb::object args = args_tuple(node, role);
    Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
    nb::object new_args = io::steal(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::handle arg = PyTuple_GET_ITEM(args.ptr(), i);
        nb::object visited = visit_leaf(arg);
        if (!visited.is_valid()) visited = visit(arg);
        PyTuple_SET_ITEM(new_args.ptr(), i, visited.release().ptr());
    }
    if (predicate) {
        using F = nodes::PredicateAppField;
        return nodes::make_with(env_.PredicateApp, role,
                                {nodes::field(node, role, F::pred), nodes::field(node, role, F::arity), new_args});
    }
    using F = nodes::FunctionAppField;
    return nodes::make_with(env_.FunctionApp, role,
                            {nodes::field(node, role, F::func), nodes::field(node, role, F::arity), new_args,
                             nodes::field(node, role, F::return_sort)});
}

nb::object Traversal::visit_equality(nb::handle node) {
    nb::object new_left = visit(nodes::field(node, Role::Equality, nodes::BinaryField::left));
    nb::object new_right = visit(nodes::field(node, Role::Equality, nodes::BinaryField::right));
    assert_instance(new_left, env_.Term);
    assert_instance(new_right, env_.Term);
    return nodes::make_with(env_.Equality, Role::Equality, {new_left, new_right});
}

nb::object Traversal::visit_quantifier(nb::handle node, nb::handle constructor) {
    nb::object variable = io::attr(node, names.variable);
    nb::object body = io::attr(node, names.body);
    if (!native_handle_quantifier_)
        return call_method(names._handle_quantifier, {variable, body, constructor});
    return handle_quantifier(variable, body, constructor);
}

nb::object Traversal::call_fresh(nb::handle base_var, nb::handle forbidden) {
    if (native_fresh_) return generate_fresh_variable(base_var, forbidden);
    nb::object method = io::attr(self_, names._generate_fresh_variable);
    return io::call_kw(method, {base_var, forbidden}, state().kw_fresh.ptr());
}

// Steps 1, 8 and 10 of a quantifier as one scope. The constructor takes the
// quantifier's variable's binding out of the caller's mapping; `enter` puts the
// target variable into scope_bound_vars. `leave` and `put_binding_back` undo
// those on the normal exit, each once; `unwind` undoes both on an error exit
// (a step that failed on the normal path is tried once more), and the
// destructor undoes whatever is still to undo on any exit that neither saw, so
// the caller's mapping is restored whatever leaves the scope.
class Traversal::ShadowScope {
public:
    ShadowScope(Traversal& traversal, nb::handle bound_var)
        : traversal_(traversal), bound_var_(bound_var) {
        old_value_ = map_pop(traversal.mapping(), bound_var);
        binding_out_ = old_value_.is_valid();
    }
    ShadowScope(const ShadowScope&) = delete;
    ShadowScope& operator=(const ShadowScope&) = delete;

    ~ShadowScope() {
        if (!in_scope_ && !binding_out_) return;
        // Only a C++ error that is not a Python one gets here: it stays the
        // error in flight, so a failure of the undo itself is reported as
        // unraisable.
        try {
            if (std::optional<nb::python_error> failure = undo()) failure->discard_as_unraisable(bound_var_);
        } catch (...) {
            // Nothing may leave a destructor; the error in flight goes on.
        }
    }

    void enter(nb::object scope_set, nb::object target_var) {
        scope_set_ = std::move(scope_set);
        target_var_ = std::move(target_var);
        bool present = io::check(PySequence_Contains(scope_set_.ptr(), target_var_.ptr())) == 1;
        if (PySet_Check(scope_set_.ptr())) io::check(PySet_Add(scope_set_.ptr(), target_var_.ptr()));
        else io::attr(scope_set_, names.add)(target_var_);
        in_scope_ = !present;
    }

    void leave() {
        if (!in_scope_) return;
        if (PySet_Check(scope_set_.ptr())) io::check(PySet_Discard(scope_set_.ptr(), target_var_.ptr()));
        else io::attr(scope_set_, names.discard)(target_var_);
        in_scope_ = false;
    }

    void put_binding_back() {
        if (!binding_out_) return;
        map_set(traversal_.mapping(), bound_var_, old_value_);
        binding_out_ = false;
    }

    // Both undo steps, even if the first fails. An error of their own
    // replaces the one in flight, which becomes its __context__, as with an
    // error raised in a `finally` block.
    void unwind(const nb::python_error& in_flight) {
        std::optional<nb::python_error> failure = undo();
        if (!failure) return;
        if (!failure->value().is(in_flight.value()))
            PyException_SetContext(failure->value().ptr(), in_flight.value().inc_ref().ptr());
        failure->restore();
        throw nb::python_error();
    }

private:
    // Runs both undo steps once, keeping the first Python error they raise.
    std::optional<nb::python_error> undo() {
        std::optional<nb::python_error> failure;
        run_keeping_first_error([&] { leave(); }, failure);
        run_keeping_first_error([&] { put_binding_back(); }, failure);
        in_scope_ = binding_out_ = false;
        return failure;
    }

    Traversal& traversal_;
    nb::handle bound_var_;
    nb::object old_value_, scope_set_, target_var_;
    bool binding_out_ = false, in_scope_ = false;
};

nb::object Traversal::handle_quantifier(nb::handle bound_var, nb::handle body_in,
                                        nb::handle constructor) {
    // The binding taken out below is put back at this same depth, also while
    // a RecursionError from deeper levels unwinds; make sure now, before the
    // mapping is touched, that there will be room for that.
    io::ensure_recursion_headroom(kRestoreLevels, " while substituting");
    // 1. The quantifier shadows its variable: take its binding out.
    ShadowScope shadow(*this, bound_var);
    nb::object body = nb::borrow(body_in);
    nb::object target_var, res_body;
    try {
        // 2-4. Free variables of the body and of the replacements that reach it.
        nb::object body_free_vars = free_variables(env_, body);
        nb::object replacement_free_vars = io::steal(PySet_New(nullptr));
        {
            nb::object current = mapping();
            nb::object iterator = io::steal(PyObject_GetIter(body_free_vars.ptr()));
            while (PyObject* raw = PyIter_Next(iterator.ptr())) {
                nb::object v = nb::steal(raw);
                tick();
                nb::object replacement = map_get(current, v);
                if (!replacement.is_valid()) continue;
                nb::object vars = free_variables(env_, replacement);
                replacement_free_vars = io::steal(
                    PyNumber_InPlaceOr(replacement_free_vars.ptr(), vars.ptr()));
            }
            if (PyErr_Occurred()) throw nb::python_error();
        }
        // 5. Rename the bound variable if a replacement would be captured.
        if (io::check(PySet_Contains(replacement_free_vars.ptr(), bound_var.ptr()))) {
            nb::object forbidden = io::steal(PyNumber_Or(body_free_vars.ptr(), replacement_free_vars.ptr()));
            forbidden = io::steal(PyNumber_Or(forbidden.ptr(), bound_variables(env_, body).ptr()));
            forbidden = io::steal(PyNumber_Or(forbidden.ptr(), scope().ptr()));
            nb::object fresh_var = call_fresh(bound_var, forbidden);
            body = native_rename_ ? rename_bound_variable(body, bound_var, fresh_var)
                                  : call_method(names._rename_bound_variable, {body, bound_var, fresh_var});
            target_var = fresh_var;
        } else {
            target_var = nb::borrow(bound_var);
        }
        // 6-8. Traverse the body with the target variable in scope.
        shadow.enter(scope(), target_var);
        res_body = visit(body);
        shadow.leave();
        // 9-10.
        assert_instance(res_body, env_.Formula);
        shadow.put_binding_back();
    } catch (nb::python_error& error) {
        shadow.unwind(error);
        throw;
    }
    // 11.
    Role role = constructor.is(nodes::class_of(Role::Exists)) ? Role::Exists : Role::Forall;
    return nodes::make_with(constructor, role, {target_var, res_body}, true);
}

nb::object Traversal::generate_fresh_variable(nb::handle base_var, nb::handle forbidden) {
    nb::object forbidden_ids = io::steal(PySet_New(nullptr));
    nb::object iterator = io::steal(PyObject_GetIter(forbidden.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        nb::object member = nb::steal(raw);
        tick();
        io::check(PySet_Add(forbidden_ids.ptr(), io::attr(member, names.id).ptr()));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    nb::object new_id = io::attr(base_var, names.id);
    nb::object one = io::steal(PyLong_FromLong(1));
    while (io::check(PySet_Contains(forbidden_ids.ptr(), new_id.ptr()))) {
        tick();
        new_id = io::steal(PyNumber_Add(new_id.ptr(), one.ptr()));
    }
    return nodes::make_with(env_.Variable, Role::Variable,
                            {new_id, io::attr(base_var, names.sort), io::attr(base_var, names.kind)});
}

nb::object Traversal::rename_bound_variable(nb::handle formula, nb::handle old_var,
                                            nb::handle new_var) {
    nb::object one_entry = io::steal(PyDict_New());
    io::check(PyDict_SetItem(one_entry.ptr(), old_var.ptr(), new_var.ptr()));
    nb::object result;
    if (can_detach(env_)) {
        result = detached(env_, one_entry).visit(formula);
    } else {
        nb::object renamer = env_.SubstitutionTransformer(one_entry);
        result = Traversal(env_, renamer).visit(formula);
    }
    assert_instance(result, env_.Formula);
    return result;
}

nb::object run_substitution(const Env& env, nb::handle node, nb::handle mapping, bool formula) {
    if (!io::truthy(mapping)) return nb::borrow(node);
    nb::object result;
    if (Traversal::can_detach(env)) {
        result = Traversal::detached(env, mapping).visit(node);
    } else {
        nb::object transformer = env.SubstitutionTransformer(mapping);
        result = Traversal(env, transformer).visit(node);
    }
    assert_instance(result, formula ? env.Formula : env.Term);
    return result;
}

}  // namespace veltrin::subst
