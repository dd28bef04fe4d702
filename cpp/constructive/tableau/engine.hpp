// The tableau rule engine, written once over a branch-state backend.
//
// One call handles one node of the derivation tree: clash test, then the
// depth and world bounds, then the first rule instance, in ten fixed passes
// (pass, world, formula, reachable world), whose signature the branch has not
// yet recorded. It applies exactly that instance, appends one child (two for
// a branching rule, the right one only after the left side closed) and
// expands each child one level deeper. Non-branching rules change the state
// in place; branching rules give each side its own copy, or its own view of
// one state that the backend rolls back between the sides. The call answers
// whether every branch below closed and, if not, the state of the first open
// leaf in depth-first, left-to-right order.
//
// A backend `B` supplies the representation:
//   types     State (shared handle), Formula, World, Flag (the closed value),
//             Depth, LevelGuard (held for each level of the expansion), and
//             the containers returned by worlds()/formulas()/reachable()
//             (iterated in the backend's fixed order);
//   branch    check_clash, depth_reached, too_many_worlds, can_create_world,
//             worlds, formulas, reachable, signature, applied, record,
//             add_true, add_false, new_world, and either copy or
//             mark/roll_back (see branch);
//   formulas  is_and/is_or/is_not/is_implies/is_iff/is_falsum, left, right,
//             operand, make_implies, falsum, formula_object;
//   worlds    world_object, world_label;
//   tree      next_id, sign, truth/flag helpers, recurse (the call for a
//             child, natively or through the instance);
//   signals   tick (counts a step and now and then runs pending signal
//             handlers, so that Ctrl-C ends a long search promptly).
// Optional members let a backend answer a question faster with the same
// result: mask_of (a formula's rule matches, kept), may_match (no member of
// a set can match), settled/set_settled (members that need no further look),
// first_new_reachable, kept_label (a label text made once per world). Each
// use below says when the shortcut gives the same answer.
// The native backend never goes through Python for the branch; the object
// backend works on `_BranchState` objects and calls the instance's hooks.
//
// The expansion recurses one native level per rule application. Each level
// holds the backend's `LevelGuard`: the native backend checks only that the C
// stack has room (RecursionError near its end), so a branch goes as deep as
// the depth bound asks; the object backend, which stands for the instance's
// `_expand_branch` calling itself, counts each level against the
// interpreter's recursion limit as that Python recursion would (see
// ObjectLevelGuard). Hooks that run Python code are bounded by the
// interpreter's own checks when called.
#pragma once

#include <iterator>
#include <optional>

#include "node_factory.hpp"

