// The whole search, natively, on hash-consed formulas and sequents.
//
// The received sequent is read once into formula ids (formula_table.hpp).
// `Engine::search` then runs `g4ip_step` with the native backend: antecedent
// lists live on one scratch stack of ids, where every premise is built just
// above its parent's list (gamma without the principal antecedent, then the
// rule's new antecedents) and dropped when its subsearch returns. Before a
// sequent is searched its verdict is looked up in the sequent table
// (sequent_table.hpp), since the search's answer depends on the ordered
// sequent alone; after it, the verdict is recorded. Derivation nodes are
// small records (sequent id, rule, premise node ids) in one vector; identical
// sub-derivations are one record.
//
// Every premise subsearch goes through `Engine::try_premise`, tagged with
// the choice it serves (step.hpp): that is the one place where the search
// commits to a premise or backtracks over it. The premise is complete on the
// scratch stack there (ids scratch[start, start+size) and its succedent)
// before it is searched. In the guided search (what `_search` runs) the
// decision procedure (decide.hpp) is asked there about the premises of R_Or1
// and R_Or2 and the first premise of each L_Imp_Imp candidate (see
// premise_derivable), and a premise it rules out is answered with
// kNoDerivation without being searched; the root sequent is asked about
// first, and the last choice left in a sequent known derivable is not asked
// about. The derivation returned stays the same, node for node: only dead
// ends are skipped.
//
// Only the derivation returned is turned into Python objects, in one pass
// over the node records from the root down (see materialise): a `Sequent`
// per distinct sequent, a `ZarnProofNode` per distinct node, the root
// keeping the very sequent object received, equal antecedent lists sharing
// one tuple, and the caller's formula objects shared (built implications are
// made once each).
// The native recursion holds a stack guard per level, so a derivation deeper
// than the C stack allows ends in RecursionError.
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "interop/collector.hpp"
#include "decide.hpp"
#include "interop/signals.hpp"
#include "sequent_table.hpp"
#include "step.hpp"

namespace veltrin::zarn {

namespace {

struct DerivationNode {
    SeqId seq;
    Rule rule;
    NodeId first = kNoDerivation;
    NodeId second = kNoDerivation;
};

// The formula table as the decision procedure reads it.
class TableSource final : public decide::FormulaSource {
public:
    explicit TableSource(FormulaTable& table) : table_(table) {}

    decide::FormulaShape info(decide::FormulaId id) override {
        const FormulaInfo& f = table_[id];
        decide::FormulaShape out;
        out.kind = f.kind == Kind::Implies ? decide::Connective::Implies
                   : f.kind == Kind::And   ? decide::Connective::And
                   : f.kind == Kind::Or    ? decide::Connective::Or
                                           : decide::Connective::Other;
        if (out.kind != decide::Connective::Other) {
            out.left = f.left;
            out.right = f.right;
        }
        out.is_verum = f.verum;
        out.is_falsum = f.falsum;
        out.is_atomic = f.atomic;
        return out;
    }
    decide::FormulaId implication(decide::FormulaId left, decide::FormulaId right) override {
        return table_.implies(left, right);
    }

private:
    FormulaTable& table_;
};

// Equal antecedent lists of a derivation as one tuple (a tuple is a value):
// sequents often differ in their goal alone, and a tuple shared is one
// object fewer to make, to hold and for the collector to walk. The lists
// are looked up by their hash; as soon as a window of new lists shows few
// repeats, sharing is given up, so that a derivation whose lists are
// mostly distinct pays little for it.
class AntecedentTuples {
public:
    explicit AntecedentTuples(FormulaTable& formulas) : formulas_(formulas) {}

    nb::object get(const FormulaId* ants, std::size_t size) {
        if (!sharing_ || size == 0) return make(ants, size);
        const std::uint64_t h = hash(ants, size);
        auto [first, last] = made_.equal_range(h);
        for (auto it = first; it != last; ++it) {
            if (holds(it->second, ants, size)) {
                ++repeats_;
                return it->second;
            }
        }
        nb::object made = make(ants, size);
        made_.emplace(h, made);
        if (++fresh_ == kWindow) {
            if (repeats_ * 8 < kWindow) {
                sharing_ = false;
                made_.clear();
            }
            fresh_ = repeats_ = 0;
        }
        return made;
    }

private:
    static constexpr std::size_t kWindow = 4096;  // distinct lists between two decisions

