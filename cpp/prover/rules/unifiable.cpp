// The failure check of unifiable.hpp: a copy of the terms in flat arrays, and
// unification's own steps run over it.
#include "unifiable.hpp"

#include <algorithm>

namespace veltrin::rules {

namespace {

// Bounds of what is followed; beyond them the question stays open. They keep
// every real unification the check stands in for far from the recursion
// limits (fails() checks the room they need).
constexpr int kMaxCopiedDepth = 24;
// Bounds every term that add() records, including those rebuilt while bindings are applied, which
// can nest deeper than any copied term; past it the question is given up.
constexpr int kMaxAppliedDepth = 48;
// Recursion level of unify() past which the outcome is Open rather than Fails.
constexpr int kMaxLevels = 100;
// Cap on the terms stored for one question; add() throws Exhausted when it is reached.
constexpr std::size_t kMaxTerms = 4096;
// Shared budget of step() calls across copying, comparing, unifying, rebuilding and occur checks
// in one question.
constexpr std::size_t kMaxSteps = 50000;
// Extra levels fails() asks for on top of the unification depth and term depth it computed.
constexpr int kSpareLevels = 8;
// Stack bytes that stack_room() requires before the full check may run on this thread.
constexpr std::size_t kStackBytes = 256 * 1024;

// Only an exact str counts, so str subclasses, whose comparison could run Python code, are
// refused; a null slot is refused too.
bool plain_text(PyObject* value) { return value && PyUnicode_CheckExact(value); }

// Identity is tried first because equal names are often the same object; both arguments are plain
// str by the time this is called.
bool texts_equal(PyObject* a, PyObject* b) { return a == b || PyUnicode_Compare(a, b) == 0; }

// The value of an exact int that fits a long; false otherwise.
bool small_int(PyObject* value, long& out) {
    // Exact int only, which also rules out bool; a value outside long sets overflow and is
    // refused.
    if (!value || !PyLong_CheckExact(value)) return false;
    int overflow = 0;
    out = PyLong_AsLongAndOverflow(value, &overflow);
    // A result of -1 with an error set is a conversion failure, not the value -1.
    return overflow == 0 && !(out == -1 && PyErr_Occurred());
}

}  // namespace

// With no unification API registered, the answer is no.
bool FailureCheck::unification_runs_privately() {
    const io::UnificationApi* api = state().unification_api;
    return api && api->runs_privately();
}

bool FailureCheck::stack_room() { return io::stack_has_room(kStackBytes); }

// Allocated once and never freed, so no destructor runs at process exit; reset() empties it at the
// start of each question.
FailureCheck::Buffers& FailureCheck::shared_buffers() {
    static Buffers* const buffers = new Buffers();  // lives as long as the process
    return *buffers;
}

// Only a Fails outcome can answer true. Example: unification reached level 3 and the deepest
// stored term has depth 5, so 3 + 5 + 8 = 16 levels must be free. A smaller or equal amount
// already checked in this call skips the check.
bool FailureCheck::fails(Outcome outcome) {
    if (outcome != Outcome::Fails) return false;
    // Unification holds a recursion level per step down, and its substitutions
    // one per level of the terms they walk; the call itself takes one more.
    std::uint32_t deepest_term = 0;
    for (const Term& term : terms_) deepest_term = std::max(deepest_term, term.depth);
    const int needed = deepest_level_ + static_cast<int>(deepest_term) + kSpareLevels;
    // verified_levels_ stays until forget_room(), so later questions in the same call with no
    // greater need pay nothing.
    if (needed <= verified_levels_) return true;
    try {
        io::ensure_recursion_headroom(needed, "");
    } catch (nb::python_error&) {
        return false;  // the RecursionError is dropped with the exception
    }
    verified_levels_ = needed;
    return true;
}

// Any bound passed during copying or unifying leaves the question open.
bool FailureCheck::atoms_fail(PyObject* a, int side_a, PyObject* b, int side_b) {
    reset();
    try {
        return atoms_fail_within_bounds(a, side_a, b, side_b);
    } catch (const Exhausted&) {
        return false;
    }
}

// Both terms are copied before unifying, so a non-plain term on either side leaves the question
// open even when the other would clash; unification starts at level 1.
bool FailureCheck::terms_fail(PyObject* s, int side_s, PyObject* t, int side_t) {
    reset();
    try {
        int copied_s = copy(s, side_s, 0);
        int copied_t = copy(t, side_t, 0);
        return copied_s >= 0 && copied_t >= 0 && fails(unify(copied_s, copied_t, 1));
    } catch (const Exhausted&) {
        return false;
    }
}

// Unlike the other failure paths, differing predicate names or arities answer true without the
// recursion-room check in fails().
bool FailureCheck::atoms_fail_within_bounds(PyObject* a, int side_a, PyObject* b, int side_b) {
    using P = nodes::PredicateAppField;
    using E = nodes::BinaryField;
    if (nodes::is_exact(a, Role::PredicateApp) && nodes::is_exact(b, Role::PredicateApp)) {
        PyObject* pred_a = nodes::slot(a, Role::PredicateApp, P::pred);
        PyObject* pred_b = nodes::slot(b, Role::PredicateApp, P::pred);
        long arity_a, arity_b;
        if (!plain_text(pred_a) || !plain_text(pred_b) || !small_int(nodes::slot(a, Role::PredicateApp, P::arity), arity_a) ||
            !small_int(nodes::slot(b, Role::PredicateApp, P::arity), arity_b))
            return false;
        if (!texts_equal(pred_a, pred_b) || arity_a != arity_b) return true;
        PyObject* args_a = nodes::slot(a, Role::PredicateApp, P::args);
        PyObject* args_b = nodes::slot(b, Role::PredicateApp, P::args);
        // Argument tuples must be exact and of equal size; otherwise nothing is decided.
        if (!args_a || !args_b || !PyTuple_CheckExact(args_a) || !PyTuple_CheckExact(args_b) ||
            PyTuple_GET_SIZE(args_a) != PyTuple_GET_SIZE(args_b))
            return false;
        const Py_ssize_t n = PyTuple_GET_SIZE(args_a);
        std::vector<int>& pairs = buffers_.pairs;
        pairs.clear();
        // Every argument pair is copied before any is unified, so one non-plain argument anywhere
        // leaves the question open.
        for (Py_ssize_t i = 0; i < n; ++i) {
            int s = copy(PyTuple_GET_ITEM(args_a, i), side_a, 0);
            int t = copy(PyTuple_GET_ITEM(args_b, i), side_b, 0);
            if (s < 0 || t < 0) return false;
            pairs.push_back(s);
            pairs.push_back(t);
        }
        // Pairs are unified left to right on one shared substitution; the first outcome other than
        // Unifies decides, and if all unify there is no failure to report.
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            Outcome outcome = unify(pairs[i], pairs[i + 1], 1);
            if (outcome != Outcome::Unifies) return fails(outcome);
        }
        return false;
    }
    const bool equation_a = nodes::is_exact(a, Role::Equality), equation_b = nodes::is_exact(b, Role::Equality);
    // Left is unified with left, then right with right, under the substitution the first produced.
    if (equation_a && equation_b) {
        int left_a = copy(nodes::slot(a, Role::Equality, E::left), side_a, 0);
        int right_a = copy(nodes::slot(a, Role::Equality, E::right), side_a, 0);
        int left_b = copy(nodes::slot(b, Role::Equality, E::left), side_b, 0);
        int right_b = copy(nodes::slot(b, Role::Equality, E::right), side_b, 0);
        if (left_a < 0 || right_a < 0 || left_b < 0 || right_b < 0) return false;
        Outcome outcome = unify(left_a, left_b, 1);
        if (outcome == Outcome::Unifies) outcome = unify(right_a, right_b, 1);
        return fails(outcome);
    }
    // An equation and a predicate atom: refused before anything is read.
    return (equation_a && nodes::is_exact(b, Role::PredicateApp)) ||
           (equation_b && nodes::is_exact(a, Role::PredicateApp));
}

