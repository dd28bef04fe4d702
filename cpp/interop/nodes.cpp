// The registry of node and clause classes, the API of nodes.hpp and the
// registration that veltrin.core._nodes performs.
#include "interop/nodes.hpp"

#include <array>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "interop/classes.hpp"
#include "interop/functions.hpp"
#include "interop/nodes_internal.hpp"
#include "interop/refs.hpp"

namespace veltrin::interop::nodes {

using namespace detail;

namespace {

// Mixed into layout_stamp, so a registry published by a build with a different layout version is
// treated as absent rather than read.
constexpr std::uint32_t kLayoutVersion = 2;
// Publishing (registry_capsule) and reading (find_published) must use this same name, because
// PyCapsule_GetPointer fails when the capsule's name differs.
constexpr const char* kCapsuleName = "veltrin.core._nodes._registry";

// The field names of each role, in declaration order.
constexpr std::array<std::array<const char*, 4>, kRoles> kFieldNames{{
    {"id", "sort", "kind"},
    {"name", "sort"},
    {"func", "arity", "args", "return_sort"},
    {"pred", "arity", "args"},
    {"left", "right"},
    {"operand"},
    {"left", "right"},
    {"left", "right"},
    {"left", "right"},
    {"left", "right"},
    {"variable", "body"},
    {"variable", "body"},
    {"atom", "positive"},
    {"literals"},
}};

// Role names in Role order. register_roles looks up the classes in its dict by these keys for
// every role up to Exists; Literal and Clause get their roles in install_clauses instead.
constexpr std::array<const char*, kRoles> kRoleNames{
    "Variable", "Constant", "FunctionApp", "PredicateApp", "Equality", "Not", "And",
    "Or",       "Implies",  "Iff",         "Forall",       "Exists",   "Literal", "Clause"};

// Rows shorter than four are padded with nullptr by aggregate initialisation, so counting the
// non-null names gives the field count: 1 for Not, 3 for Variable, 4 for FunctionApp.
int field_count(Role role) {
    int n = 0;
    for (const char* name : kFieldNames[static_cast<std::size_t>(role)])
        if (name) ++n;
    return n;
}

// Throws nb::python_error when interning fails, leaving the interpreter's error set.
PyObject* intern(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (!name) throw nb::python_error();
    return name;  // kept for the life of the process
}

// Interned field names and keyword-name tuples of each role, for this module.
struct RoleNames {
    // The slots past a role's field count stay nullptr.
    PyObject* fields[kRoles][4] = {};
    PyObject* kwnames[kRoles] = {};
};

// Built on the first call and never freed. Each kwnames tuple holds its own references to the same
// interned strings as `fields`, so make_with can pass it directly as the keyword names of a
// vectorcall.
const RoleNames& role_names() {
    static const RoleNames* const table = [] {
        auto* t = new RoleNames();
        for (int role = 0; role < kRoles; ++role) {
            int n = field_count(static_cast<Role>(role));
            // PyTuple_New leaves the items NULL until the loop below fills them; release hands the
            // tuple's only reference to the table.
            t->kwnames[role] = steal(PyTuple_New(n)).release().ptr();
            for (int i = 0; i < n; ++i) {
                t->fields[role][i] = intern(kFieldNames[static_cast<std::size_t>(role)][static_cast<std::size_t>(i)]);
                // PyTuple_SET_ITEM steals a reference, hence Py_NewRef, so that `fields` keeps a
                // reference of its own.
                PyTuple_SET_ITEM(t->kwnames[role], i, Py_NewRef(t->fields[role][i]));
            }
        }
        return t;
    }();
    return *table;
}

// The registry in use: either found published by another module, or created here once registration
// starts. g_searched limits the search to one attempt, so a registry published after a failed
// search is not seen through registry().
Registry* g_registry = nullptr;
bool g_searched = false;

// The registry published by veltrin.core._nodes, after veltrin.core.ast has
// registered its classes; nullptr when either is missing.
Registry* find_published() {
    // Any import error is cleared, and the module then runs without a registry.
    nb::object ast = nb::steal(PyImport_ImportModule("veltrin.core.ast"));
    if (!ast.is_valid()) {
        PyErr_Clear();
        return nullptr;
    }
    nb::object module = nb::steal(PyImport_ImportModule("veltrin.core._nodes"));
    nb::object capsule =
        module.is_valid() ? nb::steal(PyObject_GetAttrString(module.ptr(), "_registry")) : nb::object();
    // A missing module, a missing attribute, or a capsule with another name each end in a null
    // pointer with an error pending, which is cleared below.
    void* pointer = capsule.is_valid() ? PyCapsule_GetPointer(capsule.ptr(), kCapsuleName) : nullptr;
    if (!pointer) {
        PyErr_Clear();
        return nullptr;
    }
    auto* found = static_cast<Registry*>(pointer);
    // A registry with another stamp comes from a build with a different layout, so it is ignored
    // rather than read with the wrong field offsets.
    return found->stamp == setup::layout_stamp() ? found : nullptr;
}

// Gives the role's class description only when obj's type is exactly that class; an instance of a
// subclass gives nullptr.
const ClassSpec* exact_spec(nb::handle obj, Role role) {
    const Registry* r = registry();
    const ClassSpec* spec = r ? spec_of_role(*r, role) : nullptr;
    return spec && Py_TYPE(obj.ptr()) == spec->type ? spec : nullptr;
}

// ---- entry points installed on the classes ---------------------------------

PyObject* eq_method(PyObject* self, PyObject* other) {
    // Installed as a METH_O __eq__. at_python_boundary turns a thrown error into NULL with the
    // error set. Every node class with a native __eq__ shares this entry.
    return at_python_boundary([&] { return node_eq(*registry(), self, other).release().ptr(); });
}

// The same boundary wrapping, for the native __eq__ that install_value_eq gives Literal.
PyObject* literal_eq_method(PyObject* self, PyObject* other) {
    return at_python_boundary([&] { return literal_eq(*registry(), self, other).release().ptr(); });
}

PyObject* clause_eq_method(PyObject* self, PyObject* other) {
    return at_python_boundary([&] { return clause_eq(*registry(), self, other).release().ptr(); });
}

// The one argument of a call that passes exactly `name` (by position or by
// keyword), or nullptr for any other call.
PyObject* single_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject* name) {
    // Examples: f(x) and f(node=x) both give x, because keyword values follow the positionals in
    // args. f(x, y), f() and f(other=x) give nullptr.
    Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nargs == 1 && keywords == 0) return args[0];
    if (nargs == 0 && keywords == 1) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, 0);
        // Compared by identity first, which matches when both names are the same interned string;
        // otherwise by value, but only for exact str keys.
        if (key == name || (PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name) == 0)) return args[0];
    }
    return nullptr;
}

