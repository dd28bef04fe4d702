// Content hashes and construction of the registered classes.
//
// The hash of a node is Python's hash of the tuple (CRC-32 of the class name,
// part hash of each compared field); the part hash of a text is its CRC-32,
// of an int its hash, of a tuple the hash of (0x7475706C, part hashes of the
// members), of None 0x5EED, of a value carrying a `_hash` that value (see
// _stablehash.py). The numbers are computed here without making the tuples:
// Python hashes a tuple by folding the hashes of its members (xxHash-style),
// and hashes an int as its value modulo the Mersenne prime 2**61 - 1.
//
// Only values whose part hash needs no Python code are hashed here (exact
// str, int, tuple, bool, None, and objects whose `_hash` is a plain slot);
// for anything else the class's own __post_init__ does the work.
#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "interop/classes.hpp"
#include "interop/frozen_sets.hpp"
#include "interop/functions.hpp"
#include "interop/nodes_internal.hpp"
#include "interop/refs.hpp"

namespace veltrin::interop::nodes::detail {
namespace {

// ---- Python's hash arithmetic ------------------------------------------------

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

#if SIZEOF_PY_UHASH_T > 4
constexpr Py_uhash_t kPrime1 = 11400714785074694791ULL;
constexpr Py_uhash_t kPrime2 = 14029467366897019727ULL;
constexpr Py_uhash_t kPrime5 = 2870177450012600261ULL;
constexpr Py_uhash_t rotate(Py_uhash_t x) { return (x << 31) | (x >> 33); }
constexpr int kHashBits = 61;
#else
constexpr Py_uhash_t kPrime1 = 2654435761UL;
constexpr Py_uhash_t kPrime2 = 2246822519UL;
constexpr Py_uhash_t kPrime5 = 374761393UL;
constexpr Py_uhash_t rotate(Py_uhash_t x) { return (x << 13) | (x >> 19); }
constexpr int kHashBits = 31;
#endif
constexpr Py_uhash_t kModulus = (Py_uhash_t{1} << kHashBits) - 1;

// hash(tuple) of a tuple whose members hash to the values added.
class TupleHash {
public:
    void add(Py_hash_t member_hash) {
        acc_ += static_cast<Py_uhash_t>(member_hash) * kPrime2;
        acc_ = rotate(acc_);
        acc_ *= kPrime1;
        ++length_;
    }
    Py_hash_t result() const {
        Py_uhash_t acc = acc_ + (static_cast<Py_uhash_t>(length_) ^ (kPrime5 ^ 3527539UL));
        return acc == static_cast<Py_uhash_t>(-1) ? 1546275796 : static_cast<Py_hash_t>(acc);
    }

private:
    Py_uhash_t acc_ = kPrime5;
    Py_ssize_t length_ = 0;
};

constexpr Py_hash_t kTupleTag = 0x7475706C;  // stable_hash_of_parts
constexpr Py_hash_t kNoneHash = 0x5EED;      // stable_hash(None)
constexpr int kMaxTupleDepth = 32;           // deeper tuples: Python's own recursion

// ---- ints -------------------------------------------------------------------------
// An exact int's sign and, for a small one, its hash, read off the int itself.
// The layout of ints changed in 3.12: before, the sign of Py_SIZE is the
// int's sign; from 3.12 the unstable API tells a compact (one-digit) int and
// its value.

bool non_negative(PyObject* value) {
#if PY_VERSION_HEX >= 0x030C0000
    auto* number = reinterpret_cast<PyLongObject*>(value);
    if (PyUnstable_Long_IsCompact(number)) return PyUnstable_Long_CompactValue(number) >= 0;
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    return overflow ? overflow > 0 : n >= 0;
#else
    return Py_SIZE(value) >= 0;
#endif
}

Py_hash_t exact_int_hash(PyObject* value) {
#if PY_VERSION_HEX >= 0x030C0000
    auto* number = reinterpret_cast<PyLongObject*>(value);
    if (PyUnstable_Long_IsCompact(number)) {
        Py_hash_t small = PyUnstable_Long_CompactValue(number);  // below the modulus
        return small == -1 ? -2 : small;
    }
#endif
    return PyObject_Hash(value);
}

// ---- part hashes --------------------------------------------------------------
// Each returns the hash of the int that _part_hash(value) gives (which is what
// the enclosing tuple folds in), or false when only Python code can tell.

std::uint32_t text_crc(PyObject* text) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(text) < 0) throw nb::python_error();
#endif
    if (PyUnicode_IS_ASCII(text))
        return crc32(static_cast<const char*>(PyUnicode_DATA(text)),
                     static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    nb::object bytes = steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    return crc32(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// Where a class keeps `_hash`: the slot offset, or -1 when it is not a plain
// slot; remembered for a few classes (sorts, predicate variables, nodes)
// while their version tag stays the same.
class CarrierCache {
public:
    Py_ssize_t offset(const Registry& r, PyTypeObject* type) {
        unsigned int tag = valid_version_tag(type);
        if (tag != 0)
            for (const Entry& entry : entries_)
                if (entry.type == type && entry.tag == tag) return entry.offset;
        Py_ssize_t found = lookup(r, type);
        entries_[next_] = {type, valid_version_tag(type), found};
        next_ = (next_ + 1) % kEntries;
        return found;
    }

private:
    static Py_ssize_t lookup(const Registry& r, PyTypeObject* type) {
        if (const ClassSpec* spec = spec_of(r, type)) return spec->hash_offset;
        PyObject* descr = type_lookup(nb::handle(reinterpret_cast<PyObject*>(type)), names()._hash);
        if (!descr || !Py_IS_TYPE(descr, &PyMemberDescr_Type)) return -1;
        PyMemberDef* member = reinterpret_cast<PyMemberDescrObject*>(descr)->d_member;
        return member->type == VELTRIN_OBJECT_MEMBER ? member->offset : -1;
    }

    struct Entry {
        PyTypeObject* type = nullptr;
        unsigned int tag = 0;
        Py_ssize_t offset = -1;
    };
    static constexpr std::size_t kEntries = 8;
    Entry entries_[kEntries];
    std::size_t next_ = 0;
};

CarrierCache carriers;

// The `_hash` slot's content of a value whose class keeps it in a plain slot
// read by the generic attribute lookup (borrowed; nullptr otherwise or empty).
PyObject* carried_hash(const Registry& r, PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    if (type->tp_getattro != PyObject_GenericGetAttr) return nullptr;
    Py_ssize_t offset = carriers.offset(r, type);
    return offset < 0 ? nullptr : slot_at(value, offset);
}

// The values of the last few hundred `_hash` ints met or made, so that they
// are not converted from their digits again: a child's `_hash` is read right
// after the child was built, a sort's in every node, and a mapping's keys are
// hashed again at every lookup. Each entry holds a reference to its int, so
// an entry is only ever found for the very object it was computed for (ints
// are immutable); the memo keeps at most kEntries such ints alive.
class HashIntMemo {
public:
    bool find(PyObject* number, Py_hash_t& out) const {
        const Entry& entry = entries_[index(number)];
        if (entry.number != number) return false;
        out = entry.value;
        return true;
    }
    void remember(PyObject* number, Py_hash_t value) {
        Entry& entry = entries_[index(number)];
        PyObject* old = entry.number;
        entry.number = Py_NewRef(number);
        entry.value = value;
        Py_XDECREF(old);
    }

private:
    static constexpr std::size_t kEntries = 256;
    static std::size_t index(PyObject* number) {
        return (reinterpret_cast<std::uintptr_t>(number) >> 4) % kEntries;
    }
    struct Entry {
        PyObject* number = nullptr;
        Py_hash_t value = 0;
    };
    Entry entries_[kEntries];
};

HashIntMemo memo;

// The value of an int that fits a Py_hash_t, as every hash does; false for a
// larger one. Only exact ints read from a slot are remembered: one that a
// caller's own code handed over (a `_hash` property, an int subclass) is not
// held on to.
bool hash_sized_value(PyObject* value, Py_hash_t& out, bool from_slot = true) {
    if (memo.find(value, out)) return true;
    Py_ssize_t n = PyLong_AsSsize_t(value);
    if (n == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = static_cast<Py_hash_t>(n);
    if (from_slot && PyLong_CheckExact(value)) memo.remember(value, out);
    return true;
}

// hash(value) of the exact int a value carries as its `_hash`.
Py_hash_t carried_int_hash(PyObject* value) {
    Py_hash_t n;
    return hash_sized_value(value, n) ? int_hash(n) : PyObject_Hash(value);
}

bool part_hash(const Registry& r, PyObject* value, Py_hash_t& out, int depth = 0);

// The part hash of a tuple, from its members' (kept out of part_hash, so that
// the common flat cases do not pay for the recursion's frame).
bool tuple_part_hash(const Registry& r, PyObject* value, Py_hash_t& out, int depth) {
    if (depth >= kMaxTupleDepth) return false;
    TupleHash tuple;
    tuple.add(kTupleTag);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(value); ++i) {
        Py_hash_t member;
        if (!part_hash(r, PyTuple_GET_ITEM(value, i), member, depth + 1)) return false;
        tuple.add(member);
    }
    out = int_hash(tuple.result());
    return true;
}

bool part_hash(const Registry& r, PyObject* value, Py_hash_t& out, int depth) {
    PyTypeObject* type = Py_TYPE(value);
    if (type == &PyUnicode_Type) {
        out = static_cast<Py_hash_t>(text_crc(value));
        return true;
    }
    if (type == &PyLong_Type) {
        out = exact_int_hash(value);  // hash(hash(n)) == hash(n)
        return true;
    }
    if (type == &PyTuple_Type) return tuple_part_hash(r, value, out, depth);
    if (value == Py_None) {
        out = kNoneHash;
        return true;
    }
    if (type == &PyBool_Type) {
        out = value == Py_True ? 1 : 0;
        return true;
    }
    PyObject* carried = carried_hash(r, value);
    if (!carried || !PyLong_CheckExact(carried)) return false;
    out = carried_int_hash(carried);
    return true;
}

// What hash(x) gives when type(x).__hash__ returns the int `value`.
Py_hash_t hash_from_int(PyObject* value, bool from_slot = true) {
    Py_hash_t h;
    if (!hash_sized_value(value, h, from_slot)) h = PyLong_Type.tp_hash(value);
    return h == -1 ? -2 : h;
}

// ---- the content hash of a new object -------------------------------------------

bool node_hash(const Registry& r, const ClassSpec& spec, PyObject* const* values, Py_hash_t& out) {
    TupleHash tuple;
    tuple.add(spec.tag);
    for (int i = 0; i < spec.nparams; ++i) {
        Py_hash_t part;
        if (!part_hash(r, values[i], part)) return false;
        tuple.add(part);
    }
    out = tuple.result();
    return true;
}

// combine("Literal", atom, bool(positive)); stable_hash agrees with _part_hash
// on every value part_hash answers for.
bool literal_hash(const Registry& r, const ClassSpec& spec, PyObject* const* values, Py_hash_t& out) {
    Py_hash_t atom;
    if (!part_hash(r, values[0], atom) || !PyBool_Check(values[1])) return false;
    TupleHash tuple;
    tuple.add(spec.tag);
    tuple.add(atom);
    tuple.add(values[1] == Py_True ? 1 : 0);
    out = tuple.result();
    return true;
}

// combine("Clause", *sorted(hash(literal) for literal in literals)), for a
// frozen set of exact literals with their hashes in place.
bool clause_hash(const Registry& r, const ClassSpec& spec, PyObject* const* values, Py_hash_t& out) {
    const ClassSpec* literal = spec_of_role(r, Role::Literal);
    PyObject* literals = values[0];
    if (!literal || !PyFrozenSet_CheckExact(literals)) return false;
    std::vector<Py_hash_t> hashes;
    hashes.reserve(static_cast<std::size_t>(PySet_GET_SIZE(literals)));
    for (PyObject* item : FrozenSetMembers(literals)) {  // nothing runs while reading
        if (Py_TYPE(item) != literal->type) return false;
        PyObject* cached = slot_at(item, literal->hash_offset);
        if (!cached || !PyLong_CheckExact(cached)) return false;
        hashes.push_back(hash_from_int(cached));
    }
    std::sort(hashes.begin(), hashes.end());
    TupleHash tuple;
    tuple.add(spec.tag);
    for (Py_hash_t h : hashes) tuple.add(int_hash(h));
    out = tuple.result();
    return true;
}

bool content_hash(const Registry& r, const ClassSpec& spec, PyObject* const* values, Py_hash_t& out) {
    switch (spec.hash_kind) {
        case HashKind::Node: return node_hash(r, spec, values, out);
        case HashKind::Literal: return literal_hash(r, spec, values, out);
        case HashKind::Clause: return clause_hash(r, spec, values, out);
    }
    return false;
}

// ---- construction checks --------------------------------------------------------
// True only where the class's Python check would pass without running any
// Python code; everything else is left to that check.

bool instance_of(PyObject* value, PyObject* cls) {
    return cls && PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(cls));
}

bool instance_of_role(const Registry& r, PyObject* value, Role role) {
    const ClassSpec* spec = spec_of_role(r, role);
    return spec && PyObject_TypeCheck(value, spec->type);
}

bool non_negative_int(PyObject* value) { return PyLong_CheckExact(value) && non_negative(value); }

// A term: exactly one of the package's term classes (the usual case, asked
// first without walking the class's bases), or an instance of Term.
bool is_term(const Registry& r, PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    for (Role role : {Role::Variable, Role::Constant, Role::FunctionApp}) {
        const ClassSpec* spec = spec_of_role(r, role);
        if (spec && spec->type == type) return true;
    }
    return instance_of(value, r.term_base);
}

// args is a tuple of terms and arity the int len(args).
bool arguments_fit(const Registry& r, PyObject* args, PyObject* arity) {
    if (!PyTuple_CheckExact(args) || !PyLong_CheckExact(arity)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i)
        if (!is_term(r, PyTuple_GET_ITEM(args, i))) return false;
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(arity, &overflow);
    return !overflow && n == PyTuple_GET_SIZE(args);
}

bool passes_natively(const Registry& r, const ClassSpec& spec, PyObject* const* v) {
    using setup::Check;
    switch (spec.check) {
        case Check::None: return true;
        case Check::Python: return false;
        case Check::Variable: return non_negative_int(v[0]);
        case Check::Constant: return PyUnicode_CheckExact(v[0]);
        case Check::FunctionApp:
        case Check::PredicateApp: return PyUnicode_CheckExact(v[0]) && arguments_fit(r, v[2], v[1]);
        case Check::Equality: return instance_of(v[0], r.term_base) && instance_of(v[1], r.term_base);
        case Check::Not: return instance_of(v[0], r.formula_base);
        case Check::Binary:
            return instance_of(v[0], r.formula_base) && instance_of(v[1], r.formula_base);
        case Check::Quantifier:
            return instance_of_role(r, v[0], Role::Variable) && instance_of(v[1], r.formula_base);
        case Check::Literal:
            return instance_of_role(r, v[0], Role::PredicateApp) ||
                   instance_of_role(r, v[0], Role::Equality);
        case Check::Clause: return PyFrozenSet_CheckExact(v[0]);  // members: clause_hash
    }
    return false;
}

// ---- the call of a class ------------------------------------------------------------

int parameter_index(const ClassSpec& spec, PyObject* name) {
    for (int i = 0; i < spec.nparams; ++i)
        if (spec.names[i] == name) return i;
    if (!PyUnicode_CheckExact(name)) return -1;
    for (int i = 0; i < spec.nparams; ++i)
        if (PyUnicode_Compare(spec.names[i], name) == 0) return i;
    return -1;
}

// Binds a call's arguments to the parameters as __init__ would; false for a
// call __init__ would refuse (its own error then tells why).
bool bind(const ClassSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** values) {
    const int n = spec.nparams;
    if (nargs > n) return false;
    int given = static_cast<int>(nargs);
    for (int i = 0; i < given; ++i) values[i] = args[i];
    if (!kwnames || PyTuple_GET_SIZE(kwnames) == 0) {  // by position only
        for (int i = given; i < n; ++i) {
            if (!spec.defaults[i]) return false;
            values[i] = spec.defaults[i];
        }
        return true;
    }
    for (int i = given; i < n; ++i) values[i] = nullptr;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
        int index = parameter_index(spec, PyTuple_GET_ITEM(kwnames, k));
        if (index < 0 || values[index]) return false;
        values[index] = args[nargs + k];
    }
    for (int i = given; i < n; ++i) {
        if (values[i]) continue;
        if (!spec.defaults[i]) return false;
        values[i] = spec.defaults[i];
    }
    return true;
}

// type.__call__(cls, *args, **kwargs): __new__, then __init__.
PyObject* call_generically(PyObject* cls, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    nb::object tuple = steal(PyTuple_New(nargs));
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(tuple.ptr(), i, Py_NewRef(args[i]));
    nb::object kwargs;
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        kwargs = steal(PyDict_New());
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k)
            check(PyDict_SetItem(kwargs.ptr(), PyTuple_GET_ITEM(kwnames, k), args[nargs + k]));
    }
    return PyType_Type.tp_call(cls, tuple.ptr(), kwargs.ptr());
}