// ---- the copy ------------------------------------------------------------------

void FailureCheck::reset() {
    // sort_ is cleared too, so each question takes its one sort from the first term it reads.
    terms_.clear();
    args_.clear();
    variables_.clear();
    values_.clear();
    sort_ = nullptr;
    steps_ = 0;
    deepest_level_ = 0;
}

// The first sort met becomes the only one accepted for the rest of the question; None, or a sort
// whose hash is not read natively, refuses the term.
bool FailureCheck::plain_sort(PyObject* sort) {
    // One sort object, not None: every sort check unification makes is then
    // an identity (is_compatible(s, s) holds without calling anything), and a
    // node built with it reads its hash from a plain slot.
    if (!sort_) {
        if (!sort || sort == Py_None || !nodes::hash_read_natively(sort)) return false;
        sort_ = sort;
    }
    return sort == sort_;
}

// Throws once the step budget is used up.
void FailureCheck::step() {
    if (++steps_ > kMaxSteps) throw Exhausted{};
}

// Arguments must already be stored, because depth is one more than the deepest argument. Example:
// in f(g(a), x), a and x have depth 0, g(a) has 1 and f has 2. Throws Exhausted past the term cap
// or the applied-depth bound.
int FailureCheck::add(Term term) {
    if (terms_.size() >= kMaxTerms) throw Exhausted{};
    term.depth = 0;
    for (std::uint32_t i = 0; term.kind == kApp && i < term.count; ++i)
        term.depth = std::max(term.depth, terms_[args_[term.first + i]].depth + 1);
    if (term.depth > kMaxAppliedDepth) throw Exhausted{};
    terms_.push_back(term);
    return static_cast<int>(terms_.size() - 1);
}