// original(*prefix, *args, **kwargs) for a call our entry point does not
// bind itself, so that the interpreter words the error.
PyObject* call_original(PyObject* original, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    // Keyword values follow the positionals in args, so nargs + keywords entries are copied. self,
    // if given, is prepended and counted as positional. For example, self plus one positional and
    // one keyword gives three entries with a positional count of 2.
    Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    std::vector<PyObject*> argv;
    if (self) argv.push_back(self);
    argv.insert(argv.end(), args, args + nargs + keywords);
    return PyObject_Vectorcall(original, argv.data(),
                               static_cast<std::size_t>(nargs + (self ? 1 : 0)), kwnames);
}

// Installed as the module's free_variables. A call that passes exactly `node` is answered by
// native_free_variables. Any other call goes to the kept Python function, so the TypeError for a
// wrong call is the interpreter's.
PyObject* free_variables_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return at_python_boundary([&]() -> PyObject* {
        // Interned once, on the first call, and kept for the process.
        static PyObject* const node_name = intern("node");
        if (PyObject* node = single_argument(args, nargs, kwnames, node_name))
            return setup::native_free_variables(node).release().ptr();
        return call_original(registry()->free_variables_py, nullptr, args, nargs, kwnames);
    });
}

// Works like free_variables_entry, for a call that passes exactly `formula`.
PyObject* bound_variables_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return at_python_boundary([&]() -> PyObject* {
        static PyObject* const formula_name = intern("formula");
        if (PyObject* formula = single_argument(args, nargs, kwnames, formula_name))
            return setup::native_bound_variables(formula).release().ptr();
        return call_original(registry()->bound_variables_py, nullptr, args, nargs, kwnames);
    });
}

PyObject* clause_free_variables_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
    return at_python_boundary([&]() -> PyObject* {
        const Registry& r = *registry();
        // Only the bare call clause.free_variables() is handled natively. Any argument at all
        // sends the call to the kept Python method, with self prepended.
        if (nargs == 0 && (!kwnames || PyTuple_GET_SIZE(kwnames) == 0))
            return detail::clause_free_variables(r, self).release().ptr();
        return call_original(r.clause_free_variables_py, self, args, nargs, kwnames);
    });
}

PyObject* clause_substitute_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
    return at_python_boundary([&]() -> PyObject* {
        // Only a call that passes exactly `mapping` is handled natively; the kept Python method
        // words the error for any other call.
        static PyObject* const mapping_name = intern("mapping");
        const Registry& r = *registry();
        if (PyObject* mapping = single_argument(args, nargs, kwnames, mapping_name))
            return detail::clause_substitute(r, self, mapping).release().ptr();
        return call_original(r.clause_substitute_py, self, args, nargs, kwnames);
    });
}

