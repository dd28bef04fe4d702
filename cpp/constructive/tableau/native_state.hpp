// Native backend of the rule engine: hash-consed formulas, native branches.
//
// Formulas are read once into a table of nodes keyed by Python equality (a
// native hash table over the formulas' own hashes, compared with ==), so
// equal formulas share one index, exactly as they share one member of a
// Python set. Each distinct formula is classified once (isinstance against
// the module's bound connective classes); whether it is falsum is asked once,
// by the clash test after it is first signed true or when it is tested as an
// implication's consequent, and whether it is verum once, by the clash test
// after it is first signed false or when the countermodel needs it; its
// components are read on first use.
// A world is an index into the proof's registry of created worlds; its
// position in its branch equals its id, because the engine numbers new worlds
// by the branch's world count and copies keep positions. Per world a branch
// keeps the worlds it reaches (a bitset: every world added to a relation set
// is the newest, so ascending order is insertion order) and the formulas
// signed true and false (insertion-ordered sets: a vector for the order, a
// bitset for membership). It keeps the applied signatures as a sorted vector,
// with one bitset of reachable worlds per (rule, formula, world) of T_Not and
// T_Imp, and per world and rule how many leading members are settled.
// One branch state serves the whole search: every change is logged in a
// trail, a branching rule marks the trail before its left side and rolls the
// state back to the mark before its right side, so memory follows the live
// branch rather than the number of branchings. Python is called only to make
// worlds, tree nodes, signed formulas, the countermodel and the result, and
// for the printer in clash messages.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine.hpp"
#include "interop/small_vector.hpp"

namespace veltrin::tableau {

// A set of small integers as a bitset, visited in ascending order. The
// first kInlineWords words live in the object, so small sets copy without
// allocating.
class IdBitset {
public:
    bool contains(std::uint32_t id) const {
        std::size_t word = id / 64;
        return word < size_ && (words()[word] >> (id % 64) & 1u);
    }
    bool insert(std::uint32_t id) {
        std::size_t word = id / 64;
        if (word >= size_) grow(word + 1);
        std::uint64_t mask = std::uint64_t{1} << (id % 64);
        std::uint64_t* bits = words();
        if (bits[word] & mask) return false;
        bits[word] |= mask;
        return true;
    }
    void erase(std::uint32_t id) {
        std::size_t word = id / 64;
        if (word < size_) words()[word] &= ~(std::uint64_t{1} << (id % 64));
    }
    bool empty() const {
        const std::uint64_t* bits = words();
        return std::all_of(bits, bits + size_, [](std::uint64_t word) { return word == 0; });
    }
    bool intersects(const IdBitset& other) const {
        std::size_t n = std::min(size_, other.size_);
        const std::uint64_t *a = words(), *b = other.words();
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] & b[i]) return true;
        return false;
    }
    // The smallest member that `other` (may be null) does not hold.
    std::optional<std::uint32_t> first_not_in(const IdBitset* other) const {
        const std::uint64_t* bits = words();
        for (std::size_t word = 0; word < size_; ++word) {
            std::uint64_t rest = bits[word];
            if (other && word < other->size_) rest &= ~other->words()[word];
            if (rest) return static_cast<std::uint32_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(rest)));
        }
        return std::nullopt;
    }
    template <class F>
    void for_each(F&& visit) const {
        const std::uint64_t* bits = words();
        for (std::size_t word = 0; word < size_; ++word) {
            for (std::uint64_t rest = bits[word]; rest; rest &= rest - 1)
                visit(static_cast<std::uint32_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(rest))));
        }
    }

private:
    static constexpr std::size_t kInlineWords = 4;
    const std::uint64_t* words() const { return heap_.empty() ? inline_.data() : heap_.data(); }
    std::uint64_t* words() { return heap_.empty() ? inline_.data() : heap_.data(); }
    void grow(std::size_t words_needed) {
        if (words_needed > kInlineWords) {
            if (heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
            heap_.resize(words_needed, 0);
        }
        size_ = words_needed;
    }

    std::size_t size_ = 0;  // words in use
    std::array<std::uint64_t, kInlineWords> inline_{};
    std::vector<std::uint64_t> heap_;  // used instead of inline_ once the set outgrows it
};

// A sequence of small integers stored in the object while it is short.
using SmallIds = interop::SmallVector<std::uint32_t, 16>;