// Past the copied-depth bound this returns -1 instead of throwing. Only exact Variable, Constant
// and FunctionApp nodes are copied, and a constant keeps only its name.
int FailureCheck::copy(PyObject* node, int side, int depth) {
    step();
    if (!node || depth > kMaxCopiedDepth) return -1;
    if (nodes::is_exact(node, Role::Variable)) return copy_variable(node, side);
    if (nodes::is_exact(node, Role::Constant)) {
        PyObject* name = nodes::slot(node, Role::Constant, nodes::ConstantField::name);
        if (!plain_text(name) || !plain_sort(nodes::slot(node, Role::Constant, nodes::ConstantField::sort)))
            return -1;
        Term term{kConst};
        term.symbol = name;
        return add(term);
    }
    if (nodes::is_exact(node, Role::FunctionApp)) return copy_application(node, side, depth);
    return -1;
}

// Known variables are searched in order, on the same side only: identity first, then equal ids and
// equal kinds. A new variable gets the next number and starts unbound (-1).
int FailureCheck::copy_variable(PyObject* node, int side) {
    using V = nodes::VariableField;
    PyObject* id = nodes::slot(node, Role::Variable, V::id);
    PyObject* kind = nodes::slot(node, Role::Variable, V::kind);
    if (!id || !PyLong_CheckExact(id) || !plain_text(kind) ||
        !plain_sort(nodes::slot(node, Role::Variable, V::sort)))
        return -1;
    // Variables are equal when their ids and kinds are (the sort is the one
    // sort); the same variable from the other side is another one.
    std::uint32_t number = 0;
    for (; number < variables_.size(); ++number) {
        const VariableEntry& known = variables_[number];
        if (known.side != side) continue;
        if (known.variable == node) break;
        PyObject* known_id = nodes::slot(known.variable, Role::Variable, V::id);
        PyObject* known_kind = nodes::slot(known.variable, Role::Variable, V::kind);
        if (io::check(PyObject_RichCompareBool(known_id, id, Py_EQ)) && texts_equal(known_kind, kind)) break;
    }
    if (number == variables_.size()) {
        variables_.push_back({node, side});
        values_.push_back(-1);
    }
    Term term{kVar};
    term.var = number;
    return add(term);
}

