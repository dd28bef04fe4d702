// Object backend of the rule engine: `_BranchState` objects, Python steps.
//
// Used whenever `_expand_branch` runs on a state object (a subclass that
// overrides a hook, or a direct call). Every step goes through Python as the
// instance sees it: the branch state's own methods and containers (sets
// visited in the interpreter's order, with list copies taken as each loop
// starts), the prover's attributes read afresh at each use, and the hooks
// `_check_clash`, `_next_node_id` and `_expand_branch` called through the
// instance unless the instance's type still has the module's own method, in
// which case the native implementation of that same method runs directly.
#pragma once

#include <optional>
#include <vector>

#include "engine.hpp"

namespace veltrin::tableau {

// _check_clash on a `_BranchState` object: None or (world, formula, message).
nb::object check_clash_object(nb::handle state);

// One level of an object-path expansion, counted as the Python call of
// `_expand_branch` it stands for: through the interpreter's recursion check
// (with the C stack check), and, because from 3.12 that check counts native
// recursion against a fixed limit of its own, also against
// sys.getrecursionlimit(), with the levels of every object-path expansion
// running on this thread.
class ObjectLevelGuard {
public:
    ObjectLevelGuard() {
        if (levels_ >= Py_GetRecursionLimit()) {
            PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded in veltrin");
            throw nb::python_error();
        }
        ++levels_;
    }
    ~ObjectLevelGuard() { --levels_; }
    ObjectLevelGuard(const ObjectLevelGuard&) = delete;
    ObjectLevelGuard& operator=(const ObjectLevelGuard&) = delete;

private:
    io::RecursionGuard interpreter_check_;
    static inline thread_local int levels_ = 0;
};

class ObjectBackend {
public:
    using State = nb::object;
    using Formula = nb::object;
    using World = nb::object;
    using Flag = nb::object;
    using Depth = nb::object;
    using LevelGuard = ObjectLevelGuard;

    explicit ObjectBackend(nb::handle prover);

    std::optional<nb::object> check_clash(const State& state);
    bool depth_reached(const Depth& depth) const;
    bool too_many_worlds(const State& s) const;
    bool can_create_world(const State& s) const;
    Depth next_depth(const Depth& depth) const;

    std::vector<World> worlds(const State& s) const;
    std::vector<Formula> formulas(const State& s, bool on_true, const World& w) const;
    std::vector<World> reachable(const State& s, const World& w) const;

    nb::object signature(Tag tag, const Formula& f, const World& w, const World* w_prime) const;
    bool applied(const State& s, const nb::object& sig) const;
    void record(const State& s, const nb::object& sig) const;

    State copy(const State& s) const;
    void add_true(const State& s, const World& w, const Formula& f) const;
    void add_false(const State& s, const World& w, const Formula& f) const;
    World new_world(const State& s, const World& from) const;

    bool is_and(const Formula& f) const { return io::is_instance(f, and_); }
    bool is_or(const Formula& f) const { return io::is_instance(f, or_); }
    bool is_not(const Formula& f) const { return io::is_instance(f, not_); }
    bool is_implies(const Formula& f) const { return io::is_instance(f, implies_); }
    bool is_iff(const Formula& f) const { return io::is_instance(f, iff_); }
    bool is_falsum(const Formula& f) const { return io::truthy(call(global(global_names.is_falsum), {f})); }
    Formula left(const Formula& f) const { return io::attr(f, names.left); }
    Formula right(const Formula& f) const { return io::attr(f, names.right); }
    Formula operand(const Formula& f) const { return io::attr(f, names.operand); }
    Formula make_implies(const Formula& left, const Formula& right) const;
    Formula falsum() const { return global(global_names.FALSUM); }
    nb::handle formula_object(const Formula& f) const { return f; }

    nb::handle world_object(const World& w) const { return w; }
    nb::object world_label(const World& w) const { return formatted(io::attr(w, names.name)); }

    nb::object next_id() const;
    nb::object sign(bool is_true) const;
    static bool truth(const Flag& flag) { return io::truthy(flag); }
    static Flag true_flag() { return nb::borrow(Py_True); }
    static Flag false_flag() { return nb::borrow(Py_False); }
    static State no_state() { return nb::none(); }
    static nb::handle flag_object(const Flag& flag) { return flag; }

    void tick() { poll_.tick(); }

    template <class E>
    typename E::Result recurse(E& engine, const State& s, nb::handle child, const Depth& depth) {
        if (own_expand_) return engine.expand(s, child, depth);
        nb::object answer = call_method(prover_, names._expand_branch, {s, child, depth});
        std::vector<nb::object> parts = unpack(answer, 2);
        return {parts[0], parts[1]};
    }

private:
    nb::handle prover_;
    bool own_expand_, own_clash_, own_next_id_;
    nb::object and_, or_, not_, implies_, iff_;
    // Every step here calls into Python, so signals are looked at often; a
    // backend lives for one `_expand_branch` call of the instance.
    io::InterruptPoll poll_{8};
};

}  // namespace veltrin::tableau
