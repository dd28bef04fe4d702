// Rule records, the two rule catalogues, and applying a rule.
//
// Every catalogue call builds new records and a new list. The resolution
// records apply the module's own functions. Each reconstruction record gets a
// function of its own, made anew on every call: it takes any positional
// arguments, no keyword arguments, and concludes nothing (a new empty list).
// Those functions share one method definition and differ by their bound
// object, a fresh `object()`, so that two of them never compare equal.
#include "rules.hpp"

namespace veltrin::rules {

namespace {

struct RuleText {
    const char* name;
    const char* description;
};

constexpr RuleText kReconstructionRules[] = {
    {"Axiom", "Premise or hypothesis assumption"},
    {"NegatedGoal", "Clausified negation of target theorem"},
    {"ModusPonens", "A, A \u27F9 B  \u22A2  B"},
    {"UniversalInstantiation", "\u2200x P(x)  \u22A2  P(t)"},
    {"ExistentialIntroduction", "P(t)  \u22A2  \u2203x P(x)"},
    {"AndIntroduction", "A, B  \u22A2  A \u2227 B"},
    {"AndElimination", "A \u2227 B  \u22A2  A (or B)"},
    {"OrIntroduction", "A  \u22A2  A \u2228 B"},
    {"OrElimination", "A \u2228 B, A \u27F9 C, B \u27F9 C  \u22A2  C"},
    {"DoubleNegationElimination", "\u00AC\u00ACA  \u22A2  A"},
    {"Contradiction", "A, \u00ACA  \u22A2  \u22A5"},
    {"ResolutionTraceStep", "CNF trace resolution inference"},
};

nb::object new_record(const char* name, const char* description, const char* rule_type,
                      nb::handle apply) {
    nb::object args[] = {nb::str(name), nb::str(description), nb::str(rule_type), nb::borrow(apply)};
    return io::call(state().inference_rule, {args[0], args[1], args[2], args[3]});
}

}  // namespace

nb::object get_resolution_rules() {
    nb::list rules;
    rules.append(new_record("BinaryResolution", "Resolve complementary literals", "resolution",
                            state().resolve_clauses));
    rules.append(new_record("Factoring", "Merge unifiable literals in same clause", "resolution",
                            state().factor_clause));
    rules.append(new_record("Paramodulation", "Equality subterm rewriting", "resolution",
                            state().paramodulate));
    return rules;
}

nb::object get_reconstruction_rules() {
    nb::list rules;
    for (const RuleText& text : kReconstructionRules) {
        nb::object owner = io::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
        nb::object apply = io::steal(PyCFunction_NewEx(&conclude_nothing_def, owner.ptr(), state().module_name.ptr()));
        rules.append(new_record(text.name, text.description, "reconstruction", apply));
    }
    return rules;
}

nb::object apply_rule(nb::handle rule, nb::handle premises, nb::handle context) {
    nb::object apply = io::attr(rule, names().apply);
    nb::object args = io::steal(PySequence_Tuple(premises.ptr()));
    if (!context.is_valid() || context.is_none())
        return io::steal(PyObject_Call(apply.ptr(), args.ptr(), nullptr));
    // The callee gets a copy of the entries, never the caller's dictionary.
    nb::object kwargs = io::steal(PyDict_New());
    io::check(PyDict_Merge(kwargs.ptr(), context.ptr(), 1));
    return io::steal(PyObject_Call(apply.ptr(), args.ptr(), kwargs.ptr()));
}

}  // namespace veltrin::rules