    static std::uint64_t hash(const FormulaId* ants, std::size_t size) {
        std::uint64_t h = 0xCBF29CE484222325ull ^ size;
        for (std::size_t i = 0; i < size; ++i) h = (h ^ ants[i]) * 0x100000001B3ull;
        return h ^ (h >> 29);
    }
    bool holds(nb::handle tuple, const FormulaId* ants, std::size_t size) {
        if (static_cast<std::size_t>(PyTuple_GET_SIZE(tuple.ptr())) != size) return false;
        for (std::size_t i = 0; i < size; ++i) {
            if (PyTuple_GET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i)) != formulas_.object(ants[i]).ptr()) {
                return false;
            }
        }
        return true;
    }
    nb::object make(const FormulaId* ants, std::size_t size) {
        nb::object tuple = io::steal(PyTuple_New(static_cast<Py_ssize_t>(size)));
        for (std::size_t i = 0; i < size; ++i) {
            nb::handle f = formulas_.object(ants[i]);
            PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i), f.inc_ref().ptr());
        }
        return tuple;
    }

    FormulaTable& formulas_;
    std::unordered_multimap<std::uint64_t, nb::object> made_;
    std::size_t fresh_ = 0, repeats_ = 0;  // lists made and lists shared in this window
    bool sharing_ = true;
};

class Engine {
public:
    FormulaTable formulas;
    TableSource source{formulas};
    // Dropped once the search is over, before the records are built, so
    // that its tables and the records are not held at once.
    std::optional<decide::Decider> decider{std::in_place, source};
    bool guided = false;  // ask the decider before every choice that may fail
    SequentTable sequents;
    ChunkedArray<DerivationNode> nodes;
    std::vector<FormulaId> scratch;  // antecedent lists of the sequents being searched

    // In the guided search: every formula behaves as in intuitionistic logic
    // (decide::Decider::intuitionistic), known for the root sequent.
    bool intuitionistic = false;

    // Searches the sequent whose antecedents are scratch[offset, offset+size);
    // `derivable`: the search is known to find a derivation of it.
    NodeId search(std::size_t offset, std::size_t size, FormulaId goal, bool derivable);

    // Builds the premise (gamma without `skip`, then `extras` ⊢ succedent)
    // above the current scratch top, searches it and drops it again. The
    // conclusion is known `derivable` or not; `last`: no choice follows this
    // one if it fails.
    NodeId try_premise(Choice choice, std::size_t offset, std::size_t size, std::size_t skip,
                       std::initializer_list<FormulaId> extras, FormulaId succedent,
                       bool derivable, bool last);

    NodeId add_node(std::size_t offset, std::size_t size, FormulaId goal, std::uint64_t hash,
                    Rule rule, NodeId first, NodeId second);

    nb::object materialise(NodeId root, nb::handle root_sequent);

    bool premise_derivable(Choice choice, std::span<const FormulaId> antecedents,
                           FormulaId succedent, bool derivable, bool last);

    // Membership marks for the antecedent lists of long sequents: formula id
    // -> the stamp of the list last marked (see NativeBackend::in_gamma).
    std::vector<std::uint32_t> gamma_marks;
    std::uint32_t gamma_stamp = 0;
    std::uint32_t mark_gamma(std::size_t offset, std::size_t size);

    // Counts the work of the search (antecedents scanned and copied).
    io::WorkPoll poll;

private:
    SeqView view(std::size_t offset, std::size_t size, FormulaId goal) const {
        return {scratch.data() + offset, size, goal};
    }
    nb::object sequent_object(SeqId id, AntecedentTuples& tuples);
};

class NativeBackend {
public:
    using F = FormulaId;
    using Result = NodeId;

    NativeBackend(Engine& engine, std::size_t offset, std::size_t size, FormulaId goal,
                  std::uint64_t hash, bool derivable)
        : e_(engine), offset_(offset), size_(size), goal_(goal), hash_(hash), derivable_(derivable) {}

    static Result none() { return kNoDerivation; }
    bool found(Result r) const { return r != kNoDerivation; }

