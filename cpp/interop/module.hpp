// The module entry point.
//
// `VELTRIN_MODULE(name, m) { ... }` is nanobind's NB_MODULE with one
// difference: an error raised while the module initialises (a failed import of
// an outside module, a missing name) reaches the importer as it is, instead of
// being chained under a generic ImportError. Initialisation of a module body
// behaves the same way in Python.
#pragma once

#include <nanobind/nanobind.h>

#include <exception>
#include <new>

#define VELTRIN_MODULE(name, variable)                                               \
    static void veltrin_##name##_exec_impl(nanobind::module_);                       \
    static int veltrin_##name##_exec(PyObject* m) {                                  \
        nanobind::detail::internals = NB_CALL(nb_module_init)(NB_DOMAIN_STR, m);     \
        if (!nanobind::detail::internals) return -1;                                 \
        try {                                                                        \
            veltrin_##name##_exec_impl(nanobind::borrow<nanobind::module_>(m));      \
            return 0;                                                                \
        } catch (nanobind::python_error & e) {                                       \
            e.restore();                                                             \
        } catch (const std::bad_alloc&) {                                            \
            PyErr_NoMemory();                                                        \
        } catch (const std::exception& e) {                                          \
            PyErr_SetString(PyExc_ImportError, e.what());                            \
        }                                                                            \
        return -1;                                                                   \
    }                                                                                \
    static PyObject* veltrin_##name##_def = nullptr;                                 \
    extern "C" [[maybe_unused]] NB_EXPORT PyObject* PyInit_##name(void);             \
    extern "C" PyObject* PyInit_##name(void) {                                       \
        nanobind::detail::init_singletons();                                         \
        if (!nanobind::detail::nb_backend_init(#name)) return nullptr;               \
        if (!veltrin_##name##_def)                                                   \
            veltrin_##name##_def = NB_CALL(module_new)(                              \
                #name, nullptr, (void*)veltrin_##name##_exec, NB_ABI_MINOR_TAG);     \
        return veltrin_##name##_def;                                                 \
    }                                                                                \
    void veltrin_##name##_exec_impl(nanobind::module_ variable)
