// One search step through Python objects.
//
// This backend of `g4ip_step` runs when the native search may not replace
// the Python-level behaviour: a subclass overrides `_search` (and reaches
// ours through super()), or one of the module's bound names was rebound.
// It does what the search's Python source does: it reads the sequent's
// antecedents into a new list and its succedent, looks up every outside name
// in the module's globals at the moment of use, calls the predicates, the
// class tests and the constructors exactly where the rules ask for them
// (keyword arguments for `Implies`, `Sequent` and `ZarnProofNode`), tests
// membership by identity then equality, and searches every premise through
// `self._search`, so that an override is used for every recursive step.
#include <vector>

#include "calls.hpp"
#include "step.hpp"

namespace veltrin::zarn {

namespace {

class PythonBackend {
public:
    using F = nb::object;
    using Result = nb::object;

    PythonBackend(nb::handle self, nb::handle seq) : self_(self), seq_(seq) {
        nb::object ants = io::attr(seq, names.antecedents);
        gamma_ = io::steal(PySequence_List(ants.ptr()));
        goal_ = io::attr(seq, names.succedent);
    }

    static Result none() { return nb::none(); }
    bool found(const Result& r) const { return !r.is_none(); }

    std::size_t count() const { return static_cast<std::size_t>(PyList_GET_SIZE(gamma_.ptr())); }
    F ant(std::size_t i) const { return io::borrow(PyList_GET_ITEM(gamma_.ptr(), static_cast<Py_ssize_t>(i))); }
    F goal() const { return goal_; }

    bool is_verum(const F& f) const { return predicate(names._is_verum, f); }
    bool is_falsum(const F& f) const { return predicate(names._is_falsum, f); }
    bool is_atomic(const F& f) const { return predicate(names._is_atomic, f); }
    bool is_implies(const F& f) const { return io::is_instance(f, global(names.Implies)); }
    bool is_and(const F& f) const { return io::is_instance(f, global(names.And)); }
    bool is_or(const F& f) const { return io::is_instance(f, global(names.Or)); }
    bool in_gamma(const F& f) const { return io::check(PySequence_Contains(gamma_.ptr(), f.ptr())) == 1; }
    F left(const F& f) const { return io::attr(f, names.left); }
    F right(const F& f) const { return io::attr(f, names.right); }

    F implies(const F& l, const F& r) const {
        return io::call_kw(global(names.Implies), {l, r}, keywords().left_right.ptr());
    }

    Result premise(Choice, std::size_t skip, std::initializer_list<F> extras, const F& succedent) {
        const std::size_t n = count();
        nb::object items = io::steal(PyList_New(0));
        for (std::size_t i = 0; i < n; ++i) {
            if (i != skip) io::append(items, PyList_GET_ITEM(gamma_.ptr(), static_cast<Py_ssize_t>(i)));
        }
        for (const F& extra : extras) io::append(items, extra);
        nb::object ants = io::steal(PyList_AsTuple(items.ptr()));
        nb::object prem = io::call_kw(global(names.Sequent), {ants, succedent},
                                      keywords().antecedents_succedent.ptr());
        return call_method(self_, names._search, prem);
    }

    Result leaf(Rule rule) const { return make_node(rule, nb::tuple()); }
    Result node(Rule rule, const Result& p) const { return make_node(rule, nb::make_tuple(p)); }
    Result node(Rule rule, const Result& p1, const Result& p2) const {
        return make_node(rule, nb::make_tuple(p1, p2));
    }

private:
    bool predicate(PyObject* name, const F& f) const {
        return io::truthy(io::call(global(name), {f}));
    }

    Result make_node(Rule rule, nb::handle premises) const {
        return io::call_kw(global(names.ZarnProofNode), {seq_, rule_text(rule), premises},
                           keywords().sequent_rule_premises.ptr());
    }

    nb::handle self_;
    nb::handle seq_;
    nb::object gamma_;
    nb::object goal_;
};

}  // namespace

nb::object python_step(nb::handle self, nb::handle seq) {
    io::RecursionGuard guard(" in ZarnProver._search");
    PythonBackend backend(self, seq);
    return g4ip_step(backend);
}

}  // namespace veltrin::zarn
