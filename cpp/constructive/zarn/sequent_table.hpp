// Hash-consed sequents and what the search knows about them.
//
// A sequent is an ordered list of antecedent ids and a goal id. The table
// interns such sequents (open addressing, keys stored in one pool) and keeps
// one verdict per interned sequent: the derivation node found for it, or
// "no derivation". The search is a function of the ordered sequent, so a
// verdict, once known, holds for every later meeting of the same sequent in
// the same call: a node found is shared, a failure is not searched again.
//
// Interning every failure would let memory grow with the number of steps;
// failures are therefore only recorded while the pool is below a budget.
// Sequents with a derivation are always interned, since the nodes refer to
// them.
//
// The decision procedure keeps its verdicts in tables of this kind too,
// with a verdict of 1 (derivable) or 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunked.hpp"
#include "formula_table.hpp"

namespace veltrin::zarn {

using SeqId = std::uint32_t;
using NodeId = std::int32_t;
constexpr NodeId kNoDerivation = -1;

// A sequent as a view: `size` ids starting at `ants`, and the goal.
struct SeqView {
    const FormulaId* ants;
    std::size_t size;
    FormulaId goal;
};

class SequentTable {
public:
    static constexpr std::size_t kFailurePoolBudget = std::size_t{1} << 27;  // ids (512 MiB)

    SequentTable();

    static std::uint64_t hash(const SeqView& s);

    // The verdict recorded for `s`, if any.
    bool find(const SeqView& s, std::uint64_t h, NodeId& verdict) const;

    // Interns `s` (if new) and returns its id.
    SeqId intern(const SeqView& s, std::uint64_t h);

    void set_verdict(SeqId id, NodeId verdict) { entries_[id].verdict = verdict; }
    // Frees the lookup index; afterwards only view() may be used.
    void drop_index() { slots_ = {}; }

    // After drop_index(): frees what only sequents before `id` use (the
    // antecedent lists of sequents made after `id`'s are stored after it);
    // those may no longer be viewed.
    void release_before(SeqId id) {
        entries_.release_before(id);
        pool_.release_before(entries_[id].ants);
    }

    // After drop_index(): frees what only sequents from `id` on use (their
    // antecedent lists are stored from `id`'s on); those may no longer be
    // viewed, and nothing may be interned any more.
    void release_from(SeqId id) {
        const FormulaId* ants = entries_[id].ants;
        entries_.release_from(id);
        pool_.release_after(ants);
    }

    bool may_record_failure() const { return pool_.size() < kFailurePoolBudget; }

    SeqView view(SeqId id) const {
        const Entry& e = entries_[id];
        return {e.ants, e.size, e.goal};
    }

private:
    // 24 bytes: the low half of the hash is enough to place an entry (slot
    // indices are 32-bit) and to rule out nearly every unequal key.
    struct Entry {
        const FormulaId* ants;  // in pool_
        std::uint32_t hash;     // low half of the key's hash
        std::uint32_t size;
        FormulaId goal;
        NodeId verdict;
    };
    static constexpr std::uint32_t kEmpty = 0;  // a slot holds entry index + 1

    bool same(const Entry& e, const SeqView& s, std::uint32_t h) const;
    std::size_t probe(const SeqView& s, std::uint32_t h) const;  // slot index
    void grow();

    RunPool<FormulaId> pool_;
    ChunkedArray<Entry> entries_;
    ZeroedArray<std::uint32_t> slots_;  // entry index + 1, or kEmpty
};

}  // namespace veltrin::zarn
