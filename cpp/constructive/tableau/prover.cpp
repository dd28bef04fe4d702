// The prover: settings, node numbering, clash test, expansion and proving.
//
// `prove` signs the premises true and the target false at the root world w0,
// makes the root node and expands it. When the instance's type overrides none
// of the hooks (`_expand_branch`, `_check_clash`, `_next_node_id`,
// `_extract_countermodel`) and both bounds are integers, the whole search
// runs on the native backend and the counter is written back to
// `_node_counter` at the end (also when an error ends the search). Otherwise
// every step goes through the instance on `_BranchState` objects. Both paths
// run the one rule engine of engine.hpp.
#include <climits>

#include "native_state.hpp"
#include "object_state.hpp"

namespace veltrin::tableau {

namespace {

nb::object integer(long long value) { return io::steal(PyLong_FromLongLong(value)); }

// max(1, value) as the builtin computes it: `value` when it is greater than 1.
nb::object at_least_one(nb::handle value) {
    // Compares with `>` against 1 and returns the value unchanged when it is greater, otherwise 1.
    // Example: 0 or -5 becomes 1, and 7 stays 7.
    nb::object one = integer(1);
    if (io::check(PyObject_RichCompareBool(value.ptr(), one.ptr(), Py_GT))) return nb::borrow(value);
    return one;
}

// The value of an integer bound, clamped to the range of long long; nothing
// when the bound is not an integer.
std::optional<long long> integer_bound(nb::handle value) {
    // Because `bool` subclasses `int`, True passes this check and is read as 1.
    if (!PyLong_Check(value.ptr())) return std::nullopt;
    int overflow = 0;
    // -1 is a legitimate value, so an error is recognised only when `PyErr_Occurred` also reports
    // one. An overflow saturates instead: 10**30 becomes `LLONG_MAX`.
    long long result = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (result == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow > 0) return LLONG_MAX;
    if (overflow < 0) return LLONG_MIN;
    return result;
}

// Every one of the four hooks must be the module's own; overriding any single one sends the whole
// proof down the object path.
bool hooks_are_own(nb::handle self) {
    return io::is_own_method(self, names._expand_branch, state().own_expand_branch) &&
           io::is_own_method(self, names._check_clash, state().own_check_clash) &&
           io::is_own_method(self, names._next_node_id, state().own_next_node_id) &&
           io::is_own_method(self, names._extract_countermodel, state().own_extract_countermodel);
}

// Example: id 0 gives World with id 0 and name "w0", both passed by keyword.
nb::object make_world(long long id) {
    nb::object name = io::text(("w" + std::to_string(id)).c_str());
    return call_kw(global(global_names.World), {integer(id), name}, state().kw.world.ptr());
}

// The root node records the target signed FALSE at w0, with rule label "Target".
nb::object make_root(nb::handle id, nb::handle target, nb::handle w0) {
    nb::object false_sign = io::attr(global(global_names.Sign), names.FALSE);
    nb::object signed_formula = call(global(global_names.SignedFormula), {false_sign, target, w0});
    return call_kw(global(global_names.TableauNode), {id, signed_formula, io::text("Target"), w0},
                   state().kw.node.ptr());
}

// `is_closed` is set on the root before the tree and result objects wrap it.
nb::object make_result(nb::handle root, nb::handle closed, nb::handle model, nb::handle target,
                       nb::handle premises) {
    set_attr(root, names.is_closed, closed);
    nb::object tree = call_kw(global(global_names.TableauProofTree), {root}, state().kw.tree.ptr());
    return call_kw(global(global_names.TableauProofResult), {closed, tree, model, target, premises},
                   state().kw.result.ptr());
}

nb::object prove_native(nb::handle self, nb::handle target, nb::handle premises, long long max_depth,
                        long long max_worlds) {
    // The search makes millions of tree nodes and no reference cycles; left
    // running, the collector would walk them again and again.
    io::CollectorPause collector_paused;
    // Constructed outside the try so that the handler can still read `node_count` after a failure.
    NativeBackend backend(max_depth, max_worlds);
    try {
        auto state = std::make_shared<NativeBranch>();
        nb::object w0 = make_world(0);
        NativeBackend::World root_world = backend.add_root_world(state, w0);
        // Premises are signed true in their given order, and the target is signed false last, all
        // at the root world.
        for (nb::handle premise : nb::borrow<nb::tuple>(premises))
            backend.add_true(state, root_world, backend.intern(premise));
        backend.add_false(state, root_world, backend.intern(target));
        nb::object root = make_root(backend.next_id(), target, w0);

        Engine<NativeBackend> engine(backend);
        // Expansion starts at depth 1, as on the object path.
        Engine<NativeBackend>::Result answer = engine.expand(state, root, 1);
        nb::object model = nb::none();
        // A countermodel is extracted only when the search ended unclosed with an open branch to
        // read it from.
        if (!answer.closed && answer.open) model = backend.extract_countermodel(*answer.open);
        set_attr(self, names._node_counter, integer(backend.node_count()));
        return make_result(root, NativeBackend::flag_object(answer.closed), model, target, premises);
    } catch (nb::python_error&) {
        // The counter keeps the number of nodes made before the error.
        if (PyObject_SetAttr(self.ptr(), names._node_counter, integer(backend.node_count()).ptr()) < 0)
            PyErr_Clear();
        throw;
    }
}

// Builds the same starting state as the native path, but every step goes through the instance's
// own, possibly overridden, methods.
nb::object prove_objects(nb::handle self, nb::handle target, nb::handle premises) {
    nb::object w0 = make_world(0);
    nb::object state = call(global(global_names.BranchState), {});
    call_method(state, names.add_world, {w0});
    for (nb::handle premise : nb::borrow<nb::tuple>(premises))
        call_method(state, names.add_t_formula, {w0, premise});
    call_method(state, names.add_f_formula, {w0, target});
    nb::object id = call_method(self, names._next_node_id, {});
    nb::object root = make_root(id, target, w0);

    nb::object answer = call_method_kw(self, names._expand_branch, {state, root, integer(1)},
                                       tableau::state().kw.expand.ptr());
    std::vector<nb::object> parts = unpack(answer, 2);
    nb::object model = nb::none();
    // `parts[0]` is the closed flag, judged by truthiness, and `parts[1]` is the open branch state
    // or None.
    if (!io::truthy(parts[0]) && !parts[1].is_none())
        model = call_method(self, names._extract_countermodel, {parts[1]});
    return make_result(root, parts[0], model, target, premises);
}

}  // namespace

nb::object prover_init(nb::handle self, nb::handle max_depth, nb::handle max_worlds) {
    // A null handle means the argument was not given; the defaults are 100 and 50, and either
    // value is then raised to at least 1.
    set_attr(self, names.max_depth, at_least_one(max_depth ? nb::handle(max_depth) : integer(100)));
    set_attr(self, names.max_worlds, at_least_one(max_worlds ? nb::handle(max_worlds) : integer(50)));
    set_attr(self, names._node_counter, integer(0));
    return nb::none();
}

nb::object prover_next_node_id(nb::handle self) {
    nb::object one = integer(1);
    // In-place add on the stored counter, which is then written back and re-read. Example: a
    // counter of 0 returns 1.
    nb::object counter =
        io::steal(PyNumber_InPlaceAdd(io::attr(self, names._node_counter).ptr(), one.ptr()));
    set_attr(self, names._node_counter, counter);
    return io::attr(self, names._node_counter);
}

nb::object prover_check_clash(nb::handle state) {
    return check_clash_object(state);
}

nb::object prover_expand_branch(nb::handle self, nb::handle state, nb::handle node, nb::handle depth) {
    ObjectBackend backend(self);
    Engine<ObjectBackend> engine(backend);
    Engine<ObjectBackend>::Result answer =
        engine.expand(nb::borrow(state), node, nb::borrow(depth));
    // The result is the Python pair (closed, open) that callers of `_expand_branch` unpack.
    return io::steal(PyTuple_Pack(2, answer.closed.ptr(), answer.open.ptr()));
}

nb::object prover_prove(nb::handle self, nb::handle target, nb::handle premises) {
    // The counter restarts at 0 for every proof, whichever path runs.
    set_attr(self, names._node_counter, integer(0));
    // Missing, None or empty premises become an empty tuple; any other iterable is copied into a
    // tuple once.
    nb::object premise_list = (premises && io::truthy(premises))
                                  ? io::steal(PySequence_Tuple(premises.ptr()))
                                  : io::steal(PyTuple_New(0));
    // A bound that is not an int, such as 2.5, fails `integer_bound` and sends even an unmodified
    // prover to the object path.
    if (hooks_are_own(self)) {
        std::optional<long long> max_depth = integer_bound(io::attr(self, names.max_depth));
        std::optional<long long> max_worlds = integer_bound(io::attr(self, names.max_worlds));
        if (max_depth && max_worlds)
            return prove_native(self, target, premise_list, *max_depth, *max_worlds);
    }
    return prove_objects(self, target, premise_list);
}

namespace {

// self.prove(target=target, premises=premises).<field>
nb::object prove_field(nb::handle self, nb::handle target, nb::handle premises, PyObject* field) {
    // Goes through the instance's `prove` with keywords, so an override of `prove` is honoured.
    nb::handle premises_value = premises ? nb::handle(premises) : nb::none();
    nb::object result = call_method_kw(self, names.prove, {target, premises_value}, state().kw.prove.ptr());
    return io::attr(result, field);
}

}  // namespace

nb::object prover_is_valid(nb::handle self, nb::handle target, nb::handle premises) {
    return prove_field(self, target, premises, names.is_valid);
}

nb::object prover_countermodel(nb::handle self, nb::handle target, nb::handle premises) {
    return prove_field(self, target, premises, names.countermodel);
}

// Copies the world list once and reuses it for three passes: worlds, relations from each world,
// and valuations. Only true-signed atoms that are neither falsum nor verum become valuations.
// Interrupts are polled through a 64-step poll.
nb::object prover_extract_countermodel(nb::handle s) {
    io::InterruptPoll poll(64);
    nb::object model = io::call(global(global_names.KripkeModel), {});
    nb::object worlds = io::steal(PySequence_List(io::attr(s, names.worlds).ptr()));
    for (nb::handle w : nb::borrow<nb::list>(worlds)) {
        poll.tick();
        call_method(model, names.add_world, {w});
    }
    nb::object relations = io::attr(s, names.relations);
    for (nb::handle u : nb::borrow<nb::list>(worlds)) {
        nb::object reached = io::steal(PySequence_List(get_or_empty_set(relations, u).ptr()));
        for (nb::handle v : nb::borrow<nb::list>(reached)) {
            poll.tick();
            call_method(model, names.add_relation, {u, v});
        }
    }
    nb::object t_formulas = io::attr(s, names.t_formulas);
    nb::object is_atomic = global(global_names.is_atomic);
    nb::object is_falsum = global(global_names.is_falsum);
    nb::object is_verum = global(global_names.is_verum);
    for (nb::handle w : nb::borrow<nb::list>(worlds)) {
        nb::object formulas = io::steal(PySequence_List(get_or_empty_set(t_formulas, w).ptr()));
        for (nb::handle f : nb::borrow<nb::list>(formulas)) {
            poll.tick();
            if (io::truthy(io::call(is_atomic, {f})) && !io::truthy(io::call(is_falsum, {f})) &&
                !io::truthy(io::call(is_verum, {f})))
                call_method(model, names.add_valuation, {w, f});
        }
    }
    return model;
}

// Absent bounds default to 100 and 50 here as well, and the prover is built through the bound
// class name, so a rebound class is used.
nb::object prove_tableau(nb::handle formula, nb::handle premises, nb::handle max_depth, nb::handle max_worlds) {
    nb::object depth_value = max_depth ? nb::borrow(max_depth) : integer(100);
    nb::object worlds_value = max_worlds ? nb::borrow(max_worlds) : integer(50);
    nb::object prover = call_kw(global(global_names.TableauProver), {depth_value, worlds_value},
                                state().kw.bounds.ptr());
    nb::handle premises_value = premises ? nb::handle(premises) : nb::none();
    return call_method_kw(prover, names.prove, {formula, premises_value}, state().kw.prove.ptr());
}

}  // namespace veltrin::tableau