// The arity field must equal the size of the args tuple, and the return sort must be the
// question's one sort.
int FailureCheck::copy_application(PyObject* node, int side, int depth) {
    using F = nodes::FunctionAppField;
    PyObject* func = nodes::slot(node, Role::FunctionApp, F::func);
    PyObject* args = nodes::slot(node, Role::FunctionApp, F::args);
    long arity;
    if (!plain_text(func) || !small_int(nodes::slot(node, Role::FunctionApp, F::arity), arity) || !args ||
        !PyTuple_CheckExact(args) || PyTuple_GET_SIZE(args) != arity ||
        !plain_sort(nodes::slot(node, Role::FunctionApp, F::return_sort)))
        return -1;
    Term term{kApp};
    term.symbol = func;
    term.arity = arity;
    term.first = static_cast<std::uint32_t>(args_.size());
    term.count = static_cast<std::uint32_t>(arity);
    // This node's argument slots are reserved before its children are copied, so its run stays
    // contiguous while children append their own runs after it.
    args_.resize(args_.size() + static_cast<std::size_t>(arity));
    for (long i = 0; i < arity; ++i) {
        int child = copy(PyTuple_GET_ITEM(args, i), side, depth + 1);
        if (child < 0) return -1;
        args_[term.first + static_cast<std::size_t>(i)] = child;
    }
    // The node is added after its children so add() can compute its depth from theirs.
    return add(term);
}

// ---- unification's steps ------------------------------------------------------

int FailureCheck::deref(int t) const {
    while (terms_[t].kind == kVar && values_[terms_[t].var] >= 0) t = values_[terms_[t].var];
    // t is now a constant, an application, or a variable with no binding.
    return t;
}

// Structural equality of stored terms without dereferencing, so a bound variable does not equal
// its value; equal indices are equal at once.
bool FailureCheck::same(int t1, int t2) {
    step();
    if (t1 == t2) return true;
    const Term& a = terms_[t1];
    const Term& b = terms_[t2];
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case kVar:
        return a.var == b.var;
    case kConst:
        return texts_equal(a.symbol, b.symbol);
    case kApp:
        if (a.arity != b.arity || a.count != b.count || !texts_equal(a.symbol, b.symbol)) return false;
        for (std::uint32_t i = 0; i < a.count; ++i)
            if (!same(args_[a.first + i], args_[b.first + i])) return false;
        return true;
    }
    return false;
}

// Both sides are dereferenced, then compared whole before their kinds are looked at; a variable on
// the left is bound, and one on the right is handled by swapping the sides.
FailureCheck::Outcome FailureCheck::unify(int t1, int t2, int level) {
    step();
    if (level > kMaxLevels) return Outcome::Open;
    deepest_level_ = std::max(deepest_level_, level);
    t1 = deref(t1);
    t2 = deref(t2);
    if (same(t1, t2)) return Outcome::Unifies;
    const Kind kind1 = terms_[t1].kind, kind2 = terms_[t2].kind;
    if (kind1 == kVar) return bind(t1, t2);
    // The swap costs a level, and deepest_level_ counts it.
    if (kind2 == kVar) return unify(t2, t1, level + 1);
    if (kind1 == kConst && kind2 == kConst) return Outcome::Fails;  // names differ: equal ones are the same
    if (kind1 == kApp && kind2 == kApp) {
        const Term& a = terms_[t1];
        const Term& b = terms_[t2];
        if (!texts_equal(a.symbol, b.symbol) || a.arity != b.arity) return Outcome::Fails;
        if (a.count != b.count) return Outcome::Open;
        return unify_arguments(t1, t2, level);
    }
    return Outcome::Fails;  // a constant and an application
}

