// Decider: picks, per query, the SAT-based prover or the memoised search.
//
// Why the SAT-based prover may answer. Call a formula plain when verum and
// falsum flags sit only on opaque formulas (never both on one), no compound
// formula carries a flag, and no compound formula has verum, or an opaque
// formula that is neither atomic nor falsum, as a direct part. On plain
// formulas the search's calculus is Dyckhoff's contraction-free calculus for
// intuitionistic propositional logic, with opaque formulas as atoms, plus Ax
// on compound formulas, which is sound. Each committed rule (R_Imp, R_And,
// L_And, L_Or, L_Imp_Atom, L_Imp_And, L_Imp_Or) has premises that are
// intuitionistically equivalent to its conclusion, so it loses nothing; when
// none applies and no closing rule does, a derivation in Dyckhoff's calculus
// must end with R_Or1, R_Or2 or L_Imp_Imp, which the search tries in turn.
// By induction on the calculus's termination order the search therefore finds
// a derivation exactly when the sequent is intuitionistically provable. The
// premises of every rule are built from parts of plain formulas, so they stay
// plain. Provability depends only on the set of antecedents, so verdicts are
// remembered per (set of antecedents, goal).
//
// Elsewhere (verum inside a compound, such as an un-normalised
// (verum -> p) -> p; an implication whose left side is an opaque non-atomic
// formula; odd flags) the calculus is not intuitionistic logic, and R_Imp is
// not even invertible in it: (X -> q) & r ==> X -> q, with X opaque and not
// atomic, is derivable by L_And and Ax, but the search commits to R_Imp and
// fails. There the memoised transcription of the search answers, on the exact
// ordered sequent.
#include "decide.hpp"

#include <algorithm>
#include <vector>

#include "decide_intuit.hpp"
#include "decide_search.hpp"
#include "interop/signals.hpp"
#include "sequent_table.hpp"

namespace veltrin::zarn::decide {

namespace {

bool any_flag(const FormulaShape& info) { return info.is_verum || info.is_falsum || info.is_atomic; }

// May stand as a direct part of a plain compound formula.
bool plain_part(const FormulaShape& part) {
    if (part.is_verum) return false;
    return part.kind != Connective::Other || part.is_atomic || part.is_falsum;
}

}  // namespace

struct Decider::Impl {
    explicit Impl(FormulaSource& formulas, Method method)
        : formulas(formulas), method(method) {}

    bool plain(FormulaId id);
    bool plain_locally(FormulaId id);
    bool decide_plain(std::span<const FormulaId> antecedents, FormulaId goal);
    bool follows_by_chaining(std::span<const FormulaId> antecedents, FormulaId goal);
    bool holds_by_chaining(FormulaId goal, int depth);
    void chain(FormulaId id);

    // Forward chaining (follows_by_chaining): formula id -> the stamp of
    // the query that found it known; implications still waiting for their
    // left side, and the formulas still to take apart.
    std::vector<std::uint32_t> chained;
    // Goals that the current query found not to hold (same stamps): a goal
    // that shares subformulas is taken apart once per subformula, not once
    // per path to it.
    std::vector<std::uint32_t> refuted;
    std::uint32_t chain_stamp = 0;
    std::vector<FormulaId> waiting, unexplored;
    // Chaining is tried on every query until a trial shows it answers too
    // few of them; then only the SAT refinement is asked.
    std::size_t chained_tries = 0, chained_yes = 0;
    bool chaining_pays() {
        constexpr std::size_t kTrial = 512;
        if (chained_tries == kTrial) return chained_yes * 16 >= kTrial;
        ++chained_tries;
        return true;
    }

