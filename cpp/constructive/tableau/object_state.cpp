// The object backend: the rule engine's steps on `_BranchState` objects.
//
// See object_state.hpp. Each container is read from the state when a step
// needs it, list copies are taken as each loop starts, and every bound of
// the prover is read from the instance at each use.
#include "object_state.hpp"

namespace veltrin::tableau {

namespace {

// `PySequence_List` copies any iterable into a new list, so changes the engine makes to a state's
// containers while looping do not disturb the walk.
nb::object as_list(nb::handle iterable) { return io::steal(PySequence_List(iterable.ptr())); }

// Holds an owned reference to each item, in the source's iteration order; an empty iterable gives
// an empty vector.
std::vector<nb::object> items_of(nb::handle iterable) {
    nb::object list = as_list(iterable);
    std::vector<nb::object> out;
    out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list.ptr())));
    for (nb::handle item : nb::borrow<nb::list>(list)) out.push_back(nb::borrow(item));
    return out;
}

// `PyObject_RichCompareBool` gives -1 on error (passed to `io::check`), 0 or 1; only 1 counts as
// true.
bool compare(nb::handle a, nb::handle b, int op) {
    return io::check(PyObject_RichCompareBool(a.ptr(), b.ptr(), op)) == 1;
}

// Counts worlds as `len(state.worlds)`; a negative length means a Python error is already set, and
// it is rethrown.
nb::object world_count(nb::handle state) {
    Py_ssize_t n = PyObject_Length(io::attr(state, names.worlds).ptr());
    if (n < 0) throw nb::python_error();
    return io::steal(PyLong_FromSsize_t(n));
}

// The first member of a set in its iteration order.
nb::object first_member(nb::handle set) {
    // If the set is empty this raises `StopIteration`; an error raised during iteration is
    // rethrown unchanged.
    nb::object iterator = io::steal(PyObject_GetIter(set.ptr()));
    PyObject* item = PyIter_Next(iterator.ptr());
    if (!item) {
        if (PyErr_Occurred()) throw nb::python_error();
        io::raise(PyExc_StopIteration, "");
    }
    return nb::steal(item);
}

nb::object clash(nb::handle world, nb::handle formula, nb::handle message) {
    return io::steal(PyTuple_Pack(3, world.ptr(), formula.ptr(), message.ptr()));
}

}  // namespace

// Walks the worlds in order and checks three things per world: a true-signed falsum, then a
// false-signed verum, then a formula signed both ways. The first hit is returned as (world,
// formula, message); if no world clashes, the result is None.
nb::object check_clash_object(nb::handle state) {
    nb::object is_falsum = global(global_names.is_falsum);
    nb::object is_verum = global(global_names.is_verum);
    for (const nb::object& w : items_of(io::attr(state, names.worlds))) {
        nb::object t_set = get_or_empty_set(io::attr(state, names.t_formulas), w);
        nb::object f_set = get_or_empty_set(io::attr(state, names.f_formulas), w);
        for (const nb::object& f : items_of(t_set)) {
            if (io::truthy(call(is_falsum, {f})))
                return clash(w, f, io::concat({io::text("Falsum bot asserted TRUE at "),
                                           formatted(io::attr(w, names.name))}));
        }
        for (const nb::object& f : items_of(f_set)) {
            if (io::truthy(call(is_verum, {f})))
                return clash(w, f, io::concat({io::text("Verum top asserted FALSE at "),
                                           formatted(io::attr(w, names.name))}));
        }
        // When several formulas are complementary, the one reported is the first in the
        // intersection's iteration order.
        nb::object common = call_method(t_set, names.intersection, {f_set});
        if (io::truthy(common)) {
            nb::object formula = first_member(common);
            nb::object printed = call(global(global_names.printer), {formula});
            return clash(w, formula, io::concat({io::text("Complementary clash on "), formatted(printed),
                                             io::text(" at "), formatted(io::attr(w, names.name))}));
        }
    }
    return nb::none();
}

// The hook flags and the connective classes are captured once here, so they stay fixed for this
// backend's single `_expand_branch` call.
ObjectBackend::ObjectBackend(nb::handle prover)
    : prover_(prover),
      own_expand_(io::is_own_method(prover, names._expand_branch, state().own_expand_branch)),
      own_clash_(io::is_own_method(prover, names._check_clash, state().own_check_clash)),
      own_next_id_(io::is_own_method(prover, names._next_node_id, state().own_next_node_id)),
      and_(global(global_names.And)),
      or_(global(global_names.Or)),
      not_(global(global_names.Not)),
      implies_(global(global_names.Implies)),
      iff_(global(global_names.Iff)) {}