// A set of small integers that remembers the order of insertion.
class OrderedIdSet {
public:
    bool contains(std::uint32_t id) const { return members_.contains(id); }
    bool insert(std::uint32_t id) {
        if (!members_.insert(id)) return false;
        order_.push_back(id);
        return true;
    }
    // Takes back the newest member (undoing its insertion).
    void pop_back() {
        members_.erase(order_.back());
        order_.pop_back();
        if (folded_ > order_.size()) {  // the union may hold masks of members gone: fold again
            folded_ = 0;
            mask_union_ = 0;
        }
    }
    // Whether a member may pass the rule's match test: the union of the
    // members' rule masks, folded in as the masks become known (`mask_of`
    // gives -1 for a formula not yet examined, which may match anything).
    template <class MaskOf>
    bool may_match(Tag tag, MaskOf&& mask_of) {
        std::span<const std::uint32_t> members = order_.view();
        for (; folded_ < members.size(); ++folded_) {
            int mask = mask_of(members[folded_]);
            if (mask < 0) return true;
            mask_union_ |= mask;
        }
        return mask_union_ >> static_cast<int>(tag) & 1;
    }
    bool intersects(const OrderedIdSet& other) const { return members_.intersects(other.members_); }
    std::span<const std::uint32_t> order() const { return order_.view(); }

private:
    SmallIds order_;
    IdBitset members_;
    int mask_union_ = 0;
    std::size_t folded_ = 0;  // members whose masks are in mask_union_
};

// A map from 64-bit keys to Python objects by open addressing: one probe
// sequence in a flat array, no node per entry. UINT64_MAX is never a key.
class ObjectTable {
public:
    // The object kept for `key`, or a null handle.
    nb::handle find(std::uint64_t key) const {
        if (keys_.empty()) return {};
        std::size_t slot = find_slot(key);
        return keys_[slot] == key ? nb::handle(values_[slot]) : nb::handle();
    }
    // Keeps `value` for a key that find() did not know.
    void insert(std::uint64_t key, nb::object value) {
        if ((count_ + 1) * 2 > keys_.size()) grow();
        std::size_t slot = find_slot(key);
        keys_[slot] = key;
        values_[slot] = std::move(value);
        ++count_;
    }

private:
    static constexpr std::uint64_t kEmpty = UINT64_MAX;
    std::size_t find_slot(std::uint64_t key) const {
        std::size_t mask = keys_.size() - 1;
        std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
        while (keys_[slot] != kEmpty && keys_[slot] != key) slot = (slot + 1) & mask;
        return slot;
    }
    void grow() {
        std::vector<std::uint64_t> old_keys(keys_.empty() ? 64 : keys_.size() * 2, kEmpty);
        std::vector<nb::object> old_values(old_keys.size());
        old_keys.swap(keys_);
        old_values.swap(values_);
        for (std::size_t i = 0; i < old_keys.size(); ++i) {
            if (old_keys[i] == kEmpty) continue;
            std::size_t slot = find_slot(old_keys[i]);
            keys_[slot] = old_keys[i];
            values_[slot] = std::move(old_values[i]);
        }
    }

    std::vector<std::uint64_t> keys_;
    std::vector<nb::object> values_;
    std::size_t count_ = 0;
};

// A rule signature packed into one integer: tag, formula, world, reachable
// world (kNoWorld for rules without one).
using Signature = unsigned __int128;

inline constexpr std::uint32_t kNoWorld = UINT32_MAX;

struct NativeBranch {
    std::vector<std::uint32_t> worlds;  // registry index of each world, by position
    // Positions reached, per position. Every relation added leads to a newly
    // made world, the highest position so far, so ascending order is the
    // order in which the members were added.
    std::vector<IdBitset> relations;
    std::vector<OrderedIdSet> t_formulas;
    std::vector<OrderedIdSet> f_formulas;
    std::vector<Signature> applied;  // sorted; rules without a reachable world
    // Rules applied per reachable world: (tag, formula, world) -> the
    // positions of the reachable worlds already done, sorted by key.
    std::vector<std::pair<Signature, IdBitset>> applied_reachable;
    // Per position and rule: leading members of the scanned set that need no
    // further look (see Engine::first_unsettled).
    std::vector<std::array<std::uint32_t, kPassCount>> settled;

    // One change to the state, as it is taken back.
    struct Change {
        enum class Kind : unsigned char { World, Relation, True, False, Applied, Reachable, NewReachable, Settled };
        Kind kind;
        std::uint32_t position = 0;  // the world's position (Relation: the source)
        std::uint32_t value = 0;     // Relation, Reachable, NewReachable: a position; Settled: the old count
        Signature key = 0;           // Applied: the signature; (New)Reachable: the key; Settled: the tag
    };
    // The changes since the root, oldest first; Engine marks and rolls back.
    std::vector<Change> trail;
    // The changes before this point were seen by a clash test that found no
    // clash (see NativeBackend::check_clash); nullopt before the first test.
    std::optional<std::size_t> checked;

