// Native backend of the rule engine: hash-consed formulas, native branches.
//
// Formulas are read once into a table of nodes keyed by Python equality (a
// dict from formula to index), so equal formulas share one index, exactly as
// they share one member of a Python set. Each distinct formula is classified
// once (isinstance against the module's bound connective classes) and asked
// once whether it is falsum and verum; its components are read on first use.
// A world is an index into the proof's registry of created worlds; its
// position in its branch equals its id, because the engine numbers new worlds
// by the branch's world count and copies keep positions. Per world a branch
// keeps the worlds it reaches and the formulas signed true and false as
// insertion-ordered sets (a vector for the order, a bitset for membership),
// and the applied signatures as a sorted vector; a copy is a few vector
// copies. Python is called only to make worlds, tree nodes, signed formulas,
// the countermodel and the result, and for the printer in clash messages.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine.hpp"

namespace veltrin::tableau {

// A set of small integers as a bitset, visited in ascending order.
class IdBitset {
public:
    bool contains(std::uint32_t id) const {
        std::size_t word = id / 64;
        return word < bits_.size() && (bits_[word] >> (id % 64) & 1u);
    }
    bool insert(std::uint32_t id) {
        std::size_t word = id / 64;
        if (word >= bits_.size()) bits_.resize(word + 1, 0);
        std::uint64_t mask = std::uint64_t{1} << (id % 64);
        if (bits_[word] & mask) return false;
        bits_[word] |= mask;
        return true;
    }
    bool intersects(const IdBitset& other) const {
        std::size_t n = std::min(bits_.size(), other.bits_.size());
        for (std::size_t i = 0; i < n; ++i)
            if (bits_[i] & other.bits_[i]) return true;
        return false;
    }
    template <class F>
    void for_each(F&& visit) const {
        for (std::size_t word = 0; word < bits_.size(); ++word) {
            for (std::uint64_t rest = bits_[word]; rest; rest &= rest - 1)
                visit(static_cast<std::uint32_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(rest))));
        }
    }

private:
    std::vector<std::uint64_t> bits_;
};

// A set of small integers that remembers the order of insertion.
class OrderedIdSet {
public:
    bool contains(std::uint32_t id) const { return members_.contains(id); }
    bool insert(std::uint32_t id) {
        if (!members_.insert(id)) return false;
        order_.push_back(id);
        return true;
    }
    bool intersects(const OrderedIdSet& other) const { return members_.intersects(other.members_); }
    const std::vector<std::uint32_t>& order() const { return order_; }

private:
    std::vector<std::uint32_t> order_;
    IdBitset members_;
};
struct Signature {
    std::uint32_t formula;
    std::uint32_t world;
    std::uint32_t reachable;  // kNoWorld for rules without one
    Tag tag;
    auto operator<=>(const Signature&) const = default;
};

inline constexpr std::uint32_t kNoWorld = UINT32_MAX;

struct NativeBranch {
    std::vector<std::uint32_t> worlds;  // registry index of each world, by position
    // Positions reached, per position. Every relation added leads to a newly
    // made world, the highest position so far, so ascending order is the
    // order in which the members were added.
    std::vector<IdBitset> relations;
    std::vector<OrderedIdSet> t_formulas;
    std::vector<OrderedIdSet> f_formulas;
    std::vector<Signature> applied;  // sorted
};

struct FormulaNode {
    nb::object object;
    bool is_and = false, is_or = false, is_not = false, is_implies = false, is_iff = false;
    bool falsum = false, verum = false;
    signed char atomic = -1;  // unknown until the countermodel asks
    bool components_read = false;
    std::uint32_t left = 0, right = 0;  // `operand` is kept in `left`
};

struct WorldRecord {
    nb::object world;
    nb::object label;  // format(world.name, "")
    std::uint32_t position;  // its place in every branch that holds it
};

class NativeBackend {
public:
    using State = std::shared_ptr<NativeBranch>;
    using Formula = std::uint32_t;
    using World = std::uint32_t;
    using Flag = bool;
    using Depth = long long;