// A PyMethodDef that lives as long as the process, its doc the text
// signature `signature` followed by the original's docstring.
PyMethodDef* method_def(const char* name, PyCFunction function, int flags, const char* signature,
                        nb::handle original) {
    // The "name(sig)\n--\n\n" header lets inspect.signature read the signature. For example,
    // free_variables with "(node)" gives "free_variables(node)\n--\n\n", followed by the
    // original's docstring if it has one.
    std::string doc = std::string(name) + signature + "\n--\n\n";
    nb::object original_doc = original.is_valid() ? optional_attr(original, names().__doc__) : nb::none();
    if (!original_doc.is_none()) {
        const char* text = PyUnicode_AsUTF8(original_doc.ptr());
        if (!text) throw nb::python_error();
        doc += text;
    }
    // PyMethodDef keeps only a char pointer, so the text is heap-allocated and never freed, like
    // the definition itself.
    auto* kept = new std::string(std::move(doc));
    return new PyMethodDef{name, function, flags, kept->c_str()};
}

// Casts through a plain function-pointer type so a fastcall function fits the PyCFunction field;
// the METH_FASTCALL flag on the definition tells the interpreter its real signature.
PyCFunction fastcall(PyObject* (*f)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// ---- registration ----------------------------------------------------------------

// The offset of the slot `name` defined by `cls` itself.
Py_ssize_t slot_offset(nb::handle cls, PyObject* name) {
    // A field kept in the instance dict, or a slot inherited from a base class, does not pass this
    // check and is refused with TypeError.
    PyObject* descr = type_lookup(cls, name);
    if (!descr || !Py_IS_TYPE(descr, &PyMemberDescr_Type) ||
        PyDescr_TYPE(descr) != reinterpret_cast<PyTypeObject*>(cls.ptr())) {
        PyErr_Format(PyExc_TypeError, "%R has no slot for its field %R", cls.ptr(), name);
        throw nb::python_error();
    }
    // The byte offset within the instance where the slot's value is stored.
    return reinterpret_cast<PyMemberDescrObject*>(descr)->d_member->offset;
}

[[noreturn]] void refuse(nb::handle cls, const char* why) {
    PyErr_Format(PyExc_TypeError, "cannot register %R: %s", cls.ptr(), why);
    throw nb::python_error();
}

// Reads the data class fields of `cls` into a new class description of the registry.
ClassSpec& add_class(Registry& r, nb::handle cls, setup::Check check, HashKind kind) {
    // Only classes whose metaclass is exactly `type` and that are heap types are accepted; a class
    // with a custom metaclass and a static type are both refused.
    if (!PyType_Check(cls.ptr()) || Py_TYPE(cls.ptr()) != &PyType_Type ||
        !PyType_HasFeature(reinterpret_cast<PyTypeObject*>(cls.ptr()), Py_TPFLAGS_HEAPTYPE))
        refuse(cls, "not a class made by a class statement");
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (spec_of(r, type)) refuse(cls, "already registered");
    // install_entries sets tp_vectorcall, so the class must not already have an entry of its own.
    if (type->tp_vectorcall) refuse(cls, "it has a vectorcall entry of its own");
    // r.classes holds at most kMaxClasses descriptions.
    if (r.count == kMaxClasses) refuse(cls, "too many classes");

    nb::object dataclasses = steal(PyImport_ImportModule("dataclasses"));
    nb::object missing = steal(PyObject_GetAttrString(dataclasses.ptr(), "MISSING"));
    nb::object fields_of = steal(PyObject_GetAttrString(dataclasses.ptr(), "fields"));
    nb::object fields = steal(PyObject_CallOneArg(fields_of.ptr(), cls.ptr()));
    auto field_attr = [](PyObject* f, const char* name) { return steal(PyObject_GetAttrString(f, name)); };
    ClassSpec spec;
    spec.type = type;
    spec.check = check;
    spec.hash_kind = kind;
    Py_ssize_t count = PyTuple_GET_SIZE(fields.ptr());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* f = PyTuple_GET_ITEM(fields.ptr(), i);
        nb::object name = field_attr(f, "name");
        nb::object default_value = field_attr(f, "default");
        // The native path keeps only plain defaults, so a field with a default factory is refused.
        if (!field_attr(f, "default_factory").is(missing)) refuse(cls, "a field has a default factory");
        bool init = truthy(field_attr(f, "init")), compare = truthy(field_attr(f, "compare"));
        // _hash ends the loop. It must be the last field, excluded from __init__ and comparison,
        // and have a default. Its slot offset and default are kept in the spec.
        if (PyUnicode_Compare(name.ptr(), names()._hash) == 0) {
            if (i != count - 1 || init || compare || default_value.is(missing))
                refuse(cls, "_hash must be the last field, out of __init__ and comparison, with a default");
            spec.hash_offset = slot_offset(cls, names()._hash);
            spec.hash_default = default_value.release().ptr();
            break;
        }
        // Every other field must be both an __init__ parameter and compared; otherwise the class
        // is refused.
        if (!init || !compare) refuse(cls, "every field but _hash must be compared and passed to __init__");
        if (spec.nparams == kMaxFields) refuse(cls, "too many fields");
        // A new reference, interned in place, which the spec keeps as the field's name.
        PyObject* interned = Py_NewRef(name.ptr());
        PyUnicode_InternInPlace(&interned);
        spec.names[spec.nparams] = interned;
        // nullptr marks a field that has no default.
        spec.defaults[spec.nparams] = default_value.is(missing) ? nullptr : default_value.release().ptr();
        spec.offsets[spec.nparams] = slot_offset(cls, interned);
        ++spec.nparams;
    }
    // Only the _hash branch sets hash_default, so a null value here means the class has no _hash
    // field.
    if (!spec.hash_default) refuse(cls, "it has no _hash field");
    spec.init = Py_NewRef(type_lookup(cls, names().__init__));
    PyObject* post_init = type_lookup(cls, names().__post_init__);
    // __post_init__ must be found on the class and be a plain Python function; anything else is
    // refused.
    if (!post_init || !PyFunction_Check(post_init)) refuse(cls, "its __post_init__ is not a function");
    spec.post_init = Py_NewRef(post_init);
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(attr(cls, names().__name__).ptr(), &size);
    if (!name) throw nb::python_error();
    // The tag is the CRC-32 of the class's __name__ bytes in UTF-8.
    spec.tag = crc32(name, static_cast<std::size_t>(size));
    // The registry keeps a reference to the class. The spec is copied into the next free entry,
    // and the reference returned points into r.classes rather than at the local copy.
    Py_INCREF(cls.ptr());
    r.classes[r.count] = spec;
    return r.classes[r.count++];
}