namespace veltrin::tableau {

enum class Tag : unsigned char { T_And, F_Or, T_Not, F_Imp, F_Not, F_And, T_Or, T_Imp, T_Iff, F_Iff };

inline const char* tag_text(Tag tag) {
    switch (tag) {
        case Tag::T_And: return "T_And";
        case Tag::F_Or: return "F_Or";
        case Tag::T_Not: return "T_Not";
        case Tag::F_Imp: return "F_Imp";
        case Tag::F_Not: return "F_Not";
        case Tag::F_And: return "F_And";
        case Tag::T_Or: return "T_Or";
        case Tag::T_Imp: return "T_Imp";
        case Tag::T_Iff: return "T_Iff";
        case Tag::F_Iff: return "F_Iff";
    }
    return "";
}

struct Pass {
    Tag tag;
    bool on_true;        // scans the true formulas of a world (else the false ones)
    bool per_reachable;  // one instance per world reachable from the formula's world
    bool creates_world;
};

inline constexpr Pass kPasses[] = {
    {Tag::T_And, true, false, false}, {Tag::F_Or, false, false, false},
    {Tag::T_Not, true, true, false},  {Tag::F_Imp, false, false, true},
    {Tag::F_Not, false, false, true}, {Tag::F_And, false, false, false},
    {Tag::T_Or, true, false, false},  {Tag::T_Imp, true, true, false},
    {Tag::T_Iff, true, false, false}, {Tag::F_Iff, false, false, false},
};

inline constexpr std::size_t kPassCount = std::size(kPasses);

// The match test of each rule on a formula.
template <class B, class Formula>
bool rule_matches(B& b, Tag tag, const Formula& f) {
    switch (tag) {
        case Tag::T_And:
        case Tag::F_And: return b.is_and(f);
        case Tag::F_Or:
        case Tag::T_Or: return b.is_or(f);
        case Tag::T_Not:
        case Tag::F_Not: return b.is_not(f) || (b.is_implies(f) && b.is_falsum(b.right(f)));
        case Tag::F_Imp:
        case Tag::T_Imp: return b.is_implies(f) && !b.is_falsum(b.right(f));
        case Tag::T_Iff:
        case Tag::F_Iff: return b.is_iff(f);
    }
    return false;
}

// The set of rules whose match test f passes, one bit per tag.
template <class B, class Formula>
int rule_mask(B& b, const Formula& f) {
    int mask = 0;
    for (const Pass& pass : kPasses)
        if (rule_matches(b, pass.tag, f)) mask |= 1 << static_cast<int>(pass.tag);
    return mask;
}

// The rule labels that name no world, made once per process.
enum class Label : unsigned char { T_And, F_Or, T_Not, T_Iff, F_And_L, F_And_R, T_Or_L, T_Or_R, F_Iff_L, F_Iff_R };

inline constexpr const char* kLabelTexts[] = {"T_And",   "F_Or",   "T_Not",  "T_Iff",   "F_And_L",
                                              "F_And_R", "T_Or_L", "T_Or_R", "F_Iff_L", "F_Iff_R"};

// The sign of a child's signed formula.
enum class SignKind { True, False };

template <class B>
class Engine {
public:
    using State = typename B::State;
    using Formula = typename B::Formula;
    using World = typename B::World;
    using Flag = typename B::Flag;
    using Depth = typename B::Depth;

    struct Result {
        Flag closed;
        State open;  // the backend's "no state" when closed
    };

    explicit Engine(B& backend) : b_(backend) {
        for (std::size_t i = 0; i < labels_.size(); ++i) labels_[i] = fixed_label(kLabelTexts[i]);
    }

    Result expand(const State& state, nb::handle node, const Depth& depth) {
        typename B::LevelGuard guard;
        b_.tick();
        if (std::optional<nb::object> clash = b_.check_clash(state)) {
            set_attr(node, names.is_closed, Py_True);
            set_attr(node, names.clash_details, *clash);
            return {b_.true_flag(), b_.no_state()};
        }
        if (b_.depth_reached(depth) || b_.too_many_worlds(state)) return open_leaf(state, node);
        for (const Pass& pass : kPasses) {
            if (std::optional<Result> result = run_pass(pass, state, node, depth)) return *result;
        }
        return open_leaf(state, node);
    }

private:
    B& b_;
    NodeFactory nodes_;
    std::array<nb::handle, std::size(kLabelTexts)> labels_;

    Result open_leaf(const State& state, nb::handle node) {
        set_attr(node, names.is_closed, Py_False);
        return {b_.false_flag(), state};
    }

    // Whether f is a candidate of the pass. A backend that keeps each
    // formula's match set (`mask_of`) answers from it.
    bool candidate(Tag tag, const Formula& f) {
        if constexpr (requires { b_.mask_of(f); }) {
            return b_.mask_of(f) >> static_cast<int>(tag) & 1;
        } else {
            return rule_matches(b_, tag, f);
        }
    }

