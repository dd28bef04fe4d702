// Freeing instances of the registered classes.
//
// The interpreter frees an instance of a class made by a class statement with
// its generic deallocator, which works the class's layout out again for every
// object: it walks the bases, reads each member table and checks for a
// __dict__, weak references and finalizers. A registered class's layout is
// known once it is registered (only its own slots, nothing added by a base),
// so its instances are freed here with the same steps: untrack, finalize if
// the class has gained a __del__, clear the slots, free the memory, release
// the class.
#include "interop/nodes_internal.hpp"

namespace veltrin::interop::nodes::detail {
namespace {

// The registered class whose slots `free_node` clears for an instance of
// `type`: the type itself or, for a subclass whose generic deallocator hands
// its instances on to ours, the nearest registered base.
const ClassSpec* freed_class(PyTypeObject* type) {
    const Registry* r = registry();
    for (PyTypeObject* base = type; r && base; base = base->tp_base)
        if (const ClassSpec* spec = spec_of(*r, base)) return spec;
    return nullptr;
}

// True when the instance is still alive after its finalizer ran.
bool resurrected_by_finalizer(PyObject* self, const ClassSpec& spec) {
    PyTypeObject* type = Py_TYPE(self);
    if (!type->tp_finalize || type != spec.type) return false;  // a subclass's ran already
    PyObject_GC_Track(self);
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return true;
    PyObject_GC_UnTrack(self);
    return false;
}

void free_node(PyObject* self) {
    PyObject_GC_UnTrack(self);
    Py_TRASHCAN_BEGIN(self, free_node)
    const ClassSpec* spec = freed_class(Py_TYPE(self));
    if (!spec || !resurrected_by_finalizer(self, *spec)) {
        if (spec) {
            for (int i = 0; i < spec->nparams; ++i) Py_CLEAR(slot_at(self, spec->offsets[i]));
            Py_CLEAR(slot_at(self, spec->hash_offset));
        }
        // Read again: a finalizer may have given the object another class
        // (of the same layout), which is the one it holds a reference to.
        PyTypeObject* type = Py_TYPE(self);
        type->tp_free(self);
        Py_DECREF(type);
    }
    Py_TRASHCAN_END
}

// The class's instances hold only its own object slots, one per field and
// `_hash`, and its bases down to `object` add nothing and are freed
// generically: then clearing those slots is all the generic deallocator
// would do besides freeing.
bool layout_is_plain(const ClassSpec& spec) {
    PyTypeObject* type = spec.type;
#ifdef Py_TPFLAGS_MANAGED_DICT
    if (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) return false;
#endif
#ifdef Py_TPFLAGS_MANAGED_WEAKREF
    if (type->tp_flags & Py_TPFLAGS_MANAGED_WEAKREF) return false;
#endif
    if (!PyType_IS_GC(type) || type->tp_del || type->tp_dictoffset || type->tp_weaklistoffset ||
        type->tp_itemsize || type->tp_free != PyObject_GC_Del)
        return false;
    int members = 0;
    for (PyMemberDef* member = type->tp_members; member && member->name; ++member, ++members) {
        if (member->type != VELTRIN_OBJECT_MEMBER) return false;
        bool known = member->offset == spec.hash_offset;
        for (int i = 0; i < spec.nparams; ++i) known = known || member->offset == spec.offsets[i];
        if (!known) return false;
    }
    if (members != spec.nparams + 1 || Py_SIZE(type) != members) return false;
    for (PyTypeObject* base = type->tp_base; base != &PyBaseObject_Type; base = base->tp_base) {
        if (!base || base->tp_dealloc != type->tp_dealloc || Py_SIZE(base) != 0 ||
            base->tp_basicsize != PyBaseObject_Type.tp_basicsize)
            return false;
    }
    return true;
}

}  // namespace

void install_free(const Registry& r, ClassSpec& spec) {
    // The node base is a class made by a class statement, so it shows the
    // generic deallocator, which a registered class must still have.
    destructor generic = reinterpret_cast<PyTypeObject*>(r.node_base)->tp_dealloc;
    if (spec.type->tp_dealloc != generic || !layout_is_plain(spec)) return;
    spec.type->tp_dealloc = free_node;
}

}  // namespace veltrin::interop::nodes::detail