// The wrapper base of the interpreter's own __hash__ slot, so that a
// descriptor made from it and our function becomes the class's tp_hash.
struct wrapperbase* hash_wrapper_base() {
    // Computed once. object.__hash__ must be a slot-wrapper descriptor, and its d_base describes
    // the tp_hash slot.
    static struct wrapperbase* const base = [] {
        nb::object object_hash = attr(nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)), names().__hash__);
        if (!Py_IS_TYPE(object_hash.ptr(), &PyWrapperDescr_Type))
            raise(PyExc_TypeError, "object.__hash__ is not a slot wrapper");
        return reinterpret_cast<PyWrapperDescrObject*>(object_hash.ptr())->d_base;
    }();
    return base;
}

// The class's call, its __hash__, (for nodes) its __eq__ and the freeing of
// its instances become native.
void install_entries(Registry& r, ClassSpec& spec, bool with_eq) {
    nb::handle cls(reinterpret_cast<PyObject*>(spec.type));
    // A wrapper descriptor whose wrapped function is hash_slot. Assigning it as __hash__ on the
    // class lets the type's slot update take it as tp_hash.
    nb::object hash = steal(PyDescr_NewWrapper(spec.type, hash_wrapper_base(), reinterpret_cast<void*>(&hash_slot)));
    check(PyObject_SetAttr(cls.ptr(), names().__hash__, hash.ptr()));
    spec.hash = hash.release().ptr();
    if (with_eq) {
        // One static definition serves every node class; PyDescr_NewMethod binds it to this type.
        static PyMethodDef eq_def{"__eq__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&eq_method)),
                                  METH_O, "__eq__($self, value, /)\n--\n\nReturn self==value."};
        nb::object eq = steal(PyDescr_NewMethod(spec.type, &eq_def));
        check(PyObject_SetAttr(cls.ptr(), names().__eq__, eq.ptr()));
        spec.eq = eq.release().ptr();
    }
    // The vectorcall entry is chosen by the class's index in r.classes (the third registered class
    // gets 2), so the spec must already sit in the registry, as add_class leaves it.
    spec.type->tp_vectorcall = vectorcall_entry(static_cast<int>(&spec - r.classes));
    install_free(r, spec);
}