// terms_ is re-indexed on each pass because the recursive unify can grow terms_ and move its
// storage, which would leave a held reference dangling.
FailureCheck::Outcome FailureCheck::unify_arguments(int t1, int t2, int level) {
    const std::uint32_t count = terms_[t1].count;
    for (std::uint32_t i = 0; i < count; ++i) {
        Outcome outcome = unify(args_[terms_[t1].first + i], args_[terms_[t2].first + i], level + 1);
        if (outcome != Outcome::Unifies) return outcome;
    }
    return Outcome::Unifies;
}

// The value is the other term with every current binding applied. If the variable occurs in it,
// the question stays open instead of being reported as a failure.
FailureCheck::Outcome FailureCheck::bind(int var_term, int other) {
    const std::uint32_t var = terms_[var_term].var;
    int value = apply(other);
    if (occurs(var, value)) return Outcome::Open;
    values_[var] = value;
    // Solved form: the new binding is applied to every earlier value.
    for (std::uint32_t other_var = 0; other_var < values_.size(); ++other_var) {
        if (other_var == var || values_[other_var] < 0) continue;
        values_[other_var] = replace_variable(values_[other_var], var, value);
    }
    return Outcome::Unifies;
}

// Replaces each bound variable by its value; an unbound one (-1) stays as it is.
int FailureCheck::apply(int t) {
    return rebuilt(t, [this](std::uint32_t var) { return values_[var]; });
}

// Only `var` is replaced; every other variable maps to -1 and stays.
int FailureCheck::replace_variable(int t, std::uint32_t var, int value) {
    return rebuilt(t, [var, value](std::uint32_t v) { return v == var ? value : -1; });
}

template <class ValueOf>
int FailureCheck::rebuilt(int t, const ValueOf& value_of) {
    step();
    // Copied by value because the recursive calls and add() can reallocate terms_.
    const Term term = terms_[t];
    if (term.kind == kVar) {
        int value = value_of(term.var);
        return value >= 0 ? value : t;
    }
    if (term.kind == kConst) return t;
    // Arguments are rebuilt up to the first that changes; only then is a new
    // run of arguments laid out (after whatever the calls so far appended),
    // and the later arguments are rebuilt into it.
    std::uint32_t first_changed = term.count;
    int changed_value = -1;
    for (std::uint32_t i = 0; i < term.count; ++i) {
        int child = rebuilt(args_[term.first + i], value_of);
        if (child != args_[term.first + i]) {
            first_changed = i;
            changed_value = child;
            break;
        }
    }
    // Nothing changed: the original index is returned, so unchanged subterms are shared and
    // nothing new is stored.
    if (first_changed == term.count) return t;
    Term copy = term;
    copy.first = static_cast<std::uint32_t>(args_.size());
    args_.resize(args_.size() + term.count);
    for (std::uint32_t i = 0; i < first_changed; ++i) args_[copy.first + i] = args_[term.first + i];
    args_[copy.first + first_changed] = changed_value;
    for (std::uint32_t i = first_changed + 1; i < term.count; ++i) {
        // The child is computed before the write, and args_ is indexed afresh, since the call may
        // grow args_ and move it.
        int child = rebuilt(args_[term.first + i], value_of);
        args_[copy.first + i] = child;
    }
    return add(copy);
}

// Walks t as it stands, without dereferencing; bind() passes it the value with its bindings
// already applied.
bool FailureCheck::occurs(std::uint32_t var, int t) {
    step();
    const Term& term = terms_[t];
    if (term.kind == kVar) return term.var == var;
    if (term.kind == kConst) return false;
    for (std::uint32_t i = 0; i < term.count; ++i)
        if (occurs(var, args_[term.first + i])) return true;
    return false;
}

// ---- when to leave unifications out ---------------------------------------------