    std::size_t count() const { return size_; }
    F ant(std::size_t i) const { return e_.scratch[offset_ + i]; }
    F goal() const { return goal_; }

    bool is_verum(F f) const { return predicate(f, &FormulaInfo::verum, originals_.is_verum); }
    bool is_falsum(F f) const { return predicate(f, &FormulaInfo::falsum, originals_.is_falsum); }
    bool is_atomic(F f) const { return predicate(f, &FormulaInfo::atomic, originals_.is_atomic); }
    bool is_implies(F f) const { return e_.formulas[f].kind == Kind::Implies; }
    bool is_and(F f) const { return e_.formulas[f].kind == Kind::And; }
    bool is_or(F f) const { return e_.formulas[f].kind == Kind::Or; }
    F left(F f) const { return e_.formulas[f].left; }
    F right(F f) const { return e_.formulas[f].right; }
    F implies(F l, F r) const { return e_.formulas.implies(l, r); }

    // Short lists are scanned. A long one is marked once per step, so that
    // L_Imp_Atom's membership test for each of many candidates costs one
    // lookup instead of a scan (a scan each made steps quadratic in the
    // number of antecedents). The marks are renewed if a nested step marked
    // its own list in between.
    bool in_gamma(F f) const {
        if (size_ <= kScannedGamma) {
            const FormulaId* ants = e_.scratch.data() + offset_;
            for (std::size_t i = 0; i < size_; ++i) {
                if (ants[i] == f) return true;
            }
            return false;
        }
        if (stamp_ == 0 || stamp_ != e_.gamma_stamp) stamp_ = e_.mark_gamma(offset_, size_);
        return f < e_.gamma_marks.size() && e_.gamma_marks[f] == stamp_;
    }

    Result premise(Choice choice, std::size_t skip, std::initializer_list<F> extras, F succedent) {
        bool last = false;
        if (derivable_ && (choice == Choice::OrRight || choice == Choice::ImpImpFirst)) {
            const std::size_t final_candidate = last_imp_imp();
            last = choice == Choice::OrRight ? final_candidate == kNone : skip == final_candidate;
        }
        return e_.try_premise(choice, offset_, size_, skip, extras, succedent, derivable_, last);
    }

    Result leaf(Rule rule) const { return node(rule, kNoDerivation, kNoDerivation); }
    Result node(Rule rule, Result first, Result second = kNoDerivation) const {
        return e_.add_node(offset_, size_, goal_, hash_, rule, first, second);
    }

private:
    static constexpr std::size_t kScannedGamma = 16;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-2);

    // The position of the last antecedent (C->D)->B, the search's last
    // choice, or kNone; found once per step.
    std::size_t last_imp_imp() {
        if (last_imp_imp_ == kUnknown) {
            last_imp_imp_ = kNone;
            for (std::size_t i = size_; i-- > 0;) {
                const F a = ant(i);
                if (is_implies(a) && is_implies(left(a))) {
                    last_imp_imp_ = i;
                    break;
                }
            }
        }
        return last_imp_imp_;
    }

    // The answer of the package's predicate `original` for `f`: the flag
    // for a formula; for any other value the predicate itself is asked,
    // where the search asks it (it refuses such values).
    bool predicate(F f, bool FormulaInfo::*flag, nb::handle original) const {
        if (e_.formulas[f].formula) return e_.formulas[f].*flag;
        return io::truthy(io::call(original, {e_.formulas.object(f)}));
    }

    Engine& e_;
    const Originals& originals_ = io::module_state<State>().originals;
    std::size_t offset_;
    std::size_t size_;
    FormulaId goal_;
    std::uint64_t hash_;
    bool derivable_;
    std::size_t last_imp_imp_ = kUnknown;
    mutable std::uint32_t stamp_ = 0;  // of the marks of this list, 0 when unmarked
};

std::uint32_t Engine::mark_gamma(std::size_t offset, std::size_t size) {
    if (gamma_marks.size() < formulas.size()) gamma_marks.resize(formulas.size(), 0);
    if (++gamma_stamp == 0) {  // wrapped: old marks could match again
        std::fill(gamma_marks.begin(), gamma_marks.end(), 0);
        gamma_stamp = 1;
    }
    for (std::size_t i = 0; i < size; ++i) gamma_marks[scratch[offset + i]] = gamma_stamp;
    poll.spend(size);
    return gamma_stamp;
}