    FormulaSource& formulas;
    Method method;
    std::vector<std::uint8_t> plainness;  // per id: 0 unknown, 1 plain, 2 not plain
    SequentTable verdicts;  // per (sorted antecedents without repetitions, goal): 1 or 0
    std::vector<FormulaId> key;  // the antecedents of the query being answered
    std::unique_ptr<IntuitProver> intuit;
    std::unique_ptr<SearchDecider> search;
    io::WorkPoll poll;  // plainness of large formulas, keys of many queries
};

bool Decider::Impl::plain_locally(FormulaId id) {
    FormulaShape info = formulas.info(id);
    if (info.is_verum && info.is_falsum) return false;
    if (info.kind == Connective::Other) return true;
    if (any_flag(info)) return false;
    return plain_part(formulas.info(info.left)) && plain_part(formulas.info(info.right));
}

// Plainness of a formula and all its parts, memoised per id; an explicit
// work list, since formulas may nest deeply.
bool Decider::Impl::plain(FormulaId root) {
    auto known = [&](FormulaId id) -> std::uint8_t {
        return id < plainness.size() ? plainness[id] : 0;
    };
    auto record = [&](FormulaId id, bool value) {
        if (id >= plainness.size()) plainness.resize(id + 1, 0);
        plainness[id] = value ? 1 : 2;
    };
    if (const std::uint8_t answer = known(root)) return answer == 1;  // every query asks again
    std::vector<std::pair<FormulaId, bool>> pending{{root, false}};
    while (!pending.empty()) {
        auto [id, parts_done] = pending.back();
        pending.pop_back();
        poll.spend(64);
        if (known(id)) continue;
        FormulaShape info = formulas.info(id);
        if (info.kind == Connective::Other || !plain_locally(id)) {
            record(id, plain_locally(id));
        } else if (parts_done) {
            record(id, known(info.left) == 1 && known(info.right) == 1);
        } else {
            pending.emplace_back(id, true);
            pending.emplace_back(info.left, false);
            pending.emplace_back(info.right, false);
        }
    }
    return known(root) == 1;
}

void Decider::Impl::chain(FormulaId id) {
    if (id >= chained.size()) chained.resize(id + 1, 0);
    if (chained[id] == chain_stamp) return;
    chained[id] = chain_stamp;
    unexplored.push_back(id);
}

// A quick sufficient test, sound for intuitionistic logic: the goal is among
// (or is built by conjunction and disjunction from) the formulas known from
// the antecedents by taking conjunctions apart and by modus ponens, or
// falsum is known. Many queries of a derivation have a "yes" this shallow,
// for which the SAT refinement would cost several times as much. "No" only
// means the SAT refinement is asked; so that the test stays cheap beside
// it, modus ponens runs a bounded number of rounds over the implications
// and the goal is taken apart to a bounded depth.
bool Decider::Impl::follows_by_chaining(std::span<const FormulaId> antecedents, FormulaId goal) {
    constexpr int kRounds = 8;
    constexpr int kGoalDepth = 32;
    if (++chain_stamp == 0) {  // wrapped: old marks could match again
        std::fill(chained.begin(), chained.end(), 0);
        std::fill(refuted.begin(), refuted.end(), 0);
        chain_stamp = 1;
    }
    waiting.clear();
    unexplored.clear();
    for (FormulaId id : antecedents) chain(id);
    bool changed = true;
    for (int round = 0; changed && round < kRounds; ++round) {
        while (!unexplored.empty()) {
            const FormulaId id = unexplored.back();
            unexplored.pop_back();
            poll.spend(8);
            const FormulaShape info = formulas.info(id);
            if (info.is_falsum) return true;
            if (info.kind == Connective::And) {
                chain(info.left);
                chain(info.right);
            } else if (info.kind == Connective::Implies) {
                waiting.push_back(id);
            }
        }
        changed = false;
        for (std::size_t i = 0; i < waiting.size();) {
            const FormulaShape info = formulas.info(waiting[i]);
            if (info.left < chained.size() && chained[info.left] == chain_stamp) {
                chain(info.right);
                waiting[i] = waiting.back();
                waiting.pop_back();
                changed = true;
            } else {
                ++i;
            }
        }
    }
    return holds_by_chaining(goal, kGoalDepth);
}

// A goal's answer is kept for the rest of the query, whatever the depth it
// was reached at: a "no" from a shallower cut only sends the query on to the
// SAT refinement, and a "yes" makes the goal known.
bool Decider::Impl::holds_by_chaining(FormulaId goal, int depth) {
    if (goal < chained.size() && chained[goal] == chain_stamp) return true;
    if (goal < refuted.size() && refuted[goal] == chain_stamp) return false;
    poll.spend(1);
    const FormulaShape info = formulas.info(goal);
    bool holds = info.is_verum;
    if (!holds && depth > 0) {
        if (info.kind == Connective::And)
            holds = holds_by_chaining(info.left, depth - 1) && holds_by_chaining(info.right, depth - 1);
        else if (info.kind == Connective::Or)
            holds = holds_by_chaining(info.left, depth - 1) || holds_by_chaining(info.right, depth - 1);
    }
    std::vector<std::uint32_t>& marks = holds ? chained : refuted;
    if (goal >= marks.size()) marks.resize(goal + 1, 0);
    marks[goal] = chain_stamp;
    return holds;
}

bool Decider::Impl::decide_plain(std::span<const FormulaId> antecedents, FormulaId goal) {
    poll.spend(16 * antecedents.size() + 256);
    key.assign(antecedents.begin(), antecedents.end());
    std::sort(key.begin(), key.end());
    key.erase(std::unique(key.begin(), key.end()), key.end());
    const SeqView view{key.data(), key.size(), goal};
    const std::uint64_t hash = SequentTable::hash(view);
    NodeId known = 0;
    if (verdicts.find(view, hash, known)) return known != 0;
    bool verdict;
    if (formulas.info(goal).is_verum || std::binary_search(key.begin(), key.end(), goal)) {
        verdict = true;
    } else if (chaining_pays() && follows_by_chaining(key, goal)) {
        ++chained_yes;
        verdict = true;
    } else {
        if (!intuit) intuit = std::make_unique<IntuitProver>(formulas);
        verdict = intuit->provable(key, goal);
    }
    verdicts.set_verdict(verdicts.intern(view, hash), verdict ? 1 : 0);
    return verdict;
}

Decider::Decider(FormulaSource& formulas, Method method)
    : impl_(std::make_unique<Impl>(formulas, method)) {}

Decider::~Decider() = default;

bool Decider::intuitionistic(std::span<const FormulaId> antecedents, FormulaId goal) {
    Impl& impl = *impl_;
    return impl.plain(goal) && std::all_of(antecedents.begin(), antecedents.end(),
                                           [&](FormulaId id) { return impl.plain(id); });
}

bool Decider::derivable_intuitionistic(std::span<const FormulaId> antecedents, FormulaId goal) {
    Impl& impl = *impl_;
    if (impl.method != Method::Automatic) return derivable(antecedents, goal);
    return impl.decide_plain(antecedents, goal);
}

bool Decider::derivable(std::span<const FormulaId> antecedents, FormulaId goal) {
    Impl& impl = *impl_;
    if (impl.method == Method::Automatic && intuitionistic(antecedents, goal)) {
        return impl.decide_plain(antecedents, goal);
    }
    if (!impl.search) impl.search = std::make_unique<SearchDecider>(impl.formulas);
    return impl.search->derivable(antecedents, goal);
}

}  // namespace veltrin::zarn::decide
