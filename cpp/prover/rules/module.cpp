// Module veltrin.prover.rules: import-time setup and argument handling.
//
// At import the module binds its outside names in a fixed order (dataclasses,
// typing, syntax-tree nodes, unification from veltrin.core.substitutions, the
// clause classes), then defines, in order, InferenceRule, the clause
// operations, the catalogues, SOLInstantiateRule and apply_rule.
#include "rules.hpp"

#include <string_view>

namespace veltrin::rules {

namespace {

// Pairs one module with the names to bind from it. The rows of kImports are walked in array order,
// so a row's names are bound before those of any later row.
struct ImportRow {
    const char* module;
    std::initializer_list<const char*> names;
};

// bind_imports matches the substitutions row and the clausifier row by their exact module strings.
// Renaming either entry here without changing those comparisons would silently skip the remember
// step for that module.
const ImportRow kImports[] = {
    {"dataclasses", {"dataclass"}},
    {"typing", {"List", "Tuple", "Dict", "Optional", "Callable", "Any", "Set", "Union"}},
    {"veltrin.core.ast",
     {"Term", "Variable", "FunctionApp", "Formula", "PredicateApp", "Equality", "Not", "And", "Or",
      "Implies", "Iff", "Forall", "Exists", "free_variables"}},
    {"veltrin.core.substitutions",
     {"unify_formulas", "unify_terms", "UnificationError", "substitute_formula", "substitute_term"}},
    {"veltrin.prover.clausifier", {"Clause", "Literal"}},
};

// (name, value) for each name bound in `space` (value invalid when unbound).
std::vector<std::pair<nb::object, nb::object>> bindings_of(nb::handle space,
                                                           std::initializer_list<const char*> names) {
    // Keeps the order of `names`, one pair per name, whether the name is bound or not.
    std::vector<std::pair<nb::object, nb::object>> out;
    for (const char* name : names) {
        nb::str key(name);
        // PyDict_GetItemWithError returns a borrowed pointer. It returns NULL both when the key is
        // absent and when the lookup itself raised, so the error indicator must be checked to tell
        // the two apart.
        PyObject* value = PyDict_GetItemWithError(space.ptr(), key.ptr());
        if (!value && PyErr_Occurred()) throw nb::python_error();
        // An unbound name gets a default-constructed, invalid object rather than None. That lets a
        // later comparison tell a name that is missing from one explicitly bound to None.
        out.emplace_back(key, value ? nb::borrow(value) : nb::object());
    }
    return out;
}

// The method `name` as the class has it (None when it has none).
nb::object method_of(nb::handle cls, PyObject* name) {
    // The lookup is made on the class, not on an instance, so an attribute set on a single
    // instance cannot stand in for the class's method.
    PyObject* method = io::type_lookup(cls, name);
    return method ? nb::borrow(method) : nb::none();
}

// What the rules compare against later to know that unification is the
// substitution module's own, untouched since import.
void remember_substitutions(nb::handle module) {
    // Each field below is a snapshot taken once at import. Later checks compare live objects
    // against these snapshots, so none of them is refreshed afterwards.
    State& st = state();
    // The sort check that substitute_term runs on its mapping; paramodulation
    // runs the same check on each unifier.
    st.validate_sorts = io::attr(module, nb::str("_validate_mapping_sorts").ptr());
    // The namespace dictionary itself is kept, so the name snapshot further down can later be
    // compared against the same dictionary.
    st.substitutions_namespace = io::attr(module, nb::str("__dict__").ptr());
    st.own_unify_formulas = io::attr(module, names().unify_formulas);
    st.own_unify_terms = io::attr(module, names().unify_terms);
    st.own_unification_error = io::attr(module, names().UnificationError);
    // The three special methods are read from the exception class, so replacing any of them on the
    // class later shows up as a mismatch.
    st.unification_error_init = method_of(st.own_unification_error, names().__init__);
    st.unification_error_new = method_of(st.own_unification_error, names().__new__);
    st.unification_error_setattr = method_of(st.own_unification_error, names().__setattr__);
    // PyFunction_Check is true only for a function written in Python. An __init__ inherited from a
    // built-in exception is not one, so its code and globals are stored as None.
    const bool python_init = PyFunction_Check(st.unification_error_init.ptr());
    st.unification_error_init_code =
        python_init ? nb::borrow(PyFunction_GetCode(st.unification_error_init.ptr())) : nb::none();
    st.unification_error_init_globals =
        python_init ? nb::borrow(PyFunction_GetGlobals(st.unification_error_init.ptr())) : nb::none();
    // PyEval_GetBuiltins returns a borrowed dictionary, which is why it is borrowed here before
    // being kept.
    PyObject* builtins = PyEval_GetBuiltins();
    st.builtins = builtins ? nb::borrow(builtins) : nb::none();
    // The cast relies on UnificationError being a type object, which is what lets tp_mro be read
    // directly.
    auto* error_type = reinterpret_cast<PyTypeObject*>(st.own_unification_error.ptr());
    st.unification_error_mro = nb::borrow(error_type->tp_mro);
    // Entry 0 of an MRO is the class itself, so entry 1 is its first base. For class
    // UnificationError(Exception) the MRO is (UnificationError, Exception, BaseException, object),
    // so Exception.__init__ is stored. A one-entry MRO stores None.
    st.unification_error_base_init =
        PyTuple_GET_SIZE(error_type->tp_mro) > 1 ? method_of(PyTuple_GET_ITEM(error_type->tp_mro, 1), names().__init__)
                                                 : nb::none();
    // Records which of these names the substitution module's namespace binds right now, and to
    // what.
    st.unification_globals = bindings_of(
        st.substitutions_namespace, {"Term", "Formula", "Forall", "Exists", "free_variables", "bound_variables",
                                     "is_compatible", "sort_of_term", "UnificationError", "SortMismatchError",
                                     "SubstitutionTransformer"});
    // Read through the module attribute, not through the dictionary snapshot above.
    st.transformer_class = io::attr(module, nb::str("SubstitutionTransformer").ptr());
    // What the module publishes about its unification; without it no
    // unification is ever skipped.
    void* api = PyCapsule_Import(io::kUnificationApiCapsule, 0);
    // A failed PyCapsule_Import leaves an exception set. Clearing it lets the import go on without
    // the published interface.
    if (!api) PyErr_Clear();
    auto* published = static_cast<const io::UnificationApi*>(api);
    // A capsule whose version differs from the one this code was built for is treated exactly like
    // a missing one, so unification_api is either a matching table or null.
    st.unification_api = published && published->version == io::kUnificationApiVersion ? published : nullptr;
}

// The same for the clause methods and the clausifier globals they read.
void remember_clausifier(nb::handle module) {
    // Runs right after the clausifier import, which is the last row of kImports.
    State& st = state();
    st.clausifier_namespace = io::attr(module, nb::str("__dict__").ptr());
    nb::object clause = io::attr(module, names().Clause);
    // Both methods are looked up on the Clause class as it stands at import, and become None if
    // the class lacks them.
    st.clause_free_variables = method_of(clause, names().free_variables);
    st.clause_substitute = method_of(clause, names().substitute);
    st.clause_globals = bindings_of(st.clausifier_namespace, {"free_variables", "_substitute_atom", "Literal",
                                                              "Clause", "FunctionApp", "PredicateApp",
                                                              "Equality", "Variable"});
}

// Each module is imported and its names bound first; only then are its internals recorded. The
// recorded objects are therefore the ones the module holds at the moment its names enter this
// module.
void bind_imports(nb::module_& m) {
    for (const ImportRow& row : kImports) {
        nb::object module = io::import_from(m, row.module, row.names);
        if (std::string_view(row.module) == "veltrin.core.substitutions") remember_substitutions(module);
        if (std::string_view(row.module) == "veltrin.prover.clausifier") remember_clausifier(module);
    }
}

// ---- argument handling ----

nb::object py_standardize(io::Call& call) {
    // The last argument of parse is how many leading parameters are required. Here both clauses
    // must be given, positionally or by these keyword names.
    auto [c1, c2] = call.parse<2>("standardize_clause_variables", {"c1", "c2"}, 2);
    return standardize_clause_variables(c1, c2);
}

nb::object py_resolve(io::Call& call) {
    auto [c1, c2] = call.parse<2>("resolve_clauses", {"c1", "c2"}, 2);
    return resolve_clauses(c1, c2);
}

nb::object py_factor(io::Call& call) {
    auto [c] = call.parse<1>("factor_clause", {"c"}, 1);
    return factor_clause(c);
}

nb::object py_extract_subterms(io::Call& call) {
    auto [term] = call.parse<1>("extract_subterms", {"term"}, 1);
    std::vector<nb::object> out;
    // The FunctionApp class is fetched through global on every call rather than kept from import.
    // The walk collects occurrences into `out`, which becomes a new list.
    collect_subterms(term, global(names().FunctionApp), out);
    return to_list(out);
}

nb::object py_extract_atom_subterms(io::Call& call) {
    auto [atom] = call.parse<1>("extract_atom_subterms", {"atom"}, 1);
    std::vector<nb::object> out;
    // The node classes are gathered at each call, like FunctionApp above.
    collect_atom_subterms(atom, NodeClasses::from_globals(), out);
    return to_list(out);
}

nb::object py_replace_subterm(io::Call& call) {
    auto [term, target, replacement] =
        call.parse<3>("replace_subterm", {"term", "target", "replacement"}, 3);
    std::vector<nb::object> out;
    // One rewritten term per occurrence of target is appended to `out`. If target does not occur,
    // `out` stays empty and an empty list is returned.
    replace_in_term(term, target, replacement, NodeClasses::from_globals(), out);
    return to_list(out);
}

nb::object py_replace_atom_subterm(io::Call& call) {
    auto [atom, target, replacement] =
        call.parse<3>("replace_atom_subterm", {"atom", "target", "replacement"}, 3);
    std::vector<nb::object> out;
    replace_in_atom(atom, target, replacement, NodeClasses::from_globals(), out);
    return to_list(out);
}

nb::object py_paramodulate(io::Call& call) {
    auto [c1, c2] = call.parse<2>("paramodulate", {"c1", "c2"}, 2);
    return paramodulate(c1, c2);
}

nb::object py_get_resolution_rules(io::Call& call) {
    // With zero names and zero required, parse rejects any positional or keyword argument.
    call.parse<0>("get_resolution_rules", {}, 0);
    return get_resolution_rules();
}

nb::object py_get_reconstruction_rules(io::Call& call) {
    call.parse<0>("get_reconstruction_rules", {}, 0);
    return get_reconstruction_rules();
}

nb::object py_apply_rule(io::Call& call) {
    // Only rule and premises are required. An omitted context comes back as an invalid handle and
    // is passed on as None.
    auto [rule, premises, context] = call.parse<3>("apply_rule", {"rule", "premises", "context"}, 2);
    return apply_rule(rule, premises, context ? nb::handle(context) : nb::none());
}

nb::object py_sol_init(io::Call& call) {
    auto [self] = call.parse<1>("__init__", {"self"}, 1);
    // The bound method is taken before the base __init__ runs, so the record's apply field refers
    // to this very instance's match_and_instantiate.
    nb::object bound = io::attr(self, names().match_and_instantiate);
    // InferenceRule.__init__ is fetched from the class and called with self passed explicitly. A
    // frozen dataclass __init__ sets its fields through object.__setattr__, so it works on the
    // subclass instance too.
    nb::object init = io::attr(state().inference_rule, names().__init__);
    nb::str name("SOLInstantiate");
    nb::str description("Second-order logic template instantiation via higher-order pattern matching");
    nb::str rule_type("resolution");
    // The positional order name, description, rule_type, apply must follow the field order given
    // in define_inference_rule.
    io::call(init, {self, name, description, rule_type, bound});
    return nb::none();
}

nb::object py_match_and_instantiate(io::Call& call) {
    auto [self, sol_axiom, target_goal, signature] = call.parse<4>(
        "match_and_instantiate", {"self", "sol_axiom", "target_goal", "signature"}, 3);
    // When signature is omitted, None is passed on.
    return match_and_instantiate(self, sol_axiom, target_goal,
                                 signature ? nb::handle(signature) : nb::none());
}

// Accepts any positional arguments and ignores them. Keywords are refused through no_keywords, and
// each call returns a fresh empty list, so callers may mutate the result.
nb::object conclude_nothing(io::Call& call) {
    call.no_keywords("apply");
    return nb::list();
}

}  // namespace

// Kept outside the anonymous namespace so other files can build functions from it. The handler
// really takes the fastcall-with-keywords arguments; the pointer is cast only to fit the ml_meth
// field, and the flags tell Python how to call it. The text up to the line holding only -- is read
// by CPython as the text signature.
PyMethodDef conclude_nothing_def{
    "apply", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(io::wrap<conclude_nothing>)),
    METH_FASTCALL | METH_KEYWORDS,
    "apply(*premises)\n--\n\nA reconstruction step concludes nothing: returns a new empty list.\n"};

