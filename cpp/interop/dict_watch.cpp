#include "interop/dict_watch.hpp"

#include <vector>

namespace veltrin::interop {

std::uint64_t dict_version(PyObject* dict) {
#if PY_VERSION_HEX >= 0x030E0000
    (void)dict;
    return 0;
#else
    // Public up to 3.11, kept but deprecated in 3.12 and 3.13.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
#endif
}

#if PY_VERSION_HEX >= 0x030C0000

namespace {

// The watches of this library; the one watcher id it registered, or -1.
std::vector<DictWatch*>& watches() {
    static auto* const all = new std::vector<DictWatch*>();  // lives as long as the process
    return *all;
}
int watcher_id = -1;

}  // namespace

int on_dict_event(PyDict_WatchEvent, PyObject* dict, PyObject*, PyObject*) {
    for (DictWatch* watch : watches())
        if (watch->dict_ == dict) watch->changed_ = true;
    return 0;
}

void DictWatch::watch(PyObject* dict) {
    dict_ = dict;
    if (watcher_id < 0) watcher_id = PyDict_AddWatcher(on_dict_event);
    if (watcher_id < 0 || PyDict_Watch(watcher_id, dict) < 0) {
        PyErr_Clear();  // every watcher slot taken: never unchanged
        return;
    }
    watches().push_back(this);
    watching_ = true;
}

bool DictWatch::unchanged() const { return watching_ && !changed_; }

void DictWatch::seen() { changed_ = false; }

#else

void DictWatch::watch(PyObject* dict) { dict_ = dict; }

bool DictWatch::unchanged() const {
    return seen_ && dict_version(dict_) == version_;
}

void DictWatch::seen() {
    version_ = dict_version(dict_);
    seen_ = true;
}

#endif

}  // namespace veltrin::interop