// Literal's or Clause's __eq__ becomes `method`, which answers natively where
// it certainly agrees with the data class's own __eq__ and calls that one
// (kept in the registry) everywhere else.
void install_value_eq(ClassSpec& spec, PyCFunction method) {
    nb::handle cls(reinterpret_cast<PyObject*>(spec.type));
    // The data class's generated __eq__, which must still be a Python function, is kept in
    // eq_original before it is replaced.
    PyObject* original = type_lookup(cls, names().__eq__);
    if (!original || !PyFunction_Check(original)) refuse(cls, "its __eq__ is not a Python function");
    auto* def = new PyMethodDef{"__eq__", method, METH_O, "__eq__($self, value, /)\n--\n\nReturn self==value."};
    nb::object eq = steal(PyDescr_NewMethod(spec.type, def));
    spec.eq_original = Py_NewRef(original);
    check(PyObject_SetAttr(cls.ptr(), names().__eq__, eq.ptr()));
    spec.value_eq = eq.release().ptr();
}

// Assigns `role` to the registered class `cls`, whose fields must be the role's.
void assign_role(Registry& r, nb::handle cls, Role role) {
    // A non-type, or a type that was never passed through add_class, is refused.
    const ClassSpec* found = PyType_Check(cls.ptr()) ? spec_of(r, reinterpret_cast<PyTypeObject*>(cls.ptr())) : nullptr;
    if (!found) refuse(cls, "the class is not registered");
    auto& spec = const_cast<ClassSpec&>(*found);
    const RoleNames& role_table = role_names();
    int n = field_count(role);
    bool same = spec.nparams == n;
    // The names must match the role's names in number and in order. For example, a class with
    // fields (left, right) fits Equality, And, Or, Implies or Iff, but not Not.
    for (int i = 0; same && i < n; ++i)
        same = PyUnicode_Compare(spec.names[i], role_table.fields[static_cast<int>(role)][i]) == 0;
    if (!same) refuse(cls, "its fields are not those of its part");
    spec.role = static_cast<int>(role);
    // by_role maps the role to the class's index in r.classes.
    r.by_role[static_cast<int>(role)] = static_cast<int>(&spec - r.classes);
    // Clears the cached exact class for the role, so load_exact reads the offsets and type of the
    // class assigned now.
    detail::g_exact[static_cast<int>(role)] = {};  // read again on next use
}

nb::object builtin(const char* name, PyCFunction function, const char* signature, nb::handle original,
                   nb::handle module_name) {
    // The definition's doc joins the text signature to the original's docstring; the function
    // reports `module_name` as its module.
    PyMethodDef* def = method_def(name, function, METH_FASTCALL | METH_KEYWORDS, signature, original);
    return steal(PyCFunction_NewEx(def, nullptr, module_name.ptr()));
}

}  // namespace

// ---- the registry ------------------------------------------------------------------

namespace detail {

// The first call decides between the published registry and none; later calls return that same
// pointer without searching again.
Registry* registry() {
    if (!g_searched) {
        g_searched = true;
        g_registry = find_published();
    }
    return g_registry;
}

// Registration goes through this function. It returns a registry found published, or else creates
// one stamped with this build's layout. It also marks the search as done, so registry() never
// replaces the registry it returns.
Registry& own_registry() {
    if (!g_registry) {
        g_registry = new Registry();
        g_registry->stamp = setup::layout_stamp();
    }
    g_searched = true;
    return *g_registry;
}

const Names& names() {
    // Filled once, on the first call, and never freed; each entry is an interned string kept for
    // the process.
    static const Names* const table = [] {
        auto* n = new Names();
        n->_hash = intern("_hash");
        n->__init__ = intern("__init__");
        n->__post_init__ = intern("__post_init__");
        n->__class__ = intern("__class__");
        n->__eq__ = intern("__eq__");
        n->__ne__ = intern("__ne__");
        n->__hash__ = intern("__hash__");
        n->__name__ = intern("__name__");
        n->__doc__ = intern("__doc__");
        n->free_variables = intern("free_variables");
        n->substitute = intern("substitute");
        n->_substitute_atom = intern("_substitute_atom");
        n->Literal = intern("Literal");
        n->Clause = intern("Clause");
        n->PredicateApp = intern("PredicateApp");
        n->Equality = intern("Equality");
        n->FunctionApp = intern("FunctionApp");
        n->atom = intern("atom");
        n->positive = intern("positive");
        n->literals = intern("literals");
        return n;
    }();
    return *table;
}

}  // namespace detail

// ---- the API for the modules ---------------------------------------------------------

bool available() {
    // register_roles assigns the roles in order starting with Variable, so a class for Variable
    // shows that role assignment has begun.
    const Registry* r = registry();
    return r && r->by_role[static_cast<int>(Role::Variable)] >= 0;
}

// Borrowed; nullptr when there is no registry or no class has the role.
PyObject* class_of(Role role) {
    const Registry* r = registry();
    const ClassSpec* spec = r ? spec_of_role(*r, role) : nullptr;
    return spec ? reinterpret_cast<PyObject*>(spec->type) : nullptr;
}