NodeId Engine::search(std::size_t offset, std::size_t size, FormulaId goal, bool derivable) {
    io::StackGuard guard;
    // A step costs about a microsecond, and scans and copies its
    // antecedents a few times; a long search stays interruptible (Ctrl-C
    // raises KeyboardInterrupt).
    poll.spend(size + 1024);
    const std::uint64_t hash = SequentTable::hash(view(offset, size, goal));
    NodeId known = kNoDerivation;
    if (sequents.find(view(offset, size, goal), hash, known)) return known;
    NativeBackend backend(*this, offset, size, goal, hash, derivable);
    const NodeId result = g4ip_step(backend);
    if (result == kNoDerivation && sequents.may_record_failure()) {
        sequents.intern(view(offset, size, goal), hash);  // verdict: no derivation
    }
    return result;
}

// In the guided search, whether the premise of `choice` is derivable: known
// or asked of the decider. The guided search starts from a derivable root.
// A committed rule's premise is derivable when its conclusion is, since the
// search commits to it; so, in intuitionistic logic, is the second premise
// (rest, B ==> goal) of L_Imp_Imp (B implies (C->D)->B). The other choices
// can be dead ends; but in a derivable sequent the last choice left, after
// all the others failed, is the one that succeeds, so only the others are
// asked about. Whatever is known is never needed for the derivation: a
// premise not ruled out is searched, as the plain search searches it.
bool Engine::premise_derivable(Choice choice, std::span<const FormulaId> antecedents,
                               FormulaId succedent, bool derivable, bool last) {
    switch (choice) {
        case Choice::Committed:
            return derivable;
        case Choice::ImpImpSecond:
            return derivable && intuitionistic;
        default:
            if (derivable && last) return true;
            return intuitionistic ? decider->derivable_intuitionistic(antecedents, succedent)
                                  : decider->derivable(antecedents, succedent);
    }
}

NodeId Engine::try_premise(Choice choice, std::size_t offset, std::size_t size, std::size_t skip,
                           std::initializer_list<FormulaId> extras, FormulaId succedent,
                           bool derivable, bool last) {
    const std::size_t start = scratch.size();
    const std::size_t kept = skip == kWholeGamma ? size : size - 1;
    scratch.resize(start + kept + extras.size());
    FormulaId* out = scratch.data() + start;
    const FormulaId* gamma = scratch.data() + offset;
    for (std::size_t i = 0; i < size; ++i) {
        if (i != skip) *out++ = gamma[i];
    }
    for (FormulaId extra : extras) *out++ = extra;
    const std::size_t count = kept + extras.size();
    poll.spend(count);
    bool premise_known = false;
    if (guided) {
        premise_known = premise_derivable(choice, std::span(scratch.data() + start, count), succedent,
                                          derivable, last);
        if (!premise_known && choice != Choice::Committed && choice != Choice::ImpImpSecond) {
            scratch.resize(start);
            return kNoDerivation;  // ruled out by the decider
        }
    }
    const NodeId result = search(start, count, succedent, premise_known);
    scratch.resize(start);
    return result;
}

NodeId Engine::add_node(std::size_t offset, std::size_t size, FormulaId goal, std::uint64_t hash,
                        Rule rule, NodeId first, NodeId second) {
    const SeqId seq = sequents.intern(view(offset, size, goal), hash);
    const auto id = static_cast<NodeId>(nodes.size());
    nodes.push_back({seq, rule, first, second});
    sequents.set_verdict(seq, id);
    return id;
}

// The record is made before its antecedents tuple (see materialise).
nb::object Engine::sequent_object(SeqId id, AntecedentTuples& tuples) {
    const SeqView v = sequents.view(id);
    nb::object record = empty_record(io::module_state<State>().originals.sequent);
    nb::object ants = tuples.get(v.ants, v.size);
    set_fields(record, {names.antecedents, names.succedent}, {ants, formulas.object(v.goal)});
    return record;
}

