// veltrin.constructive.zarn: module initialisation, classes and arguments.
//
// Initialisation runs like the module body of a Python module: it binds the
// outside names in order (dataclasses, typing, the formula classes, the
// printer and the constructive-logic helpers), then makes `Sequent`,
// `ZarnProofNode` (frozen data classes), `ZarnProofTree`, `ZarnProver` and
// `prove_zarn`, and sets `__all__` last. The functions here only bind
// arguments and forward to the files that do the work.
#include <vector>

#include "calls.hpp"

namespace veltrin::zarn {

namespace {

// Returns a new reference to the argument when the caller passed it, and to `fallback` when it is
// null; `call.parse` leaves omitted optional arguments null, which is how defaults are applied
// throughout this file.
nb::object arg_or(PyObject* given, nb::handle fallback) {
    return given ? nb::borrow(given) : nb::borrow(fallback);
}

// --- Sequent ----------------------------------------------------------------

nb::object sequent_post_init_impl(io::Call& call) {
    // The last argument of `parse` is the number of leading parameters that must be given; here
    // only `self` is required, and one more name would make a second, optional parameter.
    auto [self] = call.parse<1>("__post_init__", {"self"}, 1);
    return sequent_post_init(self);
}

nb::object sequent_to_string_impl(io::Call& call) {
    // `notation` is optional (one of two required), so an omitted value becomes the interned
    // `'infix'` name, matching the default in the docstring's signature.
    auto [self, notation] = call.parse<2>("to_string", {"self", "notation"}, 1);
    return sequent_to_string(self, arg_or(notation, names.infix));
}

nb::object sequent_str_impl(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return sequent_str(self);
}

// --- ZarnProofNode -----------------------------------------------------------

nb::object node_to_dict_impl(io::Call& call) {
    auto [self] = call.parse<1>("to_dict", {"self"}, 1);
    return node_to_dict(self);
}

// --- ZarnProofTree -----------------------------------------------------------

nb::object root_of(nb::handle tree) { return io::attr(tree, names.root); }

// Both `self` and `root` are required; the root is stored as an ordinary attribute, and `None` is
// returned as `__init__` must.
nb::object tree_init_impl(io::Call& call) {
    auto [self, root] = call.parse<2>("__init__", {"self", "root"}, 2);
    io::check(PyObject_SetAttr(self, names.root, root));
    return nb::none();
}

// Each tree method reads `root` afresh through `root_of`, so a root reassigned after construction
// is what gets measured; `depth` and `size` are registered as properties below, so Python code
// reads them without calling.
nb::object tree_depth_impl(io::Call& call) {
    auto [self] = call.parse<1>("depth", {"self"}, 1);
    return tree_depth(root_of(self));
}

nb::object tree_size_impl(io::Call& call) {
    auto [self] = call.parse<1>("size", {"self"}, 1);
    return tree_size(root_of(self));
}

// The C++ bool is turned into a Python bool here, since the wrapped functions must return objects.
nb::object tree_is_valid_impl(io::Call& call) {
    auto [self] = call.parse<1>("is_valid", {"self"}, 1);
    return nb::bool_(tree_is_valid(root_of(self)));
}

nb::object tree_to_ascii_impl(io::Call& call) {
    auto [self] = call.parse<1>("to_ascii", {"self"}, 1);
    return tree_to_ascii(root_of(self));
}

nb::object tree_to_latex_impl(io::Call& call) {
    auto [self] = call.parse<1>("to_latex", {"self"}, 1);
    return tree_to_latex(root_of(self));
}

// Unlike the other tree methods, this one is handed the tree as well as its root.
nb::object tree_to_dict_impl(io::Call& call) {
    auto [self] = call.parse<1>("to_dict", {"self"}, 1);
    return tree_to_dict(self, root_of(self));
}

// `str(tree)` goes through an attribute lookup of `to_ascii` on the instance instead of calling
// `tree_to_ascii` directly, so a subclass that overrides `to_ascii` also changes `__str__`.
nb::object tree_str_impl(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return call_method(self, names.to_ascii);
}

// --- ZarnProver and prove_zarn -------------------------------------------------

nb::object prover_prove_impl(io::Call& call) {
    // `self` and `target` are required; an omitted `premises` is passed on as `None`, the same as
    // the documented default.
    auto [self, target, premises] = call.parse<3>("prove", {"self", "target", "premises"}, 2);
    return prove(self, target, arg_or(premises, Py_None));
}

nb::object prover_is_provable_impl(io::Call& call) {
    auto [self, target, premises] = call.parse<3>("is_provable", {"self", "target", "premises"}, 2);
    return nb::bool_(is_provable(self, target, arg_or(premises, Py_None)));
}

nb::object prover_search_impl(io::Call& call) {
    auto [self, seq] = call.parse<2>("_search", {"self", "seq"}, 2);
    return search_entry(self, seq);
}

nb::object native_search_impl(io::Call& call) {
    // Only `seq` is required; `guided` defaults to true when omitted and otherwise follows Python
    // truthiness, so `0`, `''` or `None` all select the unguided search.
    auto [seq, guided] = call.parse<2>("_native_search", {"seq", "guided"}, 1);
    return native_search(seq, guided ? io::truthy(guided) : true);
}

nb::object prove_zarn_impl(io::Call& call) {
    auto [formula, premises] = call.parse<2>("prove_zarn", {"formula", "premises"}, 1);
    return prove_zarn(formula, arg_or(premises, Py_None));
}

// --- documentation -----------------------------------------------------------

constexpr const char* kNativeSearchDoc =
    "_native_search(seq, guided=True)\n--\n\n"
    "Search seq natively, as ZarnProver()._search does, for checks.\n\n"
    "With guided true (what _search runs) a decision procedure is asked before\n"
    "every choice that may fail, so dead ends are skipped; with guided false\n"
    "every choice is searched. Both give the same derivation, or None.\n";

constexpr const char* kSequentDoc =
    "A single-conclusion sequent: antecedent formulas (a tuple, in the order "
    "given) and one succedent formula.";
// Each method docstring starts with `name(signature)`, a `--` line and a blank line, the CPython
// text-signature form, so `inspect.signature` can show the parameters of these native functions.
constexpr const char* kSequentToStringDoc =
    "to_string(self, notation='infix')\n--\n\n"
    "Render the sequent as text.\n\n"
    "Antecedents are joined by ', ', then the turnstile (' ==> ', or ' \\\\vdash '\n"
    "when notation is 'latex') and the succedent. Falsum and verum print as\n"
    "'_bot' and '_top' ('\\\\bot' and '\\\\top' in LaTeX); other formulas go\n"
    "through the formula printer with the same notation.\n\n"
    ">>> from veltrin.core.ast import PredicateApp\n"
    ">>> p = PredicateApp('P', 0, ())\n"
    ">>> Sequent((p,), p).to_string()\n"
    "'P ==> P'\n";
constexpr const char* kSequentStrDoc = "__str__(self)\n--\n\nThe sequent in infix notation.";
constexpr const char* kPostInitDoc =
    "__post_init__(self)\n--\n\nStore the antecedents as a tuple (any iterable is accepted).";

constexpr const char* kNodeDoc =
    "One node of a derivation: the sequent it establishes, the rule applied "
    "and the nodes deriving the rule's premises.";
constexpr const char* kNodeToDictDoc =
    "to_dict(self)\n--\n\n"
    "The node as a dictionary: 'sequent' (infix text), 'rule' and 'premises'\n"
    "(a list of the premises' own dictionaries).\n\n"
    ">>> from veltrin.core.ast import PredicateApp\n"
    ">>> p = PredicateApp('P', 0, ())\n"
    ">>> ZarnProofNode(Sequent((p,), p), 'Ax').to_dict()\n"
    "{'sequent': 'P ==> P', 'rule': 'Ax', 'premises': []}\n";

constexpr const char* kTreeDoc =
    "A derivation found by the contraction-free search, wrapping its root node.";
constexpr const char* kTreeInitDoc = "__init__(self, root)\n--\n\nWrap the root node.";
constexpr const char* kDepthDoc =
    "depth(self)\n--\n\nNumber of nodes on the longest path from the root to a leaf.";
constexpr const char* kSizeDoc =
    "size(self)\n--\n\nNumber of node occurrences in the tree.";
constexpr const char* kIsValidDoc =
    "is_valid(self)\n--\n\n"
    "True when every leaf carries one of the axiom labels 'Ax', 'L_Bot', 'R_Top'.";
constexpr const char* kToAsciiDoc =
    "to_ascii(self)\n--\n\n"
    "The derivation as an indented tree, one '[rule] sequent' line per node.\n\n"
    ">>> from veltrin.core.ast import PredicateApp\n"
    ">>> p = PredicateApp('P', 0, ())\n"
    ">>> print(ZarnProofTree(ZarnProofNode(Sequent((p,), p), 'Ax')).to_ascii())\n"
    "[Ax] P ==> P\n";
constexpr const char* kToLatexDoc =
    "to_latex(self)\n--\n\nThe derivation as LaTeX markup for the bussproofs package.";
constexpr const char* kTreeToDictDoc =
    "to_dict(self)\n--\n\n"
    "The tree as a dictionary: 'root', 'depth', 'size' and 'is_valid'.";
constexpr const char* kTreeStrDoc = "__str__(self)\n--\n\nThe ASCII rendering.";

constexpr const char* kProverDoc =
    "Backward proof search in the contraction-free sequent calculus G4ip "
    "(intuitionistic propositional logic).";
constexpr const char* kProveDoc =
    "prove(self, target, premises=None)\n--\n\n"
    "Search a derivation of target from the premises.\n\n"
    "The target, then each premise, is normalised; the premises become the\n"
    "antecedents of the initial sequent in the order given. Returns a\n"
    "ZarnProofTree, or None when there is no derivation.\n\n"
    ">>> from veltrin.core.ast import Implies, PredicateApp\n"
    ">>> p = PredicateApp('P', 0, ())\n"
    ">>> print(ZarnProver().prove(Implies(p, p)))\n"
    "[R_Imp]  ==> P -> P\n"
    "`-- [Ax] P ==> P\n";
constexpr const char* kIsProvableDoc =
    "is_provable(self, target, premises=None)\n--\n\n"
    "True when prove finds a derivation of target from the premises.";
constexpr const char* kSearchDoc =
    "_search(self, seq)\n--\n\n"
    "A ZarnProofNode deriving the sequent seq, or None.\n\n"
    "Closing rules first (R_Top, L_Bot, Ax), then the committed rules R_Imp,\n"
    "R_And, L_And, L_Or, L_Imp_Atom, L_Imp_And, L_Imp_Or on their first match,\n"
    "then R_Or1, R_Or2 and each L_Imp_Imp candidate with backtracking.";
constexpr const char* kProveZarnDoc =
    "prove_zarn(formula, premises=None)\n--\n\n"
    "Prove formula from the premises with a fresh ZarnProver; a ZarnProofTree or None.\n\n"
    ">>> from veltrin.core.ast import Implies, PredicateApp\n"
    ">>> p = PredicateApp('P', 0, ())\n"
    ">>> prove_zarn(Implies(p, p)).size\n"
    "2\n";

// --- initialisation -------------------------------------------------------------

// Binds the outside names in the order the module body imports them;
// returns veltrin.core.ast.
nb::object bind_outside_names(nb::module_& m) {
    // The names are imported into the module's own namespace, so they are its attributes exactly
    // as in a Python module body; `init_module` reads them back with `m.attr`. Only
    // `veltrin.core.ast` is returned, because `PredicateApp` and `Equality` are taken from it
    // without being bound in the module.
    io::import_from(m, "dataclasses", {"dataclass", "field"});
    io::import_from(m, "typing", {"List", "Tuple", "Optional", "Dict", "Any"});
    nb::object ast = io::import_from(m, "veltrin.core.ast", {"Formula", "And", "Or", "Implies"});
    io::import_from(m, "veltrin.core.parser", {"to_string"});
    io::import_from(m, "veltrin.constructive.common",
                    {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic", "normalize_formula",
                     "_formula_weight"});
    return ast;
}

// Keyword-name tuples are built once and reused for every keyword call; for example, building a
// rule's implication calls `Implies` with the `left_right` names.
void make_keywords(Keywords& k) {
    k.left_right = io::kwnames({"left", "right"});
    k.antecedents_succedent = io::kwnames({"antecedents", "succedent"});
    k.sequent_rule_premises = io::kwnames({"sequent", "rule", "premises"});
    k.target_premises = io::kwnames({"target", "premises"});
    k.notation = io::kwnames({"notation"});
    k.root = io::kwnames({"root"});
}

nb::object make_sequent(nb::module_& m) {
    io::ClassBody body(m, "Sequent", kSequentDoc);
    body.method("__post_init__", kPostInitDoc, io::wrap<sequent_post_init_impl>)
        .method("to_string", kSequentToStringDoc, io::wrap<sequent_to_string_impl>)
        .method("__str__", kSequentStrDoc, io::wrap<sequent_str_impl>);
    // In each field spec the third slot is a default and the fourth a default factory:
    // `antecedents` gets `tuple` as its factory, so an omitted list becomes `()`, and `succedent`
    // defaults to `FALSUM`, which must already be bound on the module.
    nb::object tuple_type = nb::borrow(reinterpret_cast<PyObject*>(&PyTuple_Type));
    std::vector<io::FieldSpec> fields{
        {"antecedents", nb::str("Tuple[Formula, ...]"), {}, tuple_type},
        {"succedent", nb::str("Formula"), m.attr("FALSUM")},
    };
    // Frozen, so instances are immutable and their equality and hash come from the fields.
    return io::make_dataclass(body, fields, {.frozen = true});
}

nb::object make_node(nb::module_& m) {
    io::ClassBody body(m, "ZarnProofNode", kNodeDoc);
    body.method("to_dict", kNodeToDictDoc, io::wrap<node_to_dict_impl>);
    nb::object tuple_type = nb::borrow(reinterpret_cast<PyObject*>(&PyTuple_Type));
    std::vector<io::FieldSpec> fields{
        {"sequent", nb::str("Sequent")},
        {"rule", nb::str("str")},
        {"premises", nb::str("Tuple[ZarnProofNode, ...]"), {}, tuple_type},
    };
    nb::object cls = io::make_dataclass(body, fields, {.frozen = true});
    // After the class is made, its `to_dict` is looked up on the type and the plain function
    // inside the instance-method wrapper is recorded in the module state.
    nb::object method = io::borrow(io::type_lookup(cls, names.to_dict));
    io::module_state<State>().originals.node_to_dict = io::borrow(PyInstanceMethod_GET_FUNCTION(method.ptr()));
    return cls;
}

nb::object make_tree(nb::module_& m) {
    io::ClassBody body(m, "ZarnProofTree", kTreeDoc);
    body.method("__init__", kTreeInitDoc, io::wrap<tree_init_impl>)
        .property("depth", kDepthDoc, io::wrap<tree_depth_impl>)
        .property("size", kSizeDoc, io::wrap<tree_size_impl>)
        .method("is_valid", kIsValidDoc, io::wrap<tree_is_valid_impl>)
        .method("to_ascii", kToAsciiDoc, io::wrap<tree_to_ascii_impl>)
        .method("to_latex", kToLatexDoc, io::wrap<tree_to_latex_impl>)
        .method("to_dict", kTreeToDictDoc, io::wrap<tree_to_dict_impl>)
        .method("__str__", kTreeStrDoc, io::wrap<tree_str_impl>);
    return io::make_class(body);
}

nb::object make_prover(nb::module_& m) {
    io::ClassBody body(m, "ZarnProver", kProverDoc);
    body.method("prove", kProveDoc, io::wrap<prover_prove_impl>)
        .method("is_provable", kIsProvableDoc, io::wrap<prover_is_provable_impl>)
        .method("_search", kSearchDoc, io::wrap<prover_search_impl>);
    nb::object cls = io::make_class(body);
    // Only the `_search` attribute found on the class is recorded; the class object itself is set
    // on the module but is not kept in `originals`.
    io::module_state<State>().originals.search_method = io::borrow(io::type_lookup(cls, names._search));
    return cls;
}

// The order of steps matters: the interned names are needed by everything after them, the outside
// names must be bound before `originals` reads them and before `make_sequent` reads `FALSUM`, and
// `originals` must be filled before the classes are made.
void init_module(nb::module_& m) {
    // Reading the main thread's stack bounds is slow (the C library parses
    // the process's memory map); do it once here rather than in the first
    // search.
    (void)io::stack_has_room();
    names.init();
    init_rule_texts();
    State& state = io::module_state<State>();
    state.module = nb::borrow(m);
    state.dict = io::borrow(PyModule_GetDict(m.ptr()));
    make_keywords(state.keywords);
    nb::object ast = bind_outside_names(m);
    init_native_normalize();
    Originals& o = state.originals;
    // These references are taken once, when the module initialises, so native code keeps using
    // these objects even if the module attributes are rebound later.
    o.implies = m.attr("Implies");
    o.conj = m.attr("And");
    o.disj = m.attr("Or");
    o.is_falsum = m.attr("_is_falsum");
    o.is_verum = m.attr("_is_verum");
    o.is_atomic = m.attr("_is_atomic");
    o.falsum = m.attr("FALSUM");
    o.verum = m.attr("VERUM");
    o.predicate_app = ast.attr("PredicateApp");
    o.equality = ast.attr("Equality");
    o.formula = m.attr("Formula");

    // Each chained assignment binds the class on the module and keeps the same object in the
    // module state.
    m.attr("Sequent") = o.sequent = make_sequent(m);
    m.attr("ZarnProofNode") = o.node = make_node(m);
    m.attr("ZarnProofTree") = o.tree = make_tree(m);
    m.attr("ZarnProver") = make_prover(m);
    io::add_function(m, "prove_zarn", kProveZarnDoc, io::wrap<prove_zarn_impl>);
    io::add_function(m, "_native_search", kNativeSearchDoc, io::wrap<native_search_impl>);

    // `__all__` is set last and names the re-exported helpers, underscore-prefixed ones included,
    // together with the public classes and `prove_zarn`; `_native_search` is left out, so a star
    // import does not bring it in.
    nb::list all;
    for (const char* name : {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic",
                             "normalize_formula", "_formula_weight", "Sequent", "ZarnProofNode",
                             "ZarnProofTree", "ZarnProver", "prove_zarn"}) {
        all.append(nb::str(name));
    }
    m.attr("__all__") = all;
}

}  // namespace
}  // namespace veltrin::zarn

VELTRIN_MODULE(zarn, m) {
    // The module docstring is set before initialisation runs; if any binding in `init_module`
    // throws, the module does not finish loading.
    m.doc() =
        "Intuitionistic propositional proof search in the contraction-free sequent "
        "calculus G4ip: sequents, derivation nodes and trees, ZarnProver and prove_zarn.";
    veltrin::zarn::init_module(m);
}