// Only the message, the third element of the clash tuple, is passed to the engine; the world and
// formula are dropped.
std::optional<nb::object> ObjectBackend::check_clash(const State& state) {
    nb::object found = own_clash_ ? check_clash_object(state)
                                  : call_method(prover_, names._check_clash, {state});
    if (found.is_none()) return std::nullopt;
    return unpack(found, 3)[2];
}

// `max_depth` is re-read from the prover on every call. Example: with `max_depth` 3, a depth of 3
// counts as reached.
bool ObjectBackend::depth_reached(const Depth& depth) const {
    return compare(depth, io::attr(prover_, names.max_depth), Py_GE);
}

// The test is a strict greater-than. With `max_worlds` 50 and 50 worlds, this is false, and
// `can_create_world` below is also false, so a full state neither fails nor grows.
bool ObjectBackend::too_many_worlds(const State& s) const {
    return compare(world_count(s), io::attr(prover_, names.max_worlds), Py_GT);
}

bool ObjectBackend::can_create_world(const State& s) const {
    return compare(world_count(s), io::attr(prover_, names.max_worlds), Py_LT);
}

ObjectBackend::Depth ObjectBackend::next_depth(const Depth& depth) const {
    nb::object one = io::steal(PyLong_FromLong(1));
    return io::steal(PyNumber_Add(depth.ptr(), one.ptr()));
}

std::vector<ObjectBackend::World> ObjectBackend::worlds(const State& s) const {
    return items_of(io::attr(s, names.worlds));
}

std::vector<ObjectBackend::Formula> ObjectBackend::formulas(const State& s, bool on_true,
                                                            const World& w) const {
    return items_of(get_or_empty_set(io::attr(s, on_true ? names.t_formulas : names.f_formulas), w));
}

std::vector<ObjectBackend::World> ObjectBackend::reachable(const State& s, const World& w) const {
    return items_of(get_or_empty_set(io::attr(s, names.relations), w));
}

// The tag text, formula and world form the key stored in `applied_rules`. The optional second
// world gives a four-tuple, keeping rules applied toward different target worlds apart.
nb::object ObjectBackend::signature(Tag tag, const Formula& f, const World& w,
                                    const World* w_prime) const {
    nb::object tag_value = io::steal(PyUnicode_InternFromString(tag_text(tag)));
    if (w_prime) return io::steal(PyTuple_Pack(4, tag_value.ptr(), f.ptr(), w.ptr(), w_prime->ptr()));
    return io::steal(PyTuple_Pack(3, tag_value.ptr(), f.ptr(), w.ptr()));
}

// Membership uses the formulas' and worlds' hashing and equality; any error raised there
// propagates.
bool ObjectBackend::applied(const State& s, const nb::object& sig) const {
    nb::object applied_rules = io::attr(s, names.applied_rules);
    return io::check(PySequence_Contains(applied_rules.ptr(), sig.ptr())) == 1;
}

void ObjectBackend::record(const State& s, const nb::object& sig) const {
    set_add(io::attr(s, names.applied_rules), sig);
}

ObjectBackend::State ObjectBackend::copy(const State& s) const { return call_method(s, names.copy, {}); }

void ObjectBackend::add_true(const State& s, const World& w, const Formula& f) const {
    call_method(s, names.add_t_formula, {w, f});
}

void ObjectBackend::add_false(const State& s, const World& w, const Formula& f) const {
    call_method(s, names.add_f_formula, {w, f});
}

// The new world's id is the count taken before it is added. With w0..w2 present, the new world is
// id 3 named "w3"; it is then added to the state and linked from `from`.
ObjectBackend::World ObjectBackend::new_world(const State& s, const World& from) const {
    nb::object id = world_count(s);
    nb::object name = io::concat({io::text("w"), formatted(id)});
    World created = call_kw(global(global_names.World), {id, name}, state().kw.world.ptr());
    call_method(s, names.add_world, {created});
    call_method(s, names.add_relation, {from, created});
    return created;
}

ObjectBackend::Formula ObjectBackend::make_implies(const Formula& left, const Formula& right) const {
    return call_kw(global(global_names.Implies), {left, right}, state().kw.implies.ptr());
}

// Does the same as `prover_next_node_id`: in-place add, write back, then re-read the attribute, so
// the caller gets the value the instance now holds.
nb::object ObjectBackend::next_id() const {
    if (!own_next_id_) return call_method(prover_, names._next_node_id, {});
    nb::object one = io::steal(PyLong_FromLong(1));
    nb::object counter = io::steal(PyNumber_InPlaceAdd(io::attr(prover_, names._node_counter).ptr(), one.ptr()));
    set_attr(prover_, names._node_counter, counter);
    return io::attr(prover_, names._node_counter);
}

nb::object ObjectBackend::sign(bool is_true) const {
    return io::attr(global(global_names.Sign), is_true ? names.TRUE : names.FALSE);
}

}  // namespace veltrin::tableau