    std::optional<Result> run_pass(const Pass& pass, const State& state, nb::handle node,
                                   const Depth& depth) {
        auto&& worlds = b_.worlds(state);
        for (const World& w_ref : worlds) {
            World w = w_ref;
            if constexpr (requires { b_.may_match(state, pass.on_true, w, pass.tag); }) {
                if (!b_.may_match(state, pass.on_true, w, pass.tag)) continue;
            }
            auto&& formulas = b_.formulas(state, pass.on_true, w);
            std::size_t count = formulas.size();
            for (std::size_t i = first_unsettled(pass, state, w); i < count; ++i) {
                b_.tick();
                Formula f = formulas[i];
                if (!candidate(pass.tag, f)) continue;
                if (pass.per_reachable) {
                    std::optional<World> w_prime = first_new_reachable(pass.tag, state, f, w);
                    if (!w_prime) continue;
                    settle(pass, state, w, i);
                    b_.record(state, b_.signature(pass.tag, f, w, &*w_prime));
                    return apply_at_reachable(pass.tag, state, node, depth, f, w, *w_prime);
                }
                auto sig = b_.signature(pass.tag, f, w, nullptr);
                if (b_.applied(state, sig)) continue;
                if (pass.creates_world && !b_.can_create_world(state)) continue;
                settle(pass, state, w, i);
                b_.record(state, sig);
                return apply(pass.tag, state, node, depth, f, w);
            }
            settle(pass, state, w, count);
        }
        return std::nullopt;
    }

    // A formula that fails a rule's match test, whose instance is applied, or
    // whose world-creating instance is blocked by the world bound (a branch
    // never loses worlds) stays so for the rest of the branch. A backend may
    // remember, per world and rule, how many leading members of the scanned
    // set are settled in this way (`settled`/`set_settled`), so that later
    // calls start after them. For a rule with one instance per reachable
    // world, a formula whose instances are all applied stays so only until
    // another world becomes reachable from w: such a backend must then
    // unsettle every member for that rule at w.
    std::size_t first_unsettled(const Pass& pass, const State& state, const World& w) {
        if constexpr (requires { b_.settled(state, w, pass.tag); }) {
            return b_.settled(state, w, pass.tag);
        }
        return 0;
    }

    void settle(const Pass& pass, const State& state, const World& w, std::size_t count) {
        if constexpr (requires { b_.set_settled(state, w, pass.tag, count); }) {
            b_.set_settled(state, w, pass.tag, count);
        }
    }

    // The first world reachable from w, in the backend's order, whose instance
    // of the rule for f is new on the branch. A backend may answer this itself
    // (`first_new_reachable`) when it can do so without visiting each world.
    std::optional<World> first_new_reachable(Tag tag, const State& state, const Formula& f,
                                             const World& w) {
        if constexpr (requires { b_.first_new_reachable(state, tag, f, w); }) {
            return b_.first_new_reachable(state, tag, f, w);
        } else {
            auto&& reachable = b_.reachable(state, w);
            for (const World& w_prime : reachable) {
                if (!b_.applied(state, b_.signature(tag, f, w, &w_prime))) return w_prime;
            }
            return std::nullopt;
        }
    }

    // --- children -------------------------------------------------------

    nb::object make_child(nb::handle node, SignKind sign, const Formula& f, const World& sf_world,
                          nb::handle label, const World& node_world) {
        nb::object id = b_.next_id();
        nb::object signed_formula = child_signed_formula(sign == SignKind::True, f, sf_world);
        nb::object child = nodes_.node(id, signed_formula, label, b_.world_object(node_world));
        append_to(io::attr(node, names.children), child);
        return child;
    }

    // A signed formula is an immutable value. When it is made directly (the
    // module's own class with its generated constructor, which runs no code
    // of the caller's), a backend may hand out the one it made before for the
    // same sign, formula and world (`kept_signed_formula`).
    nb::object child_signed_formula(bool is_true, const Formula& f, const World& w) {
        auto make = [&] { return nodes_.signed_formula(b_.sign(is_true), b_.formula_object(f), b_.world_object(w)); };
        if constexpr (requires { b_.kept_signed_formula(is_true, f, w, make); }) {
            if (nodes_.makes_signed_formulas_directly()) return b_.kept_signed_formula(is_true, f, w, make);
        }
        return make();
    }

