// Call and container helpers of the tableau module.
//
// Thin wrappers over the C API with the module's ownership convention: every
// helper returns a new reference as nb::object, and a failed call throws
// nb::python_error carrying the interpreter's exception unchanged.
#include <vector>

#include "tableau.hpp"

namespace veltrin::tableau {

// Interns the names of the module's globals, which init() must do before global() or the call
// helpers are given any of them. global() looks names up in the module dictionary held by state().
// The call helpers gather borrowed pointers into a vector whose first slot holds the receiver. The
// container helpers use the C API directly for exact built-in lists, sets and dicts, and otherwise
// call the object's own append, add or get, so subclasses keep their behaviour. unpack mirrors
// Python's unpacking, with its ValueError messages.
void GlobalNames::init() {
    auto intern = [](const char* s) {
        PyObject* name = PyUnicode_InternFromString(s);
        if (!name) throw nb::python_error();
        return name;
    };
    World = intern("World");
    KripkeModel = intern("KripkeModel");
    And = intern("And");
    Or = intern("Or");
    Not = intern("Not");
    Implies = intern("Implies");
    Iff = intern("Iff");
    FALSUM = intern("FALSUM");
    VERUM = intern("VERUM");
    is_falsum = intern("_is_falsum");
    is_verum = intern("_is_verum");
    is_atomic = intern("_is_atomic");
    printer = intern("to_string");
    Sign = intern("Sign");
    SignedFormula = intern("SignedFormula");
    TableauNode = intern("TableauNode");
    TableauProofTree = intern("TableauProofTree");
    TableauProofResult = intern("TableauProofResult");
    BranchState = intern("_BranchState");
    TableauProver = intern("TableauProver");
}

nb::object global(PyObject* name) {
    return io::module_global(state().dict.ptr(), name);
}

namespace {

// The first extra_front slots start null for the caller to fill; two args with extra_front 1 give
// three pointers, the first null until set.
std::vector<PyObject*> raw(std::initializer_list<nb::handle> args, std::size_t extra_front = 0) {
    std::vector<PyObject*> out(extra_front);
    out.reserve(extra_front + args.size());
    for (nb::handle h : args) out.push_back(h.ptr());
    return out;
}

}  // namespace

// The receiver sits in argv[0], as a vectorcall method call expects, so argv.size() counts it
// among the positional arguments.
nb::object call_method(nb::handle self, PyObject* name, std::initializer_list<nb::handle> args) {
    std::vector<PyObject*> argv = raw(args, 1);
    argv[0] = self.ptr();
    return io::steal(PyObject_VectorcallMethod(name, argv.data(),
                                               argv.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

nb::object call_method_kw(nb::handle self, PyObject* name, std::initializer_list<nb::handle> args,
                          PyObject* kwnames) {
    std::vector<PyObject*> argv = raw(args, 1);
    argv[0] = self.ptr();
    // Keyword values come last in argv, so the positional count is the total minus the number of
    // keyword names; self, two values and one keyword name give npos 2.
    std::size_t npos = argv.size() - static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames));
    return io::steal(PyObject_VectorcallMethod(name, argv.data(), npos, kwnames));
}

void set_attr(nb::handle obj, PyObject* name, nb::handle value) {
    io::check(PyObject_SetAttr(obj.ptr(), name, value.ptr()));
}

// An exact str is returned as it is; anything else, a str subclass included, goes through
// format(value) with an empty spec.
nb::object formatted(nb::handle value) {
    if (PyUnicode_CheckExact(value.ptr())) return nb::borrow(value);
    return io::steal(PyObject_Format(value.ptr(), nullptr));
}

void append_to(nb::handle list, nb::handle item) {
    if (PyList_CheckExact(list.ptr())) {
        io::append(list, item);
    } else {
        call_method(list, names.append, {item});
    }
}

void set_add(nb::handle set, nb::handle item) {
    if (PySet_CheckExact(set.ptr())) {
        io::check(PySet_Add(set.ptr(), item.ptr()));
    } else {
        call_method(set, names.add, {item});
    }
}

// A found entry is the stored set itself, so additions to it change the mapping. A missing key
// gives a fresh empty set that is not stored.
nb::object get_or_empty_set(nb::handle mapping, nb::handle key) {
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());  // borrowed
        if (found) return nb::borrow(found);
        if (PyErr_Occurred()) throw nb::python_error();
        return io::steal(PySet_New(nullptr));
    }
    nb::object empty = io::steal(PySet_New(nullptr));
    return call_method(mapping, names.get, {key, empty});
}

// With count 2 and three items, two are taken and the third raises "too many values to unpack".
std::vector<nb::object> unpack(nb::handle value, std::size_t count) {
    nb::object iterator = io::steal(PyObject_GetIter(value.ptr()));
    std::vector<nb::object> parts;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* item = PyIter_Next(iterator.ptr());
        if (!item) {
            if (PyErr_Occurred()) throw nb::python_error();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)",
                         count, i);
            throw nb::python_error();
        }
        parts.push_back(nb::steal(item));
    }
    PyObject* extra = PyIter_Next(iterator.ptr());
    if (extra) {
        Py_DECREF(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", count);
        throw nb::python_error();
    }
    // PyIter_Next returns null both at the end and on error, so this check tells the two apart.
    if (PyErr_Occurred()) throw nb::python_error();
    return parts;
}

}  // namespace veltrin::tableau