    NativeBackend(long long max_depth, long long max_worlds);

    // Setup and read-out for `prove`.
    Formula intern(nb::handle formula);
    World add_root_world(const State& state, nb::handle world);
    nb::object extract_countermodel(const NativeBranch& state);
    long long node_count() const { return node_counter_; }

    // --- the engine's interface ---
    std::optional<nb::object> check_clash(const State& state);
    bool depth_reached(Depth depth) const { return depth >= max_depth_; }
    bool too_many_worlds(const State& s) const { return world_count(*s) > max_worlds_; }
    bool can_create_world(const State& s) const { return world_count(*s) < max_worlds_; }
    Depth next_depth(Depth depth) const { return depth + 1; }

    const std::vector<World>& worlds(const State& s) const { return s->worlds; }
    const std::vector<Formula>& formulas(const State& s, bool on_true, World w) const {
        return (on_true ? s->t_formulas : s->f_formulas)[pos(w)].order();
    }
    std::vector<World> reachable(const State& s, World w) const;

    Signature signature(Tag tag, Formula f, World w, const World* w_prime) const {
        return {f, w, w_prime ? *w_prime : kNoWorld, tag};
    }
    bool applied(const State& s, const Signature& sig) const;
    void record(const State& s, const Signature& sig);

    State copy(const State& s) const { return std::make_shared<NativeBranch>(*s); }
    void add_true(const State& s, World w, Formula f);
    void add_false(const State& s, World w, Formula f) { s->f_formulas[pos(w)].insert(f); }
    World new_world(const State& s, World from);

    bool is_and(Formula f) const { return table_[f].is_and; }
    bool is_or(Formula f) const { return table_[f].is_or; }
    bool is_not(Formula f) const { return table_[f].is_not; }
    bool is_implies(Formula f) const { return table_[f].is_implies; }
    bool is_iff(Formula f) const { return table_[f].is_iff; }
    bool is_falsum(Formula f) const { return table_[f].falsum; }
    Formula left(Formula f) { return components(f).left; }
    Formula right(Formula f) { return components(f).right; }
    Formula operand(Formula f) { return components(f).left; }
    Formula make_implies(Formula left, Formula right);
    Formula falsum();
    nb::handle formula_object(Formula f) const { return table_[f].object; }

    nb::handle world_object(World w) const { return registry_[w].world; }
    nb::object world_label(World w) const { return registry_[w].label; }

    nb::object next_id() { return io::steal(PyLong_FromLongLong(++node_counter_)); }
    nb::object sign(bool is_true) const { return is_true ? sign_true_ : sign_false_; }
    static bool truth(Flag flag) { return flag; }
    static Flag true_flag() { return true; }
    static Flag false_flag() { return false; }
    static State no_state() { return nullptr; }
    static nb::handle flag_object(Flag flag) { return flag ? Py_True : Py_False; }

    template <class E>
    typename E::Result recurse(E& engine, const State& s, nb::handle child, Depth depth) {
        return engine.expand(s, child, depth);
    }

private:
    static long long world_count(const NativeBranch& s) { return static_cast<long long>(s.worlds.size()); }
    std::uint32_t pos(World w) const { return registry_[w].position; }
    const FormulaNode& components(Formula f);
    World register_world(const State& s, nb::handle world);

    long long max_depth_, max_worlds_;
    long long node_counter_ = 0;
    std::vector<WorldRecord> registry_;
    std::vector<FormulaNode> table_;
    nb::object index_;  // dict: formula -> index in table_
    std::vector<Formula> falsum_ids_, verum_ids_;
    std::map<std::pair<Formula, Formula>, Formula> implications_;
    std::optional<Formula> falsum_id_;
    nb::object sign_true_, sign_false_;
    nb::object is_falsum_fn_, is_verum_fn_, is_atomic_fn_, and_, or_, not_, implies_, iff_;
};

}  // namespace veltrin::tableau
