// Whether a dict (a module's namespace) may have changed since it was last
// looked at, so that what was read from it can be kept until then.
//
// From 3.12 a dict watcher flags every change; before, the dict's version
// number (public there, deprecated from 3.12) tells. Each watched dict must
// live as long as the process, as module namespaces do. The callers hold the
// GIL.
#pragma once

#include <Python.h>

#include <cstdint>

namespace veltrin::interop {

// A number the interpreter gives a dict when it is made and anew at every
// change, never the same for two states of any dicts in the process; 0 where
// the interpreter keeps no such number.
std::uint64_t dict_version(PyObject* dict);

class DictWatch {
public:
    DictWatch() = default;
    DictWatch(const DictWatch&) = delete;
    DictWatch& operator=(const DictWatch&) = delete;

    // Starts watching `dict` (borrowed). Where no watcher can be had, the
    // dict counts as changed at every look.
    void watch(PyObject* dict);

    // False when the dict may have changed since the last `seen()`, or when
    // it was never seen.
    bool unchanged() const;

    // The dict as it is now counts as seen.
    void seen();

private:
#if PY_VERSION_HEX >= 0x030C0000
    friend int on_dict_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*);
    bool watching_ = false;
    bool changed_ = true;
#else
    std::uint64_t version_ = 0;
    bool seen_ = false;
#endif
    PyObject* dict_ = nullptr;
};

}  // namespace veltrin::interop
