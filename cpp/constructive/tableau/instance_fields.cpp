// See instance_fields.hpp. The layouts below are those of CPython's own
// headers for each version (the instance's value array and the order record
// kept beside it); nothing here runs on other versions.
#include "instance_fields.hpp"

namespace veltrin::tableau {

#if !defined(Py_GIL_DISABLED) && PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000
#define VELTRIN_FILLS_INLINE_VALUES 1
#endif

#ifdef VELTRIN_FILLS_INLINE_VALUES
namespace {

// An instance's value array: one slot per shared key, the number of fields
// set and the order in which they were set (one slot index per field).
struct ValueArray {
    PyObject** slots = nullptr;
    std::uint8_t* size = nullptr;
    std::size_t room = 0;  // fields the order record can hold
    std::size_t capacity = SIZE_MAX;  // slots, where the array records it

    std::uint8_t& order(std::size_t k) const;  // the slot of the k-th field set (from 0)
};

#if PY_VERSION_HEX < 0x030D0000
// 3.11 and 3.12: the array is allocated apart; the bytes just before it hold
// the size of that prefix (last byte), the number of fields set (the one
// before) and, further back, the slot of each field in the order set.
ValueArray from_prefixed(PyObject** slots) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(slots);
    ValueArray out;
    out.slots = slots;
    out.size = bytes - 2;
    std::size_t prefix = bytes[-1];
    out.room = prefix > 3 ? prefix - 3 : 0;  // a field more needs size + 2 < prefix
    return out;
}

std::uint8_t& ValueArray::order(std::size_t k) const { return size[-static_cast<std::ptrdiff_t>(k) - 1]; }
#else
// 3.13: the array lives in the object after its header: capacity, number of
// fields set, whether it is embedded and valid, the slots, then the order
// record.
struct InlineValues {
    std::uint8_t capacity;
    std::uint8_t size;
    std::uint8_t embedded;
    std::uint8_t valid;
    PyObject* values[1];
};

std::uint8_t& ValueArray::order(std::size_t k) const {
    return reinterpret_cast<std::uint8_t*>(slots + capacity)[k];
}
#endif

// Finds the value array of `obj` while it has no dictionary of its own;
// false when it has one or its type keeps no such array.
bool value_array(PyObject* obj, ValueArray& out) {
    PyTypeObject* type = Py_TYPE(obj);
    if (!(type->tp_flags & Py_TPFLAGS_MANAGED_DICT)) return false;
    auto** pre_header = reinterpret_cast<void**>(obj);
#if PY_VERSION_HEX < 0x030C0000
    // [-4]: the value array, [-3]: the dictionary once made.
    if (pre_header[-3] != nullptr || pre_header[-4] == nullptr) return false;
    out = from_prefixed(static_cast<PyObject**>(pre_header[-4]));
    return true;
#elif PY_VERSION_HEX < 0x030D0000
    // [-3]: the dictionary, or the value array's address less one (tagged).
    auto tagged = reinterpret_cast<std::uintptr_t>(pre_header[-3]);
    if (!(tagged & 1)) return false;
    out = from_prefixed(reinterpret_cast<PyObject**>(tagged + 1));
    return true;
#else
    // [-3]: the dictionary once made; the array follows the object header.
    if (!(type->tp_flags & Py_TPFLAGS_INLINE_VALUES) || type->tp_basicsize != sizeof(PyObject)) return false;
    if (pre_header[-3] != nullptr) return false;
    auto* values = reinterpret_cast<InlineValues*>(reinterpret_cast<char*>(obj) + sizeof(PyObject));
    if (!values->embedded || !values->valid) return false;
    out.slots = values->values;
    out.size = &values->size;
    out.capacity = values->capacity;
    out.room = values->capacity;
    return true;
#endif
}

void* shared_keys(PyTypeObject* type) {
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return nullptr;
    return reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys;
}

}  // namespace

bool FieldSlots::learn(PyTypeObject* type, PyObject* probe, std::span<PyObject* const> set_to) {
    enabled_ = false;
    if (Py_TYPE(probe) != type || set_to.empty() || set_to.size() > kMaxFields) return false;
    void* keys = shared_keys(type);
    ValueArray values;
    if (!keys || !value_array(probe, values)) return false;
    if (*values.size != set_to.size() || values.room < set_to.size()) return false;
    for (std::size_t k = 0; k < set_to.size(); ++k) {
        std::uint8_t slot = values.order(k);
        if (slot >= values.capacity || values.slots[slot] != set_to[k]) return false;
        slot_[k] = slot;
    }
    type_ = type;
    keys_ = keys;
    count_ = set_to.size();
    enabled_ = true;
    return true;
}

bool FieldSlots::fill(PyObject* obj, std::span<PyObject* const> set_to) const {
    if (!enabled_ || set_to.size() != count_ || Py_TYPE(obj) != type_ || shared_keys(type_) != keys_)
        return false;
    ValueArray values;
    if (!value_array(obj, values) || *values.size != 0 || values.room < count_) return false;
    for (std::size_t k = 0; k < count_; ++k)
        if (slot_[k] >= values.capacity || values.slots[slot_[k]] != nullptr) return false;
    for (std::size_t k = 0; k < count_; ++k) {
        values.slots[slot_[k]] = Py_NewRef(set_to[k]);
        values.order(k) = slot_[k];
    }
    *values.size = static_cast<std::uint8_t>(count_);
    return true;
}

#else

bool FieldSlots::learn(PyTypeObject*, PyObject*, std::span<PyObject* const>) { return false; }
bool FieldSlots::fill(PyObject*, std::span<PyObject* const>) const { return false; }

#endif

}  // namespace veltrin::tableau