bool Skipping::Fingerprint::operator==(const Fingerprint& other) const {
    // A zero tag or version means no valid version was available, and it never matches, so such a
    // fingerprint forces the answers to be worked out again each time.
    if (unify != other.unify || unification_error != other.unification_error ||
        recursion_limit != other.recursion_limit)
        return false;
    for (int i = 0; i < kWatched; ++i)
        if (tags[i] == 0 || tags[i] != other.tags[i]) return false;
    for (int i = 0; i < kNamespaces; ++i)
        if (versions[i] == 0 || versions[i] != other.versions[i]) return false;
    return true;
}

// Shared by every Skipping object in the process, so one call's answers serve later calls while
// the fingerprint holds.
Skipping::Answers& Skipping::remembered() {
    static Answers* const answers = new Answers();  // lives as long as the process
    return *answers;
}

Skipping::Fingerprint Skipping::fingerprint() const {
    const State& st = state();
    Fingerprint print;
    print.unify = unify_.ptr();
    print.unification_error = unification_error_.ptr();
    // Registered at import, before this module was; never replaced.
    static PyObject* const classes[kWatched] = {
        nodes::class_of(Role::Variable),     nodes::class_of(Role::Constant), nodes::class_of(Role::FunctionApp),
        nodes::class_of(Role::PredicateApp), nodes::class_of(Role::Equality), st.own_unification_error.ptr(),
        st.transformer_class.ptr()};
    // A missing class, or one without a valid version tag, gives 0.
    for (int i = 0; i < kWatched; ++i)
        print.tags[i] = classes[i] ? io::valid_version_tag(reinterpret_cast<PyTypeObject*>(classes[i])) : 0;
    PyObject* const spaces[kNamespaces] = {st.substitutions_namespace.ptr(), st.unification_error_init_globals.ptr(),
                                           st.builtins.ptr()};
    // A namespace that is not an exact dict gets the fixed version 1.
    for (int i = 0; i < kNamespaces; ++i)
        print.versions[i] = PyDict_CheckExact(spaces[i]) ? io::dict_version(spaces[i]) : 1;
    print.recursion_limit = Py_GetRecursionLimit();
    return print;
}

void Skipping::refresh() {
    // Fast path: the fingerprint this object saw is unchanged.
    if (known_ && fingerprint() == fingerprint_) return;
    Answers& kept = remembered();
    // The process-wide answers are recomputed only when they are unknown or rest on a different
    // fingerprint.
    if (!kept.known || !(fingerprint() == kept.fingerprint)) {
        kept.known = false;
        kept.own = own_unification(unify_, own_unify_, unification_error_);
        kept.private_unification = kept.own && FailureCheck::unification_runs_privately();
        // Taken after the questions above, whose lookups give the classes their tags.
        kept.fingerprint = fingerprint();
        kept.known = true;
    }
    // Recursion and stack room depend on where this call stands, so they are asked for again even
    // when the remembered answers hold.
    own_ = kept.own && unification_room();
    checkable_ = own_ && kept.private_unification && FailureCheck::stack_room();
    // The check asks again for the recursion room it needs, since the limit may have changed.
    check_.forget_room();
    fingerprint_ = kept.fingerprint;
    known_ = true;
}

bool Skipping::allowed() {
    refresh();
    return own_;
}

bool Skipping::atoms_fail(nb::handle a1, nb::handle a2, int side2) {
    refresh();
    if (!own_) return false;
    // The cheap first-step clash is tried first; the full check runs only when checkable_, with a1
    // taken as side 0.
    return atoms_clash(a1, a2) || (checkable_ && check_.atoms_fail(a1.ptr(), 0, a2.ptr(), side2));
}

bool Skipping::terms_fail(nb::handle s, nb::handle t, int side_s) {
    refresh();
    if (!own_) return false;
    // Here t is taken as side 0 and s as side_s; the full check runs only after the first-step
    // clash test finds nothing.
    return first_step_clash(s, t) || (checkable_ && check_.terms_fail(s.ptr(), side_s, t.ptr(), 0));
}

}  // namespace veltrin::rules
