// Native branch states and hash-consed formulas for the rule engine.
//
// See native_state.hpp for the representation. The operations mirror the
// `_BranchState` ones: true formulas persist along the relation, new worlds
// inherit what is true at every world that reaches them, the relation stays
// reflexive and transitive because every new target reaches only itself.
// Sets are visited in the order their members were added. Every change is
// logged in the state's trail so that a branching rule can take back what its
// left side did.
#include "native_state.hpp"

#include "countermodel.hpp"

#include <algorithm>
#include <string>

namespace veltrin::tableau {

namespace {

// Whether `type` is exactly one of the syntax-tree module's formula classes
// bound at import.
bool is_own_formula_class(PyTypeObject* type) {
    for (const nb::object& cls : state().own_formula_classes)
        if (reinterpret_cast<PyObject*>(type) == cls.ptr()) return true;
    return false;
}

}  // namespace

ConstantTest::ConstantTest(nb::object predicate, PyObject* imported, PyObject* constant_name)
    : predicate_(std::move(predicate)) {
    if (predicate_.ptr() != imported || !PyFunction_Check(predicate_.ptr())) return;
    PyObject* globals = PyFunction_GetGlobals(predicate_.ptr());  // borrowed
    PyObject* found = PyDict_GetItemWithError(globals, constant_name);  // borrowed
    if (!found) {
        if (PyErr_Occurred()) throw nb::python_error();
        return;
    }
    nb::object constant = nb::borrow(found);
    if (!is_own_formula_class(Py_TYPE(constant.ptr()))) return;
    constant_hash_ = PyObject_Hash(constant.ptr());
    if (constant_hash_ == -1) throw nb::python_error();
    shortcut_ = true;
}

bool ConstantTest::operator()(nb::handle formula, Py_hash_t hash) const {
    if (shortcut_ && hash != constant_hash_ && is_own_formula_class(Py_TYPE(formula.ptr()))) return false;
    return io::truthy(call(predicate_, {formula}));
}

NativeBackend::NativeBackend(long long max_depth, long long max_worlds)
    : max_depth_(max_depth),
      max_worlds_(max_worlds),
      is_falsum_(global(global_names.is_falsum), state().imported_is_falsum.ptr(), global_names.FALSUM),
      is_verum_(global(global_names.is_verum), state().imported_is_verum.ptr(), global_names.VERUM) {
    nb::object sign_class = global(global_names.Sign);
    sign_true_ = io::attr(sign_class, names.TRUE);
    sign_false_ = io::attr(sign_class, names.FALSE);
    is_atomic_fn_ = global(global_names.is_atomic);
    and_ = global(global_names.And);
    or_ = global(global_names.Or);
    not_ = global(global_names.Not);
    implies_ = global(global_names.Implies);
    iff_ = global(global_names.Iff);
}

// The formula of the table equal to `formula`, found as a dict finds a key:
// among the formulas with the same hash, in the order they were added, the
// first that is `formula` itself or compares equal to it.
std::optional<NativeBackend::Formula> NativeBackend::find(nb::handle formula, Py_hash_t hash) {
    auto first = first_with_hash_.find(hash);
    if (first == first_with_hash_.end()) return std::nullopt;
    for (Formula id = first->second; id != kNoFormula; id = table_[id].next_same_hash) {
        nb::object known = table_[id].object;
        if (io::equal(known, formula)) return id;
    }
    return std::nullopt;
}

NativeBackend::Formula NativeBackend::insert(FormulaNode node) {
    auto id = static_cast<Formula>(table_.size());
    Py_hash_t hash = node.hash;
    table_.push_back(std::move(node));
    auto [first, is_new] = first_with_hash_.try_emplace(hash, id);
    if (!is_new) {
        Formula last = first->second;
        while (table_[last].next_same_hash != kNoFormula) last = table_[last].next_same_hash;
        table_[last].next_same_hash = id;
    }
    return id;
}

NativeBackend::Formula NativeBackend::intern(nb::handle formula) {
    auto known = by_identity_.find(formula.ptr());
    if (known != by_identity_.end()) return known->second;
    // The formula's own __hash__ is asked once, for the lookup, the insertion
    // and the falsum and verum tests.
    Py_hash_t hash = PyObject_Hash(formula.ptr());
    if (hash == -1) throw nb::python_error();
    if (std::optional<Formula> found = find(formula, hash)) {
        aliases_.push_back(nb::borrow(formula));
        by_identity_.emplace(formula.ptr(), *found);
        return *found;
    }

    FormulaNode node;
    node.object = nb::borrow(formula);
    node.hash = hash;
    node.is_and = io::is_instance(formula, and_);
    node.is_or = io::is_instance(formula, or_);
    node.is_not = io::is_instance(formula, not_);
    node.is_implies = io::is_instance(formula, implies_);
    node.is_iff = io::is_instance(formula, iff_);
    Formula id = insert(std::move(node));
    by_identity_.emplace(formula.ptr(), id);
    return id;
}

bool NativeBackend::constant_answer(Formula f, signed char FormulaNode::*answer, const ConstantTest& test,
                                    std::vector<Formula>& passed) {
    if (table_[f].*answer < 0) {
        nb::object object = table_[f].object;
        bool yes = test(object, table_[f].hash);
        table_[f].*answer = yes;
        if (yes) passed.push_back(f);
    }
    return table_[f].*answer;
}

bool NativeBackend::is_falsum(Formula f) {
    return constant_answer(f, &FormulaNode::falsum, is_falsum_, falsum_ids_);
}

bool NativeBackend::is_verum(Formula f) {
    return constant_answer(f, &FormulaNode::verum, is_verum_, verum_ids_);
}

const FormulaNode& NativeBackend::components(Formula f) {
    if (!table_[f].components_read) {
        nb::object object = table_[f].object;
        if (table_[f].is_not) {
            Formula operand = intern(io::attr(object, names.operand));
            table_[f].left = operand;
        }
        if (table_[f].is_and || table_[f].is_or || table_[f].is_implies || table_[f].is_iff) {
            Formula left = intern(io::attr(object, names.left));
            Formula right = intern(io::attr(object, names.right));
            table_[f].left = left;
            table_[f].right = right;
        }
        table_[f].components_read = true;
    }
    return table_[f];
}

NativeBackend::Formula NativeBackend::make_implies(Formula left, Formula right) {
    auto key = std::make_pair(left, right);
    auto found = implications_.find(key);
    if (found != implications_.end()) return found->second;
    nb::object implication = call_kw(global(global_names.Implies),
                                     {table_[left].object, table_[right].object}, state().kw.implies.ptr());
    Formula id = intern(implication);
    implications_.emplace(key, id);
    return id;
}

NativeBackend::Formula NativeBackend::falsum() {
    if (!falsum_id_) falsum_id_ = intern(global(global_names.FALSUM));
    return *falsum_id_;
}

NativeBackend::World NativeBackend::register_world(const State& s, nb::handle world) {
    auto position = static_cast<std::uint32_t>(s->worlds.size());
    auto index = static_cast<World>(registry_.size());
    registry_.push_back({nb::borrow(world), formatted(io::attr(world, names.name)), position});
    s->worlds.push_back(index);
    s->relations.emplace_back().insert(position);
    s->t_formulas.emplace_back();
    s->f_formulas.emplace_back();
    s->settled.emplace_back();
    s->log(NativeBranch::Change::Kind::World, position);
    return index;
}

NativeBackend::World NativeBackend::add_root_world(const State& state, nb::handle world) {
    return register_world(state, world);
}

NativeBackend::World NativeBackend::new_world(const State& s, World from) {
    std::size_t id = s->worlds.size();
    nb::object id_value = io::steal(PyLong_FromSize_t(id));
    nb::object name = io::text(("w" + std::to_string(id)).c_str());
    nb::object world = call_kw(global(global_names.World), {id_value, name}, state().kw.world.ptr());
    World created = register_world(s, world);

    std::uint32_t source = pos(from), target = pos(created);
    std::size_t count = s->worlds.size();
    // The source reaches itself, so the closure loop adds the target to its
    // set as well. A world that reaches the target now has new instances of
    // the rules applied per reachable world for every formula true there.
    for (std::size_t u = 0; u < count; ++u) {
        if (!s->relations[u].contains(source) || !s->relations[u].insert(target)) continue;
        s->log(NativeBranch::Change::Kind::Relation, static_cast<std::uint32_t>(u), target);
        for (const Pass& pass : kPasses)
            if (pass.per_reachable) set_settled(s, s->worlds[u], pass.tag, 0);
    }
    // What the new world inherits goes when the world is taken back, so it is
    // not logged one by one.
    for (std::size_t u = 0; u < count; ++u) {
        tick();
        if (u == target || !s->relations[u].contains(target)) continue;
        for (Formula f : s->t_formulas[u].order()) s->t_formulas[target].insert(f);
    }
    return created;
}

// A formula signed true will be asked whether it is falsum, one signed false
// whether it is verum, by the next clash test, as the `_BranchState` clash
// test asks them: then falsum_ids_ and verum_ids_ hold every formula that can
// make a clash.
void NativeBackend::add_true(const State& s, World w, Formula f) {
    if (table_[f].falsum < 0) unasked_true_.push_back(f);
    std::uint32_t p = pos(w);
    if (s->t_formulas[p].insert(f)) s->log(NativeBranch::Change::Kind::True, p);
    s->relations[p].for_each([&](std::uint32_t q) {
        if (s->t_formulas[q].insert(f)) s->log(NativeBranch::Change::Kind::True, q);
    });
}

void NativeBackend::add_false(const State& s, World w, Formula f) {
    if (table_[f].verum < 0) unasked_false_.push_back(f);
    std::uint32_t p = pos(w);
    if (s->f_formulas[p].insert(f)) s->log(NativeBranch::Change::Kind::False, p);
}

std::vector<NativeBackend::World> NativeBackend::reachable(const State& s, World w) const {
    std::vector<World> out;
    s->relations[pos(w)].for_each([&](std::uint32_t q) { out.push_back(s->worlds[q]); });
    return out;
}

namespace {

auto key_less = [](const std::pair<Signature, IdBitset>& entry, Signature key) { return entry.first < key; };

}  // namespace

const IdBitset* NativeBackend::done_reachable(const NativeBranch& s, Signature key) {
    auto found = std::lower_bound(s.applied_reachable.begin(), s.applied_reachable.end(), key, key_less);
    return found != s.applied_reachable.end() && found->first == key ? &found->second : nullptr;
}

bool NativeBackend::applied(const State& s, const Signature& sig) const {
    auto reachable = static_cast<std::uint32_t>(sig);
    if (reachable == kNoWorld) return std::binary_search(s->applied.begin(), s->applied.end(), sig);
    const IdBitset* done = done_reachable(*s, without_reachable(sig));
    return done && done->contains(pos(reachable));
}

void NativeBackend::record(const State& s, const Signature& sig) {
    auto reachable = static_cast<std::uint32_t>(sig);
    using Kind = NativeBranch::Change::Kind;
    if (reachable == kNoWorld) {
        auto at = std::lower_bound(s->applied.begin(), s->applied.end(), sig);
        if (at != s->applied.end() && *at == sig) return;
        s->applied.insert(at, sig);
        s->log(Kind::Applied, 0, 0, sig);
        return;
    }
    Signature key = without_reachable(sig);
    auto& entries = s->applied_reachable;
    auto found = std::lower_bound(entries.begin(), entries.end(), key, key_less);
    Kind kind = Kind::Reachable;
    if (found == entries.end() || found->first != key) {
        found = entries.insert(found, {key, IdBitset{}});
        kind = Kind::NewReachable;
    }
    if (found->second.insert(pos(reachable))) s->log(kind, 0, pos(reachable), key);
}

void NativeBranch::roll_back(std::size_t mark) {
    using Kind = Change::Kind;
    // The state at the mark passed a clash test: a branching rule marks the
    // trail after the test of its node found no clash and after recording
    // its signature, which changes no formula set.
    checked = mark;
    while (trail.size() > mark) {
        const Change change = trail.back();
        trail.pop_back();
        switch (change.kind) {
            case Kind::World:
                worlds.pop_back();
                relations.pop_back();
                t_formulas.pop_back();
                f_formulas.pop_back();
                settled.pop_back();
                break;
            case Kind::Relation: relations[change.position].erase(change.value); break;
            case Kind::True: t_formulas[change.position].pop_back(); break;
            case Kind::False: f_formulas[change.position].pop_back(); break;
            case Kind::Applied:
                applied.erase(std::lower_bound(applied.begin(), applied.end(), change.key));
                break;
            case Kind::Reachable:
            case Kind::NewReachable: {
                auto found = std::lower_bound(applied_reachable.begin(), applied_reachable.end(), change.key,
                                              key_less);
                // An entry made by this change holds nothing else by now: later
                // changes were taken back first.
                if (change.kind == Kind::NewReachable) applied_reachable.erase(found);
                else found->second.erase(change.value);
                break;
            }
            case Kind::Settled:
                settled[change.position][static_cast<std::size_t>(change.key)] = change.value;
                break;
        }
    }
}

std::optional<NativeBackend::World> NativeBackend::first_new_reachable(const State& s, Tag tag, Formula f,
                                                                       World w) const {
    const IdBitset* done = done_reachable(*s, without_reachable(signature(tag, f, w, nullptr)));
    std::optional<std::uint32_t> first = s->relations[pos(w)].first_not_in(done);
    if (!first) return std::nullopt;
    return s->worlds[*first];
}

std::optional<nb::object> NativeBackend::check_clash(const State& s) {
    for (Formula f : unasked_true_) is_falsum(f);
    unasked_true_.clear();
    for (Formula f : unasked_false_) is_verum(f);
    unasked_false_.clear();
    // A world whose sets have not changed since a test that found no clash
    // still has none (a formula that is falsum or verum was asked so when it
    // was signed, before that test). So after the first test only the worlds
    // that the changes since then touched are tested, in the same order.
    std::optional<std::size_t> since = s->checked;
    s->checked = std::nullopt;  // until this test finds no clash
    if (!since) {
        for (std::size_t p = 0; p < s->worlds.size(); ++p) {
            tick();
            if (std::optional<nb::object> clash = clash_at(*s, p)) return clash;
        }
    } else {
        changed_positions_.clear();
        for (std::size_t i = *since; i < s->trail.size(); ++i) {
            const NativeBranch::Change& change = s->trail[i];
            using Kind = NativeBranch::Change::Kind;
            if (change.kind == Kind::True || change.kind == Kind::False || change.kind == Kind::World)
                changed_positions_.push_back(change.position);
        }
        std::sort(changed_positions_.begin(), changed_positions_.end());
        changed_positions_.erase(std::unique(changed_positions_.begin(), changed_positions_.end()),
                                 changed_positions_.end());
        for (std::uint32_t p : changed_positions_) {
            tick();
            if (std::optional<nb::object> clash = clash_at(*s, p)) return clash;
        }
    }
    s->checked = s->trail.size();
    return std::nullopt;
}

// The clash at the world of position p, if any: falsum signed true there,
// verum signed false, or the first formula of its true set (in set order)
// that is also signed false there.
std::optional<nb::object> NativeBackend::clash_at(const NativeBranch& s, std::size_t p) {
    const OrderedIdSet& t = s.t_formulas[p];
    const OrderedIdSet& f = s.f_formulas[p];
    World w = s.worlds[p];
    for (Formula id : falsum_ids_)
        if (t.contains(id)) return clash_message(&WorldRecord::falsum_clash, "Falsum bot asserted TRUE at ", w);
    for (Formula id : verum_ids_)
        if (f.contains(id)) return clash_message(&WorldRecord::verum_clash, "Verum top asserted FALSE at ", w);
    if (!t.intersects(f)) return std::nullopt;
    for (Formula id : t.order()) {
        if (!f.contains(id)) continue;
        if (nb::handle kept = complementary_clashes_.find(pair_key(id, w))) return nb::borrow(kept);
        if (!table_[id].printed.is_valid()) {
            nb::object printed = formatted(call(global(global_names.printer), {table_[id].object}));
            table_[id].printed = std::move(printed);
        }
        nb::object message = io::concat(
            {io::text("Complementary clash on "), table_[id].printed, io::text(" at "), registry_[w].label});
        complementary_clashes_.insert(pair_key(id, w), message);
        return message;
    }
    return std::nullopt;
}

// `text` followed by the world's name, made once per world.
nb::object NativeBackend::clash_message(nb::object WorldRecord::*kept, const char* text, World w) {
    if (!(registry_[w].*kept).is_valid()) registry_[w].*kept = io::concat({io::text(text), registry_[w].label});
    return registry_[w].*kept;
}

bool NativeBackend::is_atomic(Formula f) {
    if (table_[f].atomic < 0) {
        nb::object object = table_[f].object;
        table_[f].atomic = io::truthy(call(is_atomic_fn_, {object})) ? 1 : 0;
    }
    return table_[f].atomic;
}

nb::object NativeBackend::extract_countermodel(const NativeBranch& s) {
    CountermodelWriter writer;
    for (World w : s.worlds) {
        tick();
        writer.add_world(registry_[w].world);
    }
    for (std::size_t p = 0; p < s.worlds.size(); ++p) {
        nb::handle source = registry_[s.worlds[p]].world;
        s.relations[p].for_each([&](std::uint32_t q) {
            tick();
            writer.add_relation(source, registry_[s.worlds[q]].world);
        });
    }
    for (std::size_t p = 0; p < s.worlds.size(); ++p) {
        nb::handle world = registry_[s.worlds[p]].world;
        for (Formula f : s.t_formulas[p].order()) {
            tick();
            if (is_atomic(f) && !is_falsum(f) && !is_verum(f)) writer.add_valuation(world, table_[f].object);
        }
    }
    return writer.model();
}

}  // namespace veltrin::tableau