namespace {

// ---- documentation ----

constexpr const char* kInferenceRuleDoc =
    "An inference rule: its name, a description, its family and the function that applies it.\n"
    "\n"
    "A frozen, slotted data class with the fields name, description, rule_type\n"
    "(\"resolution\" or \"reconstruction\") and apply (called with the premises,\n"
    "returns a list of conclusions).\n";

// The docstrings of module-level functions follow the same layout: the first line up to "--" and a
// blank line gives the signature that inspect reports, and the rest is the help text.
constexpr const char* kStandardizeDoc =
    "standardize_clause_variables(c1, c2)\n--\n\n"
    "Rename the free variables of c2 apart from those of c1.\n"
    "\n"
    "If either clause has no free variable, nothing is renamed. Otherwise every\n"
    "free variable of c2 gets id old id + offset, where offset is one more than the\n"
    "largest id among the free variables of both clauses; sort and kind are kept.\n"
    "\n"
    "Args:\n"
    "    c1: the clause kept as it is.\n"
    "    c2: the clause whose variables are renamed.\n"
    "\n"
    "Returns:\n"
    "    (c1, renamed c2, renaming) where renaming maps each old variable of c2 to\n"
    "    its new variable (empty, and c2 itself returned, when nothing is renamed).\n";

constexpr const char* kResolveDoc =
    "resolve_clauses(c1, c2)\n--\n\n"
    "Binary resolution: every resolvent of c1 with c2 renamed apart.\n"
    "\n"
    "Each literal of c1 is tried against each literal of opposite polarity of the\n"
    "renamed c2; pairs whose atoms do not unify are skipped.\n"
    "\n"
    "Args:\n"
    "    c1, c2: the two clauses.\n"
    "\n"
    "Returns:\n"
    "    A new list of (resolvent, unifier, (l1, l2)), each distinct resolvent once,\n"
    "    with l1 from c1 and l2 from the renamed c2.\n"
    "\n"
    "Raises:\n"
    "    Any error other than UnificationError raised by unification or by the\n"
    "    clause operations.\n";

constexpr const char* kFactorDoc =
    "factor_clause(c)\n--\n\n"
    "Factoring: unify two literals of equal polarity within one clause.\n"
    "\n"
    "Args:\n"
    "    c: the clause.\n"
    "\n"
    "Returns:\n"
    "    A new list of (factor, unifier) for every unifiable pair whose unifier makes\n"
    "    the clause shorter, each distinct factor once.\n"
    "\n"
    "Raises:\n"
    "    Any error other than UnificationError raised by unification or by the\n"
    "    clause operations.\n";

constexpr const char* kExtractSubtermsDoc =
    "extract_subterms(term)\n--\n\n"
    "List every subterm occurrence of a term in pre-order.\n"
    "\n"
    "Args:\n"
    "    term: a term.\n"
    "\n"
    "Returns:\n"
    "    A new list: the term itself, then the subterms of each argument of a\n"
    "    function application in argument order. Equal subterms at different\n"
    "    places are each listed.\n"
    "\n"
    "Raises:\n"
    "    RecursionError: the term is nested too deeply.\n";

constexpr const char* kExtractAtomSubtermsDoc =
    "extract_atom_subterms(atom)\n--\n\n"
    "List every subterm occurrence of an atom's terms in pre-order.\n"
    "\n"
    "Args:\n"
    "    atom: a PredicateApp (its arguments in order) or an Equality (left side,\n"
    "        then right side).\n"
    "\n"
    "Returns:\n"
    "    A new list of terms; empty for anything that is not an atom.\n"
    "\n"
    "Raises:\n"
    "    RecursionError: a term is nested too deeply.\n";

constexpr const char* kReplaceSubtermDoc =
    "replace_subterm(term, target, replacement)\n--\n\n"
    "Replace one occurrence of target in term, for each occurrence in turn.\n"
    "\n"
    "Args:\n"
    "    term: the term to rewrite.\n"
    "    target: the term to look for (compared with ==).\n"
    "    replacement: the term put in its place.\n"
    "\n"
    "Returns:\n"
    "    A new list with one term per occurrence of target, in pre-order of the\n"
    "    occurrences; empty when target does not occur. Equal results are kept.\n"
    "\n"
    "Raises:\n"
    "    RecursionError: the term is nested too deeply.\n";

constexpr const char* kReplaceAtomSubtermDoc =
    "replace_atom_subterm(atom, target, replacement)\n--\n\n"
    "Replace one occurrence of target in an atom, for each occurrence in turn.\n"
    "\n"
    "Args:\n"
    "    atom: a PredicateApp or an Equality.\n"
    "    target: the term to look for (the atom itself is never compared).\n"
    "    replacement: the term put in its place.\n"
    "\n"
    "Returns:\n"
    "    A new list with one atom per occurrence, in pre-order; empty for anything\n"
    "    that is not an atom.\n"
    "\n"
    "Raises:\n"
    "    RecursionError: a term is nested too deeply.\n";

constexpr const char* kParamodulateDoc =
    "paramodulate(c1, c2)\n--\n\n"
    "Paramodulation in both directions between two clauses.\n"
    "\n"
    "First the positive equations of c1 rewrite c2, then those of c2 rewrite c1\n"
    "(each direction renames the rewritten clause apart). Every non-variable\n"
    "subterm that unifies with either side of an equation is rewritten to the\n"
    "other side, one occurrence per result.\n"
    "\n"
    "Args:\n"
    "    c1, c2: the two clauses.\n"
    "\n"
    "Returns:\n"
    "    A new list of (paramodulant, unifier), each distinct paramodulant once.\n"
    "    Results of one unified subterm share one unifier dictionary.\n"
    "\n"
    "Raises:\n"
    "    Any error other than UnificationError raised by unification, the sort\n"
    "    check or the clause operations; RecursionError for too deep terms.\n";

constexpr const char* kResolutionRulesDoc =
    "get_resolution_rules()\n--\n\n"
    "The resolution rules: BinaryResolution, Factoring and Paramodulation.\n"
    "\n"
    "Returns:\n"
    "    A new list of three new InferenceRule records of family \"resolution\",\n"
    "    applying resolve_clauses, factor_clause and paramodulate.\n";

constexpr const char* kReconstructionRulesDoc =
    "get_reconstruction_rules()\n--\n\n"
    "The twelve reconstruction rules naming natural-deduction and trace steps.\n"
    "\n"
    "Returns:\n"
    "    A new list of new InferenceRule records of family \"reconstruction\". Each\n"
    "    apply is a new function that takes any positional arguments, rejects\n"
    "    keyword arguments with TypeError and returns a new empty list.\n";

constexpr const char* kApplyRuleDoc =
    "apply_rule(rule, premises, context=None)\n--\n\n"
    "Apply a rule to premises.\n"
    "\n"
    "Args:\n"
    "    rule: any object with an apply attribute, such as an InferenceRule.\n"
    "    premises: the positional arguments, in order.\n"
    "    context: optional dictionary of keyword arguments; the rule receives a copy.\n"
    "\n"
    "Returns:\n"
    "    What rule.apply returns.\n"
    "\n"
    "Raises:\n"
    "    Whatever rule.apply raises, unchanged (TypeError for keywords it does not\n"
    "    accept).\n";

constexpr const char* kSolRuleDoc =
    "Second-order instantiation: turns a predicate-quantified axiom into clauses for a goal.\n"
    "\n"
    "An InferenceRule named \"SOLInstantiate\" of family \"resolution\" whose apply is\n"
    "the instance's own match_and_instantiate.\n";

constexpr const char* kSolInitDoc =
    "__init__(self)\n--\n\n"
    "Make the rule, with apply bound to this instance's match_and_instantiate.\n";

constexpr const char* kMatchDoc =
    "match_and_instantiate(self, sol_axiom, target_goal, signature=None)\n--\n\n"
    "Instantiate a second-order axiom for a goal and return the instance's clauses.\n"
    "\n"
    "For an axiom forall P. body, with conc the right side of body when body is an\n"
    "implication and body otherwise: if conc and the goal are universally\n"
    "quantified, their bodies are matched and P is instantiated by the matched\n"
    "template over the conclusion's variable; otherwise, or without a match, conc\n"
    "is matched against the goal and P instantiated by the matcher's value. When\n"
    "neither matches (or the axiom is not predicate-quantified) and the goal is\n"
    "universally quantified, the goal's induction instance is used.\n"
    "\n"
    "Args:\n"
    "    sol_axiom: the second-order axiom.\n"
    "    target_goal: the goal formula.\n"
    "    signature: passed to the clausifier unchanged.\n"
    "\n"
    "Returns:\n"
    "    A new list of clauses, empty when no way applies.\n"
    "\n"
    "Raises:\n"
    "    ImportError when a second-order module or the clausifier is missing, and\n"
    "    whatever the matcher, the instantiation or the clausifier raise.\n";

// Returns whatever the module binds under `name` at this moment, read through its attribute.
nb::object own_function(nb::module_& m, const char* name) {
    return io::attr(m, nb::str(name).ptr());
}

// Must run before define_sol_rule and before any SOLInstantiateRule instance is made, because both
// read state().inference_rule.
void define_inference_rule(nb::module_& m) {
    io::ClassBody body(m, "InferenceRule", kInferenceRuleDoc);
    nb::str text("str");
    // Field order fixes the positional order of the generated __init__, which py_sol_init relies
    // on.
    std::vector<io::FieldSpec> fields{{"name", text},
                                      {"description", text},
                                      {"rule_type", text},
                                      {"apply", nb::str("Callable[..., List[Any]]")}};
    // With frozen set, assigning a field after construction raises. With slots set, instances have
    // no __dict__, so only these four fields can be stored.
    nb::object cls = io::make_dataclass(body, fields, {.frozen = true, .slots = true});
    m.attr("InferenceRule") = cls;
    // Kept in state for use as the base class and as the target of the explicit __init__ call.
    state().inference_rule = cls;
}

void define_sol_rule(nb::module_& m) {
    io::ClassBody body(m, "SOLInstantiateRule", kSolRuleDoc);
    body.method("__init__", kSolInitDoc, io::wrap<py_sol_init>);
    body.method("match_and_instantiate", kMatchDoc, io::wrap<py_match_and_instantiate>);
    // The rule subclass derives from the dataclass kept in state, so its instances carry the same
    // four slots and the same frozen behaviour.
    nb::object bases = nb::make_tuple(state().inference_rule);
    m.attr("SOLInstantiateRule") = io::make_class(body, bases);
}

}  // namespace

