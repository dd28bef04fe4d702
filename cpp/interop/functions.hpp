// Python-callable functions implemented in C++.
//
// Functions are made from a PyMethodDef (METH_FASTCALL | METH_KEYWORDS), so
// their __doc__ is exactly the documentation we give and their signature comes
// from the "name(args)\n--\n\n" header that CPython understands. An
// implementation is a plain C++ function
//
//     nb::object impl(Call& call);
//
// wrapped by `wrap<impl>`, which turns thrown nb::python_error (and C++
// exceptions) into a raised Python exception. `Call` gives the arguments;
// `Call::parse` binds them to parameter names like a Python signature does.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cassert>
#include <exception>
#include <new>

#include "interop/refs.hpp"

namespace veltrin::interop {

using FastCFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

struct Call {
    PyObject* const* args;
    Py_ssize_t nargs;
    PyObject* kwnames;  // tuple of keyword names or NULL
    FastCFunction entry = nullptr;  // the function called, for the name in argument errors

    // Binds positional and keyword arguments to `names` (the first
    // `max_positional` may be passed by position, the first `required` must be
    // given). Missing optional parameters are left as nullptr. Raises
    // TypeError with the interpreter's wording on a mismatch.
    template <std::size_t N>
    std::array<PyObject*, N> parse(const char* fname, const std::array<const char*, N>& names,
                                   std::size_t required, std::size_t max_positional = N) const {
        std::array<PyObject*, N> out{};
        bind(fname, names.data(), N, required, max_positional, out.data());
        return out;
    }

    // Raises TypeError if any keyword argument was passed.
    void no_keywords(const char* fname) const;

    Py_ssize_t keyword_count() const { return kwnames ? PyTuple_GET_SIZE(kwnames) : 0; }

private:
    void bind(const char* fname, const char* const* names, std::size_t n, std::size_t required,
              std::size_t max_positional, PyObject** out) const;
};

using Impl = nb::object (*)(Call&);

// Runs `body` (returning a new reference or NULL) at the boundary to the
// interpreter: a thrown nb::python_error becomes the pending Python error,
// other C++ exceptions become MemoryError or SystemError; NULL then.
template <typename Body>
PyObject* at_python_boundary(Body&& body) {
    try {
        PyObject* result = body();
        // A result comes with no exception pending, a NULL with one set.
        assert((result == nullptr) == (PyErr_Occurred() != nullptr));
        return result;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    }
    return nullptr;
}

namespace detail {
template <Impl F>
PyObject* trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    Call call{args, PyVectorcall_NARGS(nargsf), kwnames, &trampoline<F>};
    return at_python_boundary([&] { return F(call).release().ptr(); });
}
}  // namespace detail

template <Impl F>
constexpr FastCFunction wrap = &detail::trampoline<F>;

// A new builtin function object (new reference). `doc` may begin with the
// "name(signature)\n--\n\n" header. The definition lives for the process.
nb::object make_function(const char* name, const char* doc, FastCFunction impl,
                         nb::handle module_name);

// A function that binds as a method when stored in a class (new reference).
// `qualname` ("Class.method") names it in argument errors, as the
// interpreter names a method defined in a class body.
nb::object make_method(const char* name, const char* doc, FastCFunction impl,
                       nb::handle module_name, const char* qualname = nullptr);

}  // namespace veltrin::interop