// Node ids are in creation order, and a node is created after its premises,
// so going downwards from the root meets every node after all the nodes
// that use it. Only the nodes the root reaches are built (a choice
// abandoned after one premise leaves its node behind); they are marked in
// a first pass downwards.
//
// The records are built in a second pass downwards, each object made
// after one that refers to it: a premise's record is made (still without
// fields) when its conclusion's premises tuple is, and gets its fields at
// its own turn. The collector keeps new objects in the order they are
// made, so its next pass over them walks every one after a referrer it
// has already found reachable; made upwards, each record would first be
// taken for unreachable and then moved back, which cost several times as
// much (every object is touched again in the order of the references).
//
// Each node's sequent is interned once and has this one node, so every
// record is made once and shared by all the nodes that use it. A node's
// sequent is interned when the node is made, so sequent ids rise with node
// ids too (checked in the first pass); the native records the pass has
// left behind are then freed as it goes, so that the records built and the
// tables they come from are not held at once in full.
nb::object Engine::materialise(NodeId root, nb::handle root_sequent) {
    io::CollectorPause pause;
    io::InterruptPoll interrupts(256);
    const auto count = static_cast<std::size_t>(root) + 1;
    std::vector<bool> reached(count, false);
    reached[count - 1] = true;
    bool rising = true;  // sequent ids rise with the ids of the nodes reached
    SeqId above = nodes[count - 1].seq;
    for (std::size_t id = count; id-- > 0;) {
        if (!reached[id]) continue;
        const DerivationNode& n = nodes[id];
        if (id + 1 < count) {
            rising = rising && n.seq < above;
            above = n.seq;
        }
        if (n.first != kNoDerivation) reached[static_cast<std::size_t>(n.first)] = true;
        if (n.second != kNoDerivation) reached[static_cast<std::size_t>(n.second)] = true;
    }
    // The records made and not yet given their fields, by node id.
    std::vector<nb::object> made(count);
    const nb::handle node_class = io::module_state<State>().originals.node;
    AntecedentTuples tuples(formulas);
    nb::object result = empty_record(node_class);
    made[count - 1] = result;
    for (std::size_t id = count; id-- > 0;) {
        if (!reached[id]) continue;
        interrupts.tick();
        const DerivationNode n = nodes[id];
        nb::object node = std::move(made[id]);
        const Py_ssize_t arity = n.first == kNoDerivation ? 0 : n.second == kNoDerivation ? 1 : 2;
        nb::object premises = io::steal(PyTuple_New(arity));
        for (Py_ssize_t i = 0; i < arity; ++i) {
            nb::object& premise = made[static_cast<std::size_t>(i == 0 ? n.first : n.second)];
            if (!premise.is_valid()) premise = empty_record(node_class);
            PyTuple_SET_ITEM(premises.ptr(), i, premise.inc_ref().ptr());
        }
        nb::object seq = id == count - 1 ? nb::borrow(root_sequent) : sequent_object(n.seq, tuples);
        if (rising) sequents.release_from(n.seq);
        nodes.release_from(id);
        set_fields(node, {names.sequent, names.rule, names.premises}, {seq, rule_text(n.rule), premises});
    }
    return result;
}

}  // namespace

nb::object native_search(nb::handle seq, bool guided) {
    Engine engine;
    nb::object ants = io::attr(seq, names.antecedents);
    nb::object gamma = io::steal(PySequence_List(ants.ptr()));
    nb::object goal = io::attr(seq, names.succedent);
    const Py_ssize_t n = PyList_GET_SIZE(gamma.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        const FormulaId id = engine.formulas.intern(PyList_GET_ITEM(gamma.ptr(), i));
        engine.scratch.push_back(id);
    }
    const FormulaId goal_id = engine.formulas.intern(goal);
    // The decision procedure knows formulas only; with any other value
    // around, every choice is searched, so that the predicates are asked
    // about it wherever the search asks them.
    engine.guided = guided && engine.formulas.all_formulas();
    if (engine.guided) {
        if (!engine.decider->derivable(std::span(engine.scratch), goal_id)) return nb::none();
        engine.intuitionistic = engine.decider->intuitionistic(std::span(engine.scratch), goal_id);
    }
    const NodeId root = engine.search(0, static_cast<std::size_t>(n), goal_id, engine.guided);
    if (root == kNoDerivation) return nb::none();
    engine.decider.reset();
    engine.sequents.drop_index();
    return engine.materialise(root, seq);
}

}  // namespace veltrin::zarn
