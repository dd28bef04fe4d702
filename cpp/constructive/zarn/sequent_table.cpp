// Interning ordered sequents with linear probing (see sequent_table.hpp).
//
// The hash mixes the goal and every antecedent id in order, so sequents that
// differ only in the order of their antecedents are different keys, as they
// are for the search.
#include "sequent_table.hpp"

#include <algorithm>

#include "interop/signals.hpp"

namespace veltrin::zarn {

namespace {
constexpr std::size_t kInitialSlots = 1024;

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}
}  // namespace

SequentTable::SequentTable() : slots_(kInitialSlots) {}

std::uint64_t SequentTable::hash(const SeqView& s) {
    std::uint64_t h = mix(0xCBF29CE484222325ull, s.goal);
    for (std::size_t i = 0; i < s.size; ++i) h = mix(h, s.ants[i]);
    h = mix(h, s.size);
    return h ^ (h >> 31);
}

bool SequentTable::same(const Entry& e, const SeqView& s, std::uint32_t h) const {
    return e.hash == h && e.goal == s.goal && e.size == s.size &&
           std::equal(s.ants, s.ants + s.size, e.ants);
}

std::size_t SequentTable::probe(const SeqView& s, std::uint32_t h) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (slots_[i] != kEmpty && !same(entries_[slots_[i] - 1], s, h)) i = (i + 1) & mask;
    return i;
}

bool SequentTable::find(const SeqView& s, std::uint64_t h, NodeId& verdict) const {
    const std::size_t slot = probe(s, static_cast<std::uint32_t>(h));
    if (slots_[slot] == kEmpty) return false;
    verdict = entries_[slots_[slot] - 1].verdict;
    return true;
}

SeqId SequentTable::intern(const SeqView& s, std::uint64_t full_hash) {
    const auto h = static_cast<std::uint32_t>(full_hash);
    std::size_t slot = probe(s, h);
    if (slots_[slot] != kEmpty) return slots_[slot] - 1;
    if ((entries_.size() + 1) * 2 > slots_.size()) {
        grow();
        slot = probe(s, h);
    }
    const FormulaId* ants = pool_.store(s.ants, s.size);
    const auto id = static_cast<SeqId>(entries_.size());
    entries_.push_back({ants, h, static_cast<std::uint32_t>(s.size), s.goal, kNoDerivation});
    slots_[slot] = id + 1;
    return id;
}

// The table stays as it was until the new slots are complete, so an
// interrupt (KeyboardInterrupt thrown from the poll) leaves it whole.
void SequentTable::grow() {
    ZeroedArray<std::uint32_t> bigger(slots_.size() * 2);
    const std::size_t mask = bigger.size() - 1;
    io::InterruptPoll interrupts(1u << 16);
    for (std::uint32_t id = 0; id < entries_.size(); ++id) {
        interrupts.tick();
        std::size_t i = entries_[id].hash & mask;
        while (bigger[i] != kEmpty) i = (i + 1) & mask;
        bigger[i] = id + 1;
    }
    slots_ = std::move(bigger);
}

}  // namespace veltrin::zarn