    void log(Change::Kind kind, std::uint32_t position, std::uint32_t value = 0, Signature key = 0) {
        trail.push_back({kind, position, value, key});
    }
    // Takes back every change after the first `mark` ones, newest first.
    void roll_back(std::size_t mark);
};

inline constexpr std::uint32_t kNoFormula = UINT32_MAX;

struct FormulaNode {
    nb::object object;
    Py_hash_t hash = 0;
    std::uint32_t next_same_hash = kNoFormula;  // the next formula of the table with this hash
    bool is_and = false, is_or = false, is_not = false, is_implies = false, is_iff = false;
    // Answers of _is_falsum, _is_verum and _is_atomic: -1 until first asked.
    signed char falsum = -1, verum = -1, atomic = -1;
    int pass_mask = -1;       // the rule passes it is a candidate of, once known
    nb::object printed;       // the printer's text, once a clash message needs it
    bool components_read = false;
    std::uint32_t left = 0, right = 0;  // `operand` is kept in `left`
};

// A test `_is_falsum` or `_is_verum` as bound in the module. The imported
// predicate refuses anything that is not a formula and otherwise answers
// `formula == CONSTANT`. Between instances of the syntax-tree module's own
// formula classes (exactly; a subclass may redefine equality) equal values
// have equal hashes, so while the bound predicate is still that function and
// the constant is such an instance, such a formula whose hash differs from
// the constant's is answered here; every other object goes to the predicate.
class ConstantTest {
public:
    ConstantTest(nb::object predicate, PyObject* imported, PyObject* constant_name);
    bool operator()(nb::handle formula, Py_hash_t hash) const;

private:
    nb::object predicate_;
    bool shortcut_ = false;
    Py_hash_t constant_hash_ = 0;
};

struct WorldRecord {
    nb::object world;
    nb::object label;  // format(world.name, "")
    std::uint32_t position;  // its place in every branch that holds it
    // Rule labels naming this world ("T_Imp_F (w1)", "T_Imp_T (w1)") and the
    // falsum and verum clash messages at it, once made.
    std::array<nb::object, 2> at_labels;
    nb::object falsum_clash, verum_clash;
};

class NativeBackend {
public:
    using State = std::shared_ptr<NativeBranch>;
    using Formula = std::uint32_t;
    using World = std::uint32_t;
    using Flag = bool;
    using Depth = long long;
    using LevelGuard = io::StackGuard;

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
    std::span<const Formula> formulas(const State& s, bool on_true, World w) const {
        return (on_true ? s->t_formulas : s->f_formulas)[pos(w)].order();
    }
    std::vector<World> reachable(const State& s, World w) const;
    std::optional<World> first_new_reachable(const State& s, Tag tag, Formula f, World w) const;

    Signature signature(Tag tag, Formula f, World w, const World* w_prime) const {
        return static_cast<Signature>(static_cast<unsigned>(tag)) << 96 | static_cast<Signature>(f) << 64 |
               static_cast<Signature>(w) << 32 | (w_prime ? *w_prime : kNoWorld);
    }
    bool applied(const State& s, const Signature& sig) const;
    void record(const State& s, const Signature& sig);

    // Branching rules work on the one state: the left side after a mark, the
    // right side after rolling back to it (see Engine::branch).
    std::size_t mark(const State& s) const { return s->trail.size(); }
    void roll_back(const State& s, std::size_t mark) const { s->roll_back(mark); }
    void add_true(const State& s, World w, Formula f);
    void add_false(const State& s, World w, Formula f);
    World new_world(const State& s, World from);

    bool is_and(Formula f) const { return table_[f].is_and; }
    bool is_or(Formula f) const { return table_[f].is_or; }
    bool is_not(Formula f) const { return table_[f].is_not; }
    bool is_implies(Formula f) const { return table_[f].is_implies; }
    bool is_iff(Formula f) const { return table_[f].is_iff; }
    bool is_falsum(Formula f);
    bool is_verum(Formula f);
    bool is_atomic(Formula f);
    Formula left(Formula f) { return components(f).left; }
    Formula right(Formula f) { return components(f).right; }
    Formula operand(Formula f) { return components(f).left; }
    Formula make_implies(Formula left, Formula right);
    Formula falsum();
    nb::handle formula_object(Formula f) const { return table_[f].object; }
    int mask_of(Formula f) {
        if (table_[f].pass_mask < 0) {
            int mask = rule_mask(*this, f);  // may read components into table_
            table_[f].pass_mask = mask;
        }
        return table_[f].pass_mask;
    }
    std::size_t settled(const State& s, World w, Tag tag) const {
        return s->settled[pos(w)][static_cast<std::size_t>(tag)];
    }
    void set_settled(const State& s, World w, Tag tag, std::size_t count) const {
        std::uint32_t& settled = s->settled[pos(w)][static_cast<std::size_t>(tag)];
        if (settled == count) return;
        s->log(NativeBranch::Change::Kind::Settled, pos(w), settled, static_cast<Signature>(tag));
        settled = static_cast<std::uint32_t>(count);
    }
    bool may_match(const State& s, bool on_true, World w, Tag tag) const {
        return (on_true ? s->t_formulas : s->f_formulas)[pos(w)].may_match(
            tag, [this](std::uint32_t f) { return table_[f].pass_mask; });
    }

