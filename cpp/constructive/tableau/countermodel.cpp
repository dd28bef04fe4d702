// See countermodel.hpp.
#include "countermodel.hpp"

#include <array>

namespace veltrin::tableau {

namespace {

// The four method names in one fixed order: slot i of the remembered methods belongs to name i, so
// remember_own_class and is_own_model_class must both index through this array.
std::array<PyObject*, 4> method_names() {
    return {names.__init__, names.add_world, names.add_relation, names.add_valuation};
}

// True only when cls is the very class remembered at import and each of the four names still
// resolves on it to the identical object remembered then; replacing any method or binding another
// class sends the writer through the model's methods.
bool is_own_model_class(nb::handle cls) {
    if (!cls.is(state().own_model_class) || !PyType_Check(cls.ptr())) return false;
    std::array<PyObject*, 4> wanted = method_names();
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (io::type_lookup(cls, wanted[i]) != state().own_model_methods[i].ptr()) return false;
    return true;
}

// Looks the attribute up by a C string and returns a new reference.
nb::object field(nb::handle model, const char* name) {
    return io::steal(PyObject_GetAttrString(model.ptr(), name));
}

}  // namespace

// A non-type argument is ignored; a name missing on the class leaves its slot as it was.
void CountermodelWriter::remember_own_class(nb::handle cls) {
    if (!PyType_Check(cls.ptr())) return;
    state().own_model_class = nb::borrow(cls);
    std::array<PyObject*, 4> wanted = method_names();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        PyObject* method = io::type_lookup(cls, wanted[i]);  // borrowed, NULL when missing
        if (method) state().own_model_methods[i] = nb::borrow(method);
    }
}

// The model is always built by calling the bound class with no arguments; direct_ becomes true
// only when the five containers are exactly list, list, dict, set and set, so a subclass of any of
// them keeps the method path.
CountermodelWriter::CountermodelWriter() {
    nb::object cls = global(global_names.KripkeModel);
    model_ = call(cls, {});
    if (!is_own_model_class(cls)) return;
    worlds_ = field(model_, "worlds");
    relations_ = field(model_, "relations");
    valuation_ = field(model_, "valuation");
    known_ = field(model_, "_known");
    pairs_ = field(model_, "_pairs");
    direct_ = PyList_CheckExact(worlds_.ptr()) && PyList_CheckExact(relations_.ptr()) &&
              PyDict_CheckExact(valuation_.ptr()) && PySet_CheckExact(known_.ptr()) &&
              PySet_CheckExact(pairs_.ptr());
}

// Each world's (id, name) tuple is built once and cached by object address, so a world used in
// many relations is read once.
nb::object CountermodelWriter::key_of(nb::handle world) const {
    auto found = keys_.find(world.ptr());
    if (found != keys_.end()) return found->second;
    nb::object key = nb::make_tuple(io::attr(world, names.id), io::attr(world, names.name));
    keys_.emplace(world.ptr(), key);
    return key;
}

void CountermodelWriter::add_world(nb::handle world) {
    if (!direct_) {
        call_method(model_, names.add_world, {world});
        return;
    }
    // One list serves as the world's valuation entry and as its atoms_ entry, so add_valuation
    // appending to it also fills the model.
    nb::object atoms = io::steal(PyList_New(0));
    io::check(PySet_Add(known_.ptr(), key_of(world).ptr()));
    io::append(worlds_, world);
    io::check(PyDict_SetItem(valuation_.ptr(), world.ptr(), atoms.ptr()));
    atoms_.emplace(world.ptr(), atoms);
}

void CountermodelWriter::add_relation(nb::handle source, nb::handle target) {
    if (!direct_) {
        call_method(model_, names.add_relation, {source, target});
        return;
    }
    // Two (id, name) keys concatenate into one 4-tuple, for example (0, w0) and (1, w1) give (0,
    // w0, 1, w1).
    nb::object pair_key = io::steal(PySequence_Concat(key_of(source).ptr(), key_of(target).ptr()));
    io::check(PySet_Add(pairs_.ptr(), pair_key.ptr()));
    nb::object pair = nb::make_tuple(source, target);
    io::append(relations_, pair);
}

void CountermodelWriter::add_valuation(nb::handle world, nb::handle atom) {
    if (!direct_) {
        call_method(model_, names.add_valuation, {world, atom});
        return;
    }
    // add_world must have run for this world on this writer first, since atoms_.at throws
    // std::out_of_range for an unknown world.
    io::append(atoms_.at(world.ptr()), atom);
}

}  // namespace veltrin::tableau