    // A non-branching step: the child continues on the same state.
    Result continue_with(const State& state, nb::handle node, nb::handle child, const Depth& depth) {
        Result result = b_.recurse(*this, state, child, b_.next_depth(depth));
        set_attr(node, names.is_closed, b_.flag_object(result.closed));
        return result;
    }

    // Each side starts from the state as it was before the branching. A
    // backend with `mark`/`roll_back` lets the left side change the state
    // itself and takes the changes back before the right side: the state is
    // read again only there, since an open left side ends the search of every
    // level above with that very state, and nothing reads the state after the
    // right side. Otherwise each side works on a copy of its own.
    template <class ChangeL, class ChildL, class ChangeR, class ChildR>
    Result branch(const State& state, nb::handle node, const Depth& depth, ChangeL change_l,
                  ChildL child_l, ChangeR change_r, ChildR child_r) {
        constexpr bool rolls_back = requires(std::size_t mark) {
            b_.mark(state);
            b_.roll_back(state, mark);
        };
        std::size_t mark = 0;
        State state_l;
        if constexpr (rolls_back) {
            mark = b_.mark(state);
            state_l = state;
        } else {
            state_l = b_.copy(state);
        }
        change_l(state_l);
        nb::object left = child_l();
        Result result_l = b_.recurse(*this, state_l, left, b_.next_depth(depth));
        if (!b_.truth(result_l.closed)) {
            set_attr(node, names.is_closed, Py_False);
            return {b_.false_flag(), result_l.open};
        }
        State state_r;
        if constexpr (rolls_back) {
            b_.roll_back(state, mark);
            state_r = state;
        } else {
            state_r = b_.copy(state);
        }
        change_r(state_r);
        nb::object right = child_r();
        Result result_r = b_.recurse(*this, state_r, right, b_.next_depth(depth));
        set_attr(node, names.is_closed, b_.flag_object(result_r.closed));
        if (b_.truth(result_r.closed)) return {result_r.closed, b_.no_state()};
        return result_r;
    }

    nb::handle label(Label which) const { return labels_[static_cast<std::size_t>(which)]; }

    nb::object world_step_label(const char* tag, const World& from, const World& to) {
        nb::object source = b_.world_label(from), target = b_.world_label(to);
        return io::steal(PyUnicode_FromFormat("%s (%U <= %U)", tag, source.ptr(), target.ptr()));
    }

    // "<tag> (<world>)". A backend may keep the text made for a world
    // (`kept_label`, asked with the tag and the world).
    nb::object at_world_label(const char* tag, const World& at) {
        if constexpr (requires { b_.kept_label(tag, at, [] { return nb::object(); }); }) {
            return b_.kept_label(tag, at, [&] { return make_at_world_label(tag, at); });
        } else {
            return make_at_world_label(tag, at);
        }
    }

    nb::object make_at_world_label(const char* tag, const World& at) {
        nb::object world = b_.world_label(at);
        return io::steal(PyUnicode_FromFormat("%s (%U)", tag, world.ptr()));
    }

    // --- the rules ------------------------------------------------------