    nb::handle world_object(World w) const { return registry_[w].world; }
    nb::object world_label(World w) const { return registry_[w].label; }
    // The signed formula `make()` gives for (sign, f, w), made once per proof.
    template <class Make>
    nb::object kept_signed_formula(bool is_true, Formula f, World w, Make&& make) {
        ObjectTable& table = signed_formulas_[is_true];
        if (nb::handle kept = table.find(pair_key(f, w))) return nb::borrow(kept);
        nb::object made = make();
        table.insert(pair_key(f, w), made);
        return made;
    }
    // The label `make()` gives for `tag` at w, made once per world: the texts
    // are equal for every step at the world, so the step nodes share one.
    template <class Make>
    nb::object kept_label(const char* tag, World w, Make&& make) {
        std::size_t slot = std::string_view(tag) == "T_Imp_F" ? 0 : std::string_view(tag) == "T_Imp_T" ? 1 : 2;
        if (slot == 2) return make();
        nb::object& kept = registry_[w].at_labels[slot];
        if (!kept.is_valid()) kept = make();
        return kept;
    }

    // Runs pending signal handlers every so many steps of the search.
    void tick() { poll_.tick(); }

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
    // The answer of `test` for f, asked once and kept in the node's `answer`
    // field; a formula that passes is listed in `passed`.
    bool constant_answer(Formula f, signed char FormulaNode::*answer, const ConstantTest& test,
                         std::vector<Formula>& passed);
    static long long world_count(const NativeBranch& s) { return static_cast<long long>(s.worlds.size()); }
    std::uint32_t pos(World w) const { return registry_[w].position; }
    static Signature without_reachable(Signature sig) { return sig | kNoWorld; }
    static std::uint64_t pair_key(Formula f, World w) { return std::uint64_t{f} << 32 | w; }
    nb::object clash_message(nb::object WorldRecord::*kept, const char* text, World w);
    std::optional<nb::object> clash_at(const NativeBranch& s, std::size_t p);
    std::vector<std::uint32_t> changed_positions_;  // scratch of check_clash
    static const IdBitset* done_reachable(const NativeBranch& s, Signature key);
    const FormulaNode& components(Formula f);
    World register_world(const State& s, nb::handle world);
    std::optional<Formula> find(nb::handle formula, Py_hash_t hash);
    Formula insert(FormulaNode node);

    long long max_depth_, max_worlds_;
    long long node_counter_ = 0;
    std::vector<WorldRecord> registry_;
    std::vector<FormulaNode> table_;
    // The first formula of table_ with each hash; the others follow through
    // FormulaNode::next_same_hash, in the order they were added.
    std::unordered_map<Py_hash_t, Formula> first_with_hash_;
    std::vector<Formula> falsum_ids_, verum_ids_;
    // Formulas signed true (false) since the last clash test that have not
    // been asked whether they are falsum (verum).
    std::vector<Formula> unasked_true_, unasked_false_;
    std::map<std::pair<Formula, Formula>, Formula> implications_;
    // Texts and values that many nodes repeat, made once per proof and
    // shared: signed formulas by sign and (formula, world), complementary
    // clash messages by (formula, world).
    std::array<ObjectTable, 2> signed_formulas_;
    ObjectTable complementary_clashes_;
    std::optional<Formula> falsum_id_;
    nb::object sign_true_, sign_false_;
    ConstantTest is_falsum_, is_verum_;
    nb::object is_atomic_fn_, and_, or_, not_, implies_, iff_;
    // Objects already read, by identity (each held in `aliases_`), so that a
    // formula object met again needs no hashing.
    std::unordered_map<PyObject*, Formula> by_identity_;
    std::vector<nb::object> aliases_;
    io::InterruptPoll poll_{256};
};

}  // namespace veltrin::tableau