PyObject* call_class(int index, PyObject* cls, PyObject* const* args, std::size_t nargsf,
                     PyObject* kwnames) {
    return at_python_boundary([&]() -> PyObject* {
        const Registry& r = *registry();
        const ClassSpec& spec = r.classes[index];
        PyObject* values[kMaxFields];
        if (cls == reinterpret_cast<PyObject*>(spec.type) &&
            bind(spec, args, PyVectorcall_NARGS(nargsf), kwnames, values) && pristine(spec))
            return construct(r, spec, values).release().ptr();
        return call_generically(cls, args, nargsf, kwnames);
    });
}

template <int Index>
PyObject* class_entry(PyObject* cls, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return call_class(Index, cls, args, nargsf, kwnames);
}

template <std::size_t... Index>
constexpr std::array<vectorcallfunc, sizeof...(Index)> class_entries(std::index_sequence<Index...>) {
    return {{&class_entry<static_cast<int>(Index)>...}};
}

constexpr auto kClassEntries = class_entries(std::make_index_sequence<kMaxClasses>());

}  // namespace

std::uint32_t crc32(const char* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = kCrcTable[(crc ^ static_cast<unsigned char>(data[i])) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

Py_hash_t int_hash(Py_hash_t value) {
    Py_uhash_t magnitude = value < 0 ? Py_uhash_t{0} - static_cast<Py_uhash_t>(value)
                                     : static_cast<Py_uhash_t>(value);
    // magnitude % kModulus, folding the bits above the Mersenne prime's width.
    Py_uhash_t folded = (magnitude & kModulus) + (magnitude >> kHashBits);
    if (folded >= kModulus) folded -= kModulus;
    auto reduced = static_cast<Py_hash_t>(folded);
    Py_hash_t h = value < 0 ? -reduced : reduced;
    return h == -1 ? -2 : h;
}

Py_hash_t hash_slot(PyObject* self) {
    const Registry* r = registry();
    if (const ClassSpec* spec = r ? spec_of(*r, Py_TYPE(self)) : nullptr) {
        PyObject* cached = slot_at(self, spec->hash_offset);
        if (cached && PyLong_CheckExact(cached)) return hash_from_int(cached);
    }
    PyObject* value = PyObject_GetAttr(self, names()._hash);
    if (!value) return -1;
    if (!PyLong_Check(value)) {
        Py_DECREF(value);
        PyErr_SetString(PyExc_TypeError, "__hash__ method should return an integer");
        return -1;
    }
    Py_hash_t h = hash_from_int(value, /*from_slot=*/false);
    Py_DECREF(value);
    return h;
}

bool pristine(const ClassSpec& spec) {
    PyTypeObject* type = spec.type;
    if (type->tp_new != PyBaseObject_Type.tp_new || (type->tp_flags & Py_TPFLAGS_IS_ABSTRACT)) return false;
    unsigned int tag = valid_version_tag(type);
    if (tag != 0 && tag == spec.pristine_tag) return true;
    nb::handle cls(reinterpret_cast<PyObject*>(type));
    if (type_lookup(cls, names().__init__) != spec.init ||
        type_lookup(cls, names().__post_init__) != spec.post_init)
        return false;
    spec.pristine_tag = valid_version_tag(type);  // the lookups gave the class a tag
    return true;
}

bool untouched(const ClassSpec& spec) {
    if (!pristine(spec)) return false;
    PyTypeObject* type = spec.type;
    unsigned int tag = valid_version_tag(type);
    if (tag != 0 && tag == spec.untouched_tag) return true;
    nb::handle cls(reinterpret_cast<PyObject*>(type));
    PyObject* own_eq = spec.eq ? spec.eq : spec.value_eq;
    if (type_lookup(cls, names().__hash__) != spec.hash ||
        (own_eq && type_lookup(cls, names().__eq__) != own_eq))
        return false;
    spec.untouched_tag = valid_version_tag(type);
    return true;
}

nb::object construct(const Registry& r, const ClassSpec& spec, PyObject* const* values) {
    PyTypeObject* type = spec.type;
    nb::object self = steal(type->tp_alloc(type, 0));
    for (int i = 0; i < spec.nparams; ++i) slot_at(self.ptr(), spec.offsets[i]) = Py_NewRef(values[i]);
    Py_hash_t h;
    if (passes_natively(r, spec, values) && content_hash(r, spec, values, h)) {
        PyObject* hash_value = steal(PyLong_FromSsize_t(h)).release().ptr();
        slot_at(self.ptr(), spec.hash_offset) = hash_value;
        memo.remember(hash_value, h);
        return self;
    }
    // As __init__ does: the field default first, then __post_init__ checks and hashes.
    slot_at(self.ptr(), spec.hash_offset) = Py_NewRef(spec.hash_default);
    steal(PyObject_CallOneArg(spec.post_init, self.ptr()));
    return self;
}

vectorcallfunc vectorcall_entry(int index) { return kClassEntries[static_cast<std::size_t>(index)]; }

}  // namespace veltrin::interop::nodes::detail

namespace veltrin::interop::nodes {

bool hash_read_natively(PyObject* value) {
    const detail::Registry* r = detail::registry();
    if (!r) return false;
    PyObject* carried = detail::carried_hash(*r, value);
    return carried && PyLong_CheckExact(carried);
}

}  // namespace veltrin::interop::nodes