namespace detail {

ExactClass g_exact[static_cast<int>(Role::Count)];

// Copies the role's field offsets and type into g_exact[role], and returns nullptr without
// touching the cache when the role has no class.
PyTypeObject* load_exact(Role role) {
    const Registry* r = registry();
    const ClassSpec* spec = r ? spec_of_role(*r, role) : nullptr;
    if (!spec) return nullptr;
    ExactClass& entry = g_exact[static_cast<int>(role)];
    for (int i = 0; i < field_count(role); ++i) entry.offsets[i] = spec->offsets[i];
    entry.type = spec->type;
    return entry.type;
}

}  // namespace detail

// The slower path: an attribute lookup with the role's interned field name.
nb::object detail::field_by_name(nb::handle obj, Role role, int index) {
    return attr(obj, role_names().fields[static_cast<int>(role)][index]);
}

// Raises RuntimeError while no class has the role.
nb::object make(Role role, std::initializer_list<nb::handle> values) {
    PyObject* cls = class_of(role);
    if (!cls) raise(PyExc_RuntimeError, "veltrin.core._nodes has not registered the node classes");
    return make_with(nb::handle(cls), role, values);
}

// Values fill argv in field order, and more than kMaxFields raises TypeError. The native construct
// is used only for the role's exact class, with every field given and the class pristine.
// Otherwise the class itself is called.
nb::object make_with(nb::handle cls, Role role, std::initializer_list<nb::handle> values, bool positional) {
    PyObject* argv[kMaxFields] = {};
    std::size_t n = 0;
    for (nb::handle value : values) {
        if (n == kMaxFields) raise(PyExc_TypeError, "too many field values");
        argv[n++] = value.ptr();
    }
    const Registry* r = registry();
    const ClassSpec* spec = r ? spec_of_role(*r, role) : nullptr;
    if (spec && cls.ptr() == reinterpret_cast<PyObject*>(spec->type) &&
        n == static_cast<std::size_t>(spec->nparams) && pristine(*spec))
        return construct(*r, *spec, argv);
    PyObject* kwnames = role_names().kwnames[static_cast<int>(role)];
    if (positional || n != static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)))
        return steal(PyObject_Vectorcall(cls.ptr(), argv, n, nullptr));
    // Here n equals the length of kwnames, so every value is passed by keyword: Equality with two
    // values calls cls(left=a, right=b).
    return steal(PyObject_Vectorcall(cls.ptr(), argv, 0, kwnames));
}

// True only when the role has a registered class and `untouched` holds for its description.
bool handled_natively(Role role) {
    const Registry* r = registry();
    const ClassSpec* spec = r ? spec_of_role(*r, role) : nullptr;
    return spec && untouched(*spec);
}

Py_hash_t hash(nb::handle obj) {
    // PyObject_Hash returns -1 only with an error set, so -1 is turned into an exception.
    Py_hash_t h = PyObject_Hash(obj.ptr());
    if (h == -1) throw nb::python_error();
    return h;
}

// object.__ne__ as the classes inherit it (borrowed; the type keeps it).
PyObject* object_ne() {
    // Looked up once, on the first call.
    static PyObject* const found =
        type_lookup(nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)), names().__ne__);
    return found;
}

// `obj` is of a registered node class whose != is still object's.
bool inherits_object_ne(const Registry& r, nb::handle obj) {
    const ClassSpec* spec = spec_of(r, Py_TYPE(obj.ptr()));
    // spec->eq is set only for classes registered by install_node, so literals and clauses never
    // count here.
    return spec && spec->eq &&
           type_lookup(nb::handle(reinterpret_cast<PyObject*>(spec->type)), names().__ne__) == object_ne();
}

bool equal(nb::handle a, nb::handle b) {
    // Identity is answered first, without any comparison call.
    if (a.is(b)) return true;
    const Registry* r = registry();
    const ClassSpec* spec = r ? spec_of(*r, Py_TYPE(a.ptr())) : nullptr;
    // The native comparison is used only while a's class still has the installed __eq__; if that
    // attribute has been replaced, the interpreter's rich comparison runs instead.
    if (spec && spec->eq && type_lookup(nb::handle(reinterpret_cast<PyObject*>(spec->type)), names().__eq__) == spec->eq) {
        if (Py_TYPE(b.ptr()) == spec->type) return truthy(node_eq(*r, a.ptr(), b.ptr()));
        // Nodes of two different classes of the package: each __eq__ declines
        // the other's class, so == falls back to identity.
        const ClassSpec* other = spec_of(*r, Py_TYPE(b.ptr()));
        if (other && other->eq &&
            type_lookup(nb::handle(reinterpret_cast<PyObject*>(other->type)), names().__eq__) == other->eq)
            return false;
    }
    // Any other case goes through the interpreter's == and its result's truth.
    return check(PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ)) == 1;
}