void init_module(nb::module_& m) {
    // Every later step looks names up through names(), so the interned names are prepared first.
    state().names.init();
    // Held for the process, so that functions kept after the module object is
    // gone still find their globals.
    state().globals = io::borrow(PyModule_GetDict(m.ptr()));
    state().module_name = io::attr(m, nb::str("__name__").ptr());
    // Keyword-name tuples are built once here for the calls elsewhere that pass bound_vars or
    // signature by keyword.
    state().kw_bound_vars = io::kwnames({"bound_vars"});
    state().kw_signature = io::kwnames({"signature"});

    // Imports go first: InferenceRule's field annotations and every function below depend on names
    // that bind_imports places in the module namespace.
    bind_imports(m);
    define_inference_rule(m);
    io::add_function(m, "standardize_clause_variables", kStandardizeDoc, io::wrap<py_standardize>);
    io::add_function(m, "resolve_clauses", kResolveDoc, io::wrap<py_resolve>);
    io::add_function(m, "factor_clause", kFactorDoc, io::wrap<py_factor>);
    io::add_function(m, "extract_subterms", kExtractSubtermsDoc, io::wrap<py_extract_subterms>);
    io::add_function(m, "extract_atom_subterms", kExtractAtomSubtermsDoc,
                     io::wrap<py_extract_atom_subterms>);
    io::add_function(m, "replace_subterm", kReplaceSubtermDoc, io::wrap<py_replace_subterm>);
    io::add_function(m, "replace_atom_subterm", kReplaceAtomSubtermDoc,
                     io::wrap<py_replace_atom_subterm>);
    io::add_function(m, "paramodulate", kParamodulateDoc, io::wrap<py_paramodulate>);
    io::add_function(m, "get_resolution_rules", kResolutionRulesDoc,
                     io::wrap<py_get_resolution_rules>);
    io::add_function(m, "get_reconstruction_rules", kReconstructionRulesDoc,
                     io::wrap<py_get_reconstruction_rules>);
    // define_sol_rule needs state().inference_rule, which define_inference_rule set above.
    define_sol_rule(m);
    io::add_function(m, "apply_rule", kApplyRuleDoc, io::wrap<py_apply_rule>);

    // Read back after add_function, so state holds the very function objects published on the
    // module.
    state().resolve_clauses = own_function(m, "resolve_clauses");
    state().factor_clause = own_function(m, "factor_clause");
    state().paramodulate = own_function(m, "paramodulate");
}

}  // namespace veltrin::rules

VELTRIN_MODULE(rules, m) {
    m.doc() =
        "Clause-level inference steps of a resolution prover: renaming apart, binary\n"
        "resolution, factoring, paramodulation with subterm enumeration and replacement,\n"
        "inference-rule records and catalogues, the second-order instantiation rule and\n"
        "apply_rule.";
    // The module docstring is set before init_module runs.
    veltrin::rules::init_module(m);
}