    Result apply(Tag tag, const State& state, nb::handle node, const Depth& depth, const Formula& f,
                 const World& w) {
        switch (tag) {
            case Tag::T_And: {
                b_.add_true(state, w, b_.left(f));
                b_.add_true(state, w, b_.right(f));
                nb::object child = make_child(node, SignKind::True, f, w, label(Label::T_And), w);
                return continue_with(state, node, child, depth);
            }
            case Tag::F_Or: {
                b_.add_false(state, w, b_.left(f));
                b_.add_false(state, w, b_.right(f));
                nb::object child = make_child(node, SignKind::False, f, w, label(Label::F_Or), w);
                return continue_with(state, node, child, depth);
            }
            case Tag::F_Imp: {
                World w_new = b_.new_world(state, w);
                b_.add_true(state, w_new, b_.left(f));
                b_.add_false(state, w_new, b_.right(f));
                nb::object child = make_child(node, SignKind::False, f, w,
                                              world_step_label("F_Imp", w, w_new), w_new);
                return continue_with(state, node, child, depth);
            }
            case Tag::F_Not: {
                bool is_neg = b_.is_not(f);
                World w_new = b_.new_world(state, w);
                b_.add_true(state, w_new, is_neg ? b_.operand(f) : b_.left(f));
                b_.add_false(state, w_new, b_.falsum());
                nb::object child = make_child(node, SignKind::False, f, w,
                                              world_step_label("F_Not", w, w_new), w_new);
                return continue_with(state, node, child, depth);
            }
            case Tag::T_Iff: {
                Formula imp1 = b_.make_implies(b_.left(f), b_.right(f));
                Formula imp2 = b_.make_implies(b_.right(f), b_.left(f));
                b_.add_true(state, w, imp1);
                b_.add_true(state, w, imp2);
                nb::object child = make_child(node, SignKind::True, f, w, label(Label::T_Iff), w);
                return continue_with(state, node, child, depth);
            }
            case Tag::F_And: {
                Formula l = b_.left(f), r = b_.right(f);
                return branch(
                    state, node, depth, [&](const State& s) { b_.add_false(s, w, l); },
                    [&] { return make_child(node, SignKind::False, l, w, label(Label::F_And_L), w); },
                    [&](const State& s) { b_.add_false(s, w, r); },
                    [&] { return make_child(node, SignKind::False, r, w, label(Label::F_And_R), w); });
            }
            case Tag::T_Or: {
                Formula l = b_.left(f), r = b_.right(f);
                return branch(
                    state, node, depth, [&](const State& s) { b_.add_true(s, w, l); },
                    [&] { return make_child(node, SignKind::True, l, w, label(Label::T_Or_L), w); },
                    [&](const State& s) { b_.add_true(s, w, r); },
                    [&] { return make_child(node, SignKind::True, r, w, label(Label::T_Or_R), w); });
            }
            case Tag::F_Iff: {
                Formula imp1 = b_.make_implies(b_.left(f), b_.right(f));
                Formula imp2 = b_.make_implies(b_.right(f), b_.left(f));
                return branch(
                    state, node, depth, [&](const State& s) { b_.add_false(s, w, imp1); },
                    [&] { return make_child(node, SignKind::False, imp1, w, label(Label::F_Iff_L), w); },
                    [&](const State& s) { b_.add_false(s, w, imp2); },
                    [&] { return make_child(node, SignKind::False, imp2, w, label(Label::F_Iff_R), w); });
            }
            case Tag::T_Not:
            case Tag::T_Imp: break;  // applied per reachable world
        }
        return open_leaf(state, node);
    }

    Result apply_at_reachable(Tag tag, const State& state, nb::handle node, const Depth& depth,
                              const Formula& f, const World& w, const World& w_prime) {
        if (tag == Tag::T_Not) {
            b_.add_false(state, w_prime, b_.is_not(f) ? b_.operand(f) : b_.left(f));
            nb::object child = make_child(node, SignKind::True, f, w, label(Label::T_Not), w_prime);
            return continue_with(state, node, child, depth);
        }
        Formula l = b_.left(f), r = b_.right(f);
        return branch(
            state, node, depth, [&](const State& s) { b_.add_false(s, w_prime, l); },
            [&] {
                return make_child(node, SignKind::False, l, w_prime, at_world_label("T_Imp_F", w_prime),
                                  w_prime);
            },
            [&](const State& s) { b_.add_true(s, w_prime, r); },
            [&] {
                return make_child(node, SignKind::True, r, w_prime, at_world_label("T_Imp_T", w_prime),
                                  w_prime);
            });
    }
};

}  // namespace veltrin::tableau
