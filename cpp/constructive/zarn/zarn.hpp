// Shared state of veltrin.constructive.zarn.
//
// The module binds its outside names (the formula classes, the printer and the
// constructive-logic predicates) as module globals when it loads, exactly as a
// Python module body would. Code that must behave like that body looks the
// names up in the module's dictionary at the moment of use (`global`, in
// calls.hpp), so a caller who rebinds one of them sees the change. The
// objects bound at import are also kept in the module state (`Originals`), so
// that the native search can check by identity that nothing was rebound
// before it replaces calls by its own work.
#pragma once

#include "interop/interop.hpp"

#include <cstdint>
#include <initializer_list>

namespace veltrin::zarn {

namespace nb = nanobind;
namespace io = veltrin::interop;

#define ZARN_NAMES(X)                                                                        \
    X(left) X(right) X(antecedents) X(succedent) X(sequent) X(rule) X(premises) X(root)     \
    X(notation) X(to_string) X(to_dict) X(depth) X(size) X(is_valid) X(to_ascii)            \
    X(_search) X(prove) X(target) X(formula) X(_is_falsum) X(_is_verum) X(_is_atomic)        \
    X(normalize_formula) X(Implies) X(And) X(Or) X(Sequent) X(ZarnProofNode)                \
    X(ZarnProofTree) X(ZarnProver) X(latex) X(infix) X(operand) X(body) X(variable)
VELTRIN_INTERNED_NAMES(Names, ZARN_NAMES)
inline Names names;  // filled at import

// The labels of the thirteen rules, in the order the search tries them.
enum class Rule : std::uint8_t {
    R_Top, L_Bot, Ax, R_Imp, R_And, L_And, L_Or, L_Imp_Atom, L_Imp_And, L_Imp_Or, R_Or1, R_Or2,
    L_Imp_Imp,
};
constexpr int kRuleCount = 13;
// The label as an interned Python text (borrowed; lives for the process);
// init_rule_texts() makes them at import (records.cpp).
nb::handle rule_text(Rule rule);
void init_rule_texts();

// The objects bound at import (owned for the life of the process).
struct Originals {
    nb::object implies, conj, disj;                 // Implies, And, Or
    nb::object is_falsum, is_verum, is_atomic;      // the predicates
    // What the package's predicates test: `f == FALSUM`, `f == VERUM`, and
    // membership in PredicateApp or Equality. The native search answers
    // them itself while the predicates above are still bound.
    nb::object falsum, verum, predicate_app, equality;
    nb::object formula;  // Formula: the predicates refuse anything else
    nb::object sequent, node, tree;                 // our record and tree classes
    nb::object search_method;                       // ZarnProver._search as stored in the class
    nb::object node_to_dict;                        // the function ZarnProofNode.to_dict binds
};

// Keyword-name tuples for `io::call_kw`, made once at import.
struct Keywords {
    nb::object left_right;             // Implies(left=, right=)
    nb::object antecedents_succedent;  // Sequent(antecedents=, succedent=)
    nb::object sequent_rule_premises;  // ZarnProofNode(sequent=, rule=, premises=)
    nb::object target_premises;        // prove(target=, premises=)
    nb::object notation;               // to_string(..., notation=)
    nb::object root;                   // ZarnProofTree(root=)
};

// What the module keeps from its import, reached as io::module_state<State>().
struct State {
    nb::object module;
    nb::object dict;  // the module's globals
    Originals originals;
    Keywords keywords;
};

// --- records.cpp: Sequent and ZarnProofNode methods -----------------------
nb::object sequent_post_init(nb::handle self);
nb::object sequent_to_string(nb::handle self, nb::handle notation);
nb::object sequent_str(nb::handle self);  // self.to_string(notation='infix')
nb::object node_to_dict(nb::handle self);
// A new instance of our record class `cls` without fields yet, as its
// generated constructor makes it before setting them; `set_fields` then
// sets them in order, and the result is the object the constructor makes
// from these values (for `Sequent`, antecedents must already be a tuple).
// A record may be made before the values of its fields exist, as long as
// no Python code reads it in between.
nb::object empty_record(nb::handle cls);
void set_fields(nb::handle record, std::initializer_list<PyObject*> fields,
                std::initializer_list<nb::handle> values);

// --- tree.cpp: ZarnProofTree walks and renderings --------------------------
nb::object tree_depth(nb::handle root);
nb::object tree_size(nb::handle root);
bool tree_is_valid(nb::handle root);
nb::object tree_to_ascii(nb::handle root);
nb::object tree_to_latex(nb::handle root);
// The tree's dictionary: root.to_dict(), tree.depth, tree.size, tree.is_valid().
nb::object tree_to_dict(nb::handle tree, nb::handle root);

// --- prover.cpp: the search entry and the prover's operations ----------------
nb::object search_entry(nb::handle self, nb::handle seq);
nb::object prove(nb::handle self, nb::handle target, nb::handle premises);
// self.prove(target=..., premises=...) is not None.
bool is_provable(nb::handle self, nb::handle target, nb::handle premises);
// ZarnProver().prove(target=formula, premises=premises), through the module globals.
nb::object prove_zarn(nb::handle formula, nb::handle premises);

// --- normalize.cpp: the package's normalize_formula, natively ----------------
void init_native_normalize();
// True when `normalize` is the package's normalize_formula and nothing it
// uses was rebound since import.
bool native_normalize_applies(nb::handle normalize);
nb::object native_normalize(nb::handle formula);

// --- python_step.cpp: one search step through Python objects -----------------
nb::object python_step(nb::handle self, nb::handle seq);

// --- native_search.cpp: the whole search on hash-consed sequents -------------
// The whole search natively; `guided` asks the decision procedure (decide.hpp)
// before every choice that may fail, which leaves the derivation unchanged.
nb::object native_search(nb::handle seq, bool guided = true);

}  // namespace veltrin::zarn