// Only when both sides keep object's __ne__, which inverts __eq__, is != computed as !equal;
// otherwise the interpreter calls __ne__.
bool differ(nb::handle a, nb::handle b) {
    const Registry* r = registry();
    if (r && inherits_object_ne(*r, a) && inherits_object_ne(*r, b)) return !equal(a, b);
    return check(PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_NE)) == 1;
}

nb::object free_variables(nb::handle node) {
    // Without a registry, veltrin.core.ast's own free_variables is imported and called.
    if (available()) return setup::native_free_variables(node);
    nb::object ast = steal(PyImport_ImportModule("veltrin.core.ast"));
    return steal(PyObject_CallOneArg(attr(ast, names().free_variables).ptr(), node.ptr()));
}

nb::object bound_variables(nb::handle node) {
    if (available()) return setup::native_bound_variables(node);
    nb::object ast = steal(PyImport_ImportModule("veltrin.core.ast"));
    nb::object walk = steal(PyObject_GetAttrString(ast.ptr(), "bound_variables"));
    return steal(PyObject_CallOneArg(walk.ptr(), node.ptr()));
}

nb::object clause_free_variables(nb::handle clause) {
    const Registry* r = registry();
    // The native path is taken only for an exact Clause whose free_variables is still the
    // installed native descriptor; otherwise the method is called through attribute lookup.
    if (r && exact_spec(clause, Role::Clause) &&
        type_lookup(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(clause.ptr()))), names().free_variables) ==
            r->clause_free_variables_native)
        return detail::clause_free_variables(*r, clause.ptr());
    return steal(PyObject_CallMethodNoArgs(clause.ptr(), names().free_variables));
}

nb::object clause_substitute(nb::handle clause, nb::handle mapping) {
    const Registry* r = registry();
    // Same rule as clause_free_variables, checked against the installed native substitute.
    if (r && exact_spec(clause, Role::Clause) &&
        type_lookup(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(clause.ptr()))), names().substitute) ==
            r->clause_substitute_native)
        return detail::clause_substitute(*r, clause.ptr(), mapping.ptr());
    return steal(PyObject_CallMethodOneArg(clause.ptr(), names().substitute, mapping.ptr()));
}

// ---- registration ---------------------------------------------------------------------

