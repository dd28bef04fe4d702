// The members of a frozenset, read from its hash table in the order its own
// iterator gives them, without making an iterator object.
//
// A frozenset's table is never changed once the set is built, so a walk stays
// valid whatever code runs between its steps, for as long as the set is
// alive; the members are borrowed from the set. The table's layout, and the
// rule that an entry is a member when it has a key and a hash other than -1
// (an empty entry has no key, a deleted one the hash -1), are the same in
// every supported version.
#pragma once

#include <nanobind/nanobind.h>

#include <cassert>

#include "interop/refs.hpp"

namespace veltrin::interop {

class FrozenSetMembers {
public:
    explicit FrozenSetMembers(PyObject* set) : set_(reinterpret_cast<PySetObject*>(set)) {
        assert(PyFrozenSet_CheckExact(set));
    }

    class iterator {
    public:
        iterator(const setentry* entry, const setentry* end) : entry_(entry), end_(end) { skip_empty(); }
        PyObject* operator*() const { return entry_->key; }
        iterator& operator++() {
            ++entry_;
            skip_empty();
            return *this;
        }
        bool operator!=(const iterator& other) const { return entry_ != other.entry_; }

    private:
        void skip_empty() {
            while (entry_ != end_ && (entry_->key == nullptr || entry_->hash == -1)) ++entry_;
        }
        const setentry* entry_;
        const setentry* end_;
    };

    iterator begin() const { return {set_->table, table_end()}; }
    iterator end() const { return {table_end(), table_end()}; }

private:
    const setentry* table_end() const { return set_->table + set_->mask + 1; }
    PySetObject* set_;
};

// Calls take(item) with each item of `iterable` (a new reference each), in
// iteration order: straight from the table of an exact frozenset, which the
// caller keeps alive, else through the iterator protocol.
template <class Take>
void for_each_item(nb::handle iterable, Take&& take) {
    if (PyFrozenSet_CheckExact(iterable.ptr())) {
        for (PyObject* item : FrozenSetMembers(iterable.ptr())) take(nb::borrow(item));
        return;
    }
    nb::object iterator = steal(PyObject_GetIter(iterable.ptr()));
    while (PyObject* item = PyIter_Next(iterator.ptr())) take(nb::steal(item));
    if (PyErr_Occurred()) throw nb::python_error();
}

}  // namespace veltrin::interop