namespace setup {

std::uint32_t layout_stamp() {
    // Combines the layout version with the sizes of Registry and ClassSpec. For example, version 2
    // contributes 2 << 24 = 0x02000000, which is XORed with the sizes, so a build whose structs
    // differ in size normally gets a different stamp.
    return (kLayoutVersion << 24) ^ static_cast<std::uint32_t>(sizeof(Registry) ^ (sizeof(ClassSpec) << 12));
}

nb::object registry_capsule() {
    // The capsule has no destructor, because the registry is kept for the process.
    return steal(PyCapsule_New(&own_registry(), kCapsuleName, nullptr));
}

void register_bases(nb::handle node, nb::handle term, nb::handle formula, nb::handle compared_fields) {
    Registry& r = own_registry();
    for (nb::handle base : {node, term, formula})
        if (!PyType_Check(base.ptr()) || Py_TYPE(base.ptr()) != &PyType_Type)
            raise(PyExc_TypeError, "node bases must be classes made by class statements");
    // A second registration (ast.py reloaded) replaces the first; the classes
    // registered before keep their entries.
    r.node_base = Py_NewRef(node.ptr());
    r.term_base = Py_NewRef(term.ptr());
    r.formula_base = Py_NewRef(formula.ptr());
    r.compared_fields = Py_NewRef(compared_fields.ptr());
}

void install_node(nb::handle cls, Check check) {
    Registry& r = own_registry();
    // register_bases must come before any install_node, because node classes are checked against
    // node_base.
    if (!r.node_base) raise(PyExc_RuntimeError, "register the node bases first");
    if (!PyType_Check(cls.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                                                      reinterpret_cast<PyTypeObject*>(r.node_base)))
        refuse(cls, "not a node class");
    ClassSpec& spec = add_class(r, cls, check, HashKind::Node);
    install_entries(r, spec, /*with_eq=*/true);
}

nb::object register_roles(nb::handle classes, nb::handle free_variables, nb::handle bound_variables) {
    Registry& r = own_registry();
    // Roles from Variable through Exists are taken from the dict by name. A missing role raises
    // KeyError, and the roles assigned before it stay assigned.
    for (int role = 0; role <= static_cast<int>(Role::Exists); ++role) {
        // Borrowed reference. A missing key gives nullptr with no error set, which is why the
        // branch below raises its own KeyError.
        PyObject* cls = PyDict_GetItemString(classes.ptr(), kRoleNames[static_cast<std::size_t>(role)]);
        if (!cls) {
            PyErr_Format(PyExc_KeyError, "no class for %s", kRoleNames[static_cast<std::size_t>(role)]);
            throw nb::python_error();
        }
        assign_role(r, nb::handle(cls), static_cast<Role>(role));
    }
    r.free_variables_py = Py_NewRef(free_variables.ptr());
    r.bound_variables_py = Py_NewRef(bound_variables.ptr());
    // The builtins report the node base's module as their own.
    nb::object module_name = steal(PyObject_GetAttrString(r.node_base, "__module__"));
    nb::object free = builtin("free_variables", fastcall(&free_variables_entry), "(node)", free_variables, module_name);
    nb::object bound = builtin("bound_variables", fastcall(&bound_variables_entry), "(formula)",
                               bound_variables, module_name);
    r.free_variables_native = Py_NewRef(free.ptr());
    r.bound_variables_native = Py_NewRef(bound.ptr());
    return nb::make_tuple(free, bound);
}

void install_clauses(nb::handle literal, nb::handle clause, nb::handle namespace_dict) {
    Registry& r = own_registry();
    // The node roles must already be assigned, and the namespace must be an exact or derived dict,
    // before any clause class is touched.
    if (!available()) raise(PyExc_RuntimeError, "register the node classes first");
    if (!PyDict_Check(namespace_dict.ptr())) raise(PyExc_TypeError, "the namespace must be a dict");
    ClassSpec& literal_spec = add_class(r, literal, Check::Literal, HashKind::Literal);
    // No node __eq__ is installed here; install_value_eq below gives each of the two classes its
    // own.
    install_entries(r, literal_spec, /*with_eq=*/false);
    assign_role(r, literal, Role::Literal);
    ClassSpec& clause_spec = add_class(r, clause, Check::Clause, HashKind::Clause);
    install_entries(r, clause_spec, /*with_eq=*/false);
    assign_role(r, clause, Role::Clause);
    install_value_eq(literal_spec, &literal_eq_method);
    install_value_eq(clause_spec, &clause_eq_method);

    r.clause_namespace = Py_NewRef(namespace_dict.ptr());
    // GetItemWithError separates a missing key, with no error set, from a failed lookup, which has
    // one.
    PyObject* substitute_atom = PyDict_GetItemWithError(namespace_dict.ptr(), names()._substitute_atom);
    if (!substitute_atom) {
        if (!PyErr_Occurred()) raise(PyExc_KeyError, "the namespace has no _substitute_atom");
        throw nb::python_error();
    }
    r.substitute_atom_py = Py_NewRef(substitute_atom);
    // The original methods are looked up and kept before the native descriptors below replace them
    // on the class.
    nb::object free_original = borrow(type_lookup(clause, names().free_variables));
    nb::object substitute_original = borrow(type_lookup(clause, names().substitute));
    r.clause_free_variables_py = Py_NewRef(free_original.ptr());
    r.clause_substitute_py = Py_NewRef(substitute_original.ptr());
    auto* type = reinterpret_cast<PyTypeObject*>(clause.ptr());
    nb::object free = steal(PyDescr_NewMethod(
        type, method_def("free_variables", fastcall(&clause_free_variables_entry),
                         METH_FASTCALL | METH_KEYWORDS, "($self, /)", free_original)));
    nb::object substitute = steal(PyDescr_NewMethod(
        type, method_def("substitute", fastcall(&clause_substitute_entry), METH_FASTCALL | METH_KEYWORDS,
                         "($self, /, mapping)", substitute_original)));
    // From here, attribute lookup on Clause finds the native methods; clause_free_variables and
    // clause_substitute compare against the references kept just after.
    check(PyObject_SetAttr(clause.ptr(), names().free_variables, free.ptr()));
    check(PyObject_SetAttr(clause.ptr(), names().substitute, substitute.ptr()));
    r.clause_free_variables_native = Py_NewRef(free.ptr());
    r.clause_substitute_native = Py_NewRef(substitute.ptr());
}

// When try_free_variables gives no object, the kept Python function computes the result.
nb::object native_free_variables(nb::handle node) {
    const Registry& r = *registry();
    nb::object result = try_free_variables(r, node.ptr());
    if (result.is_valid()) return result;
    return steal(PyObject_CallOneArg(r.free_variables_py, node.ptr()));
}

// Works like native_free_variables, falling back to the kept Python bound_variables.
nb::object native_bound_variables(nb::handle formula) {
    const Registry& r = *registry();
    nb::object result = try_bound_variables(r, formula.ptr());
    if (result.is_valid()) return result;
    return steal(PyObject_CallOneArg(r.bound_variables_py, formula.ptr()));
}

}  // namespace setup

}  // namespace veltrin::interop::nodes
