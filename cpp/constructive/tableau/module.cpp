// veltrin.constructive.tableau: the intuitionistic Kripke tableau prover.
//
// Import binds the outside names, makes the classes (records through the
// `dataclasses` machinery, `Sign` through the `enum` module, plain classes
// through `type`) with their methods implemented in C++, defines
// `prove_tableau` and sets `__all__`, in that order.
#include "countermodel.hpp"
#include "tableau.hpp"

namespace veltrin::tableau {

namespace {

// ------------------------------------------------------ argument binding --
//
// Each function and method binds its arguments as its Python signature does
// (missing optional arguments stay null) and forwards them to the
// implementation.

nb::object py_sign_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return sign_str(self);
}

nb::object py_signed_formula_to_string(io::Call& call) {
    auto [self, notation_raw] = call.parse<2>("to_string", {"self", "notation"}, 1);
    return signed_formula_to_string(self, notation_raw);
}

nb::object py_signed_formula_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return signed_formula_str(self);
}

nb::object py_node_is_leaf(io::Call& call) {
    auto [self] = call.parse<1>("is_leaf", {"self"}, 1);
    return node_is_leaf(self);
}

nb::object py_node_to_dict(io::Call& call) {
    auto [self] = call.parse<1>("to_dict", {"self"}, 1);
    return node_to_dict(self);
}

nb::object py_node_to_string(io::Call& call) {
    auto [self, prefix_raw, is_last_raw] = call.parse<3>("to_string", {"self", "prefix", "is_last"}, 1);
    return node_to_string(self, prefix_raw, is_last_raw);
}

nb::object py_node_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return node_str(self);
}

nb::object py_tree_init(io::Call& call) {
    auto [self, root] = call.parse<2>("__init__", {"self", "root"}, 2);
    return tree_init(self, root);
}

nb::object py_tree_is_closed(io::Call& call) {
    auto [self] = call.parse<1>("is_closed", {"self"}, 1);
    return tree_is_closed(self);
}

nb::object py_tree_get_depth(io::Call& call) {
    auto [self] = call.parse<1>("get_depth", {"self"}, 1);
    return tree_get_depth(self);
}

nb::object py_tree_get_size(io::Call& call) {
    auto [self] = call.parse<1>("get_size", {"self"}, 1);
    return tree_get_size(self);
}

nb::object py_tree_to_dict(io::Call& call) {
    auto [self] = call.parse<1>("to_dict", {"self"}, 1);
    return tree_to_dict(self);
}

nb::object py_tree_to_string(io::Call& call) {
    auto [self] = call.parse<1>("to_string", {"self"}, 1);
    return tree_to_string(self);
}

nb::object py_tree_to_latex(io::Call& call) {
    auto [self] = call.parse<1>("to_latex", {"self"}, 1);
    return tree_to_latex(self);
}

nb::object py_tree_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return tree_str(self);
}

nb::object py_result_to_dict(io::Call& call) {
    auto [self] = call.parse<1>("to_dict", {"self"}, 1);
    return result_to_dict(self);
}

nb::object py_result_to_string(io::Call& call) {
    auto [self] = call.parse<1>("to_string", {"self"}, 1);
    return result_to_string(self);
}

nb::object py_result_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return result_str(self);
}

nb::object py_branch_copy(io::Call& call) {
    auto [self] = call.parse<1>("copy", {"self"}, 1);
    return branch_copy(self);
}

nb::object py_branch_add_world(io::Call& call) {
    auto [self, world] = call.parse<2>("add_world", {"self", "world"}, 2);
    return branch_add_world(self, world);
}

nb::object py_branch_add_relation(io::Call& call) {
    auto [self, source_raw, target_raw] = call.parse<3>("add_relation", {"self", "source", "target"}, 3);
    return branch_add_relation(self, source_raw, target_raw);
}

nb::object py_branch_add_t_formula(io::Call& call) {
    auto [self, world_raw, formula_raw] = call.parse<3>("add_t_formula", {"self", "world", "formula"}, 3);
    return branch_add_t_formula(self, world_raw, formula_raw);
}

nb::object py_branch_add_f_formula(io::Call& call) {
    auto [self, world_raw, formula_raw] = call.parse<3>("add_f_formula", {"self", "world", "formula"}, 3);
    return branch_add_f_formula(self, world_raw, formula_raw);
}

nb::object py_prover_init(io::Call& call) {
    auto [self, max_depth, max_worlds] = call.parse<3>("__init__", {"self", "max_depth", "max_worlds"}, 1);
    return prover_init(self, max_depth, max_worlds);
}

nb::object py_prover_next_node_id(io::Call& call) {
    auto [self] = call.parse<1>("_next_node_id", {"self"}, 1);
    return prover_next_node_id(self);
}

nb::object py_prover_check_clash(io::Call& call) {
    auto parsed = call.parse<2>("_check_clash", {"self", "state"}, 2);
    return prover_check_clash(parsed[1]);
}

nb::object py_prover_expand_branch(io::Call& call) {
    auto [self, state, node, depth] = call.parse<4>("_expand_branch", {"self", "state", "node", "depth"}, 4);
    return prover_expand_branch(self, state, node, depth);
}

nb::object py_prover_prove(io::Call& call) {
    auto [self, target, premises] = call.parse<3>("prove", {"self", "target", "premises"}, 2);
    return prover_prove(self, target, premises);
}

nb::object py_prover_is_valid(io::Call& call) {
    auto [self, target, premises] = call.parse<3>("is_valid", {"self", "target", "premises"}, 2);
    return prover_is_valid(self, target, premises);
}

nb::object py_prover_countermodel(io::Call& call) {
    auto [self, target, premises] = call.parse<3>("countermodel", {"self", "target", "premises"}, 2);
    return prover_countermodel(self, target, premises);
}

nb::object py_prover_extract_countermodel(io::Call& call) {
    auto parsed = call.parse<2>("_extract_countermodel", {"self", "state"}, 2);
    return prover_extract_countermodel(parsed[1]);
}

nb::object py_prove_tableau(io::Call& call) {
    auto [formula, premises, max_depth, max_worlds] = call.parse<4>("prove_tableau", {"formula", "premises", "max_depth", "max_worlds"}, 1);
    return prove_tableau(formula, premises, max_depth, max_worlds);
}

// ------------------------------------------------------------- classes --

void finish_class(nb::module_& m, const char* name, nb::handle cls) {
    nb::object module_name = io::attr(m, nb::str("__name__").ptr());
    io::check(PyObject_SetAttrString(cls.ptr(), "__module__", module_name.ptr()));
    io::check(PyObject_SetAttrString(m.ptr(), name, cls.ptr()));
}

// ---------------------------------------------------------------- Sign --

constexpr const char* kSignDoc = R"doc(Truth sign of a tableau entry: TRUE (forced at a world) or FALSE (not forced).

The members are texts equal to their values "T" and "F".

>>> Sign("T") is Sign.TRUE
True
>>> str(Sign.FALSE), Sign.TRUE == "T"
('F', True)
)doc";

void define_sign(nb::module_& m) {
    nb::object enum_class = io::attr(m, nb::str("Enum").ptr());
    nb::object members = nb::make_tuple(nb::make_tuple("TRUE", "T"), nb::make_tuple("FALSE", "F"));
    nb::object module_name = io::attr(m, nb::str("__name__").ptr());
    nb::object sign = enum_class(nb::str("Sign"), members, nb::arg("module") = module_name,
                                 nb::arg("qualname") = "Sign",
                                 nb::arg("type") = nb::borrow(reinterpret_cast<PyObject*>(&PyUnicode_Type)));
    nb::object str_method = io::make_method("__str__", R"doc(__str__(self)
--

Returns the sign's value, "T" or "F".)doc",
                                            io::wrap<py_sign_str>, module_name, "Sign.__str__");
    io::check(PyObject_SetAttrString(sign.ptr(), "__str__", str_method.ptr()));
    io::check(PyObject_SetAttrString(sign.ptr(), "__doc__", nb::str(kSignDoc).ptr()));
    finish_class(m, "Sign", sign);
}

// ------------------------------------------------------- SignedFormula --

void define_signed_formula(nb::module_& m) {
    io::ClassBody body(m, "SignedFormula", R"doc(A formula signed true or false at a Kripke world (immutable).

Fields: sign (a Sign), formula, world (a World).

>>> SignedFormula(Sign.TRUE, PredicateApp("P", 0), World(0, "w0")).to_string()
'T(P, w0)'
)doc");
    body.method("to_string", R"doc(to_string(self, notation='infix')
--

Renders the signed formula as sign(formula, world).

Falsum and verum are written "_bot" and "_top", or "\bot" and "\top" in the
"latex" notation; any other formula by the printer in the given notation.

Args:
    notation: "infix" (default) or "latex".

Returns:
    The text, for example "T(P, w0)".

>>> SignedFormula(Sign.FALSE, FALSUM, World(1, "w1")).to_string("latex")
'F(\\bot, w1)'
)doc",
                io::wrap<py_signed_formula_to_string>);
    body.method("__str__", R"doc(__str__(self)
--

Returns the signed formula in infix notation.)doc",
                io::wrap<py_signed_formula_str>);
    nb::object cls = io::make_dataclass(body,
                                        {{"sign", nb::str("Sign")},
                                         {"formula", nb::str("Formula")},
                                         {"world", nb::str("World")}},
                                        {.frozen = true});
    state().signed_formula_class = cls;
    state().signed_formula_init = io::attr(cls, names.__init__);
    finish_class(m, "SignedFormula", cls);
}

// --------------------------------------------------------- TableauNode --

void define_node(nb::module_& m) {
    io::ClassBody body(m, "TableauNode", R"doc(A node in a semantic tableau derivation tree.

Fields: id, signed_formula, rule, world, children, is_closed, clash_details.

>>> print(TableauNode(1, rule="Ax", is_closed=True))
+-- Ax [CLOSED]
)doc");
    body.method("is_leaf", R"doc(is_leaf(self)
--

Checks whether this node is a leaf in the tableau tree.

Returns:
    True when the node has no children.

>>> TableauNode(id=1).is_leaf()
True
)doc",
                io::wrap<py_node_is_leaf>);
    body.method("to_dict", R"doc(to_dict(self)
--

Serializes the tableau node and its children into a dictionary.

Returns:
    A JSON-ready dictionary with the keys id, signed_formula, rule, world,
    is_closed, clash_details and children.

>>> TableauNode(1, rule="Init", is_closed=True).to_dict()["children"]
[]
)doc",
                io::wrap<py_node_to_dict>);
    body.method("to_string", R"doc(to_string(self, prefix='', is_last=True)
--

Renders the node and its sub-branches in ASCII tree format.

Args:
    prefix: text written before the node's connector.
    is_last: whether the node is the last child of its parent ("+-- "),
        else "|-- ".

Returns:
    One line per node, joined by line feeds.

>>> root = TableauNode(1, rule="Target")
>>> root.children.append(TableauNode(2, rule="T_And", is_closed=True))
>>> print(root.to_string())
+-- Target [OPEN]
    +-- T_And [CLOSED]
)doc",
                io::wrap<py_node_to_string>);
    body.method("__str__", R"doc(__str__(self)
--

Returns the ASCII tree representation of the node.)doc",
                io::wrap<py_node_str>);
    nb::object none = nb::none();
    nb::object list_type = nb::borrow(reinterpret_cast<PyObject*>(&PyList_Type));
    nb::object cls = io::make_dataclass(
        body,
        {{"id", nb::str("int")},
         {"signed_formula", nb::str("Optional[SignedFormula]"), none},
         {"rule", nb::str("str"), nb::str("")},
         {"world", nb::str("Optional[World]"), none},
         {"children", nb::str("List[TableauNode]"), {}, list_type},
         {"is_closed", nb::str("bool"), nb::bool_(false)},
         {"clash_details", nb::str("Optional[str]"), none}},
        {});
    state().node_class = cls;
    state().node_init = io::attr(cls, names.__init__);
    state().own_node_to_dict = io::borrow(io::type_lookup(cls, names.to_dict));
    state().own_node_to_string = io::borrow(io::type_lookup(cls, names.to_string));
    finish_class(m, "TableauNode", cls);
}

// ---------------------------------------------------- TableauProofTree --

void define_tree(nb::module_& m) {
    io::ClassBody body(m, "TableauProofTree", R"doc(Container and visualization manager for a semantic tableau derivation tree.

>>> tree = TableauProofTree(TableauNode(1, is_closed=True))
>>> tree.is_closed(), tree.get_depth(), tree.get_size()
(True, 1, 1)
)doc");
    body.method("__init__", R"doc(__init__(self, root)
--

Initializes the tableau proof tree.

Args:
    root: the root TableauNode, kept as given.)doc",
                io::wrap<py_tree_init>);
    body.method("is_closed", R"doc(is_closed(self)
--

Determines if the entire tableau is closed (valid proof).

Returns:
    The root's is_closed value.)doc",
                io::wrap<py_tree_is_closed>);
    body.method("get_depth", R"doc(get_depth(self)
--

Computes the maximum depth of the tableau tree.

Returns:
    The number of nodes on a longest path from the root to a leaf.

>>> root = TableauNode(1)
>>> root.children.append(TableauNode(2))
>>> TableauProofTree(root).get_depth()
2
)doc",
                io::wrap<py_tree_get_depth>);
    body.method("get_size", R"doc(get_size(self)
--

Computes the total number of nodes in the tableau derivation.

>>> root = TableauNode(1)
>>> root.children.extend([TableauNode(2), TableauNode(3)])
>>> TableauProofTree(root).get_size()
3
)doc",
                io::wrap<py_tree_get_size>);
    body.method("to_dict", R"doc(to_dict(self)
--

Serializes the tableau tree into a JSON-compatible dictionary.

Returns:
    A dictionary with the keys is_closed, depth, size and tree.

>>> list(TableauProofTree(TableauNode(1)).to_dict())
['is_closed', 'depth', 'size', 'tree']
)doc",
                io::wrap<py_tree_to_dict>);
    body.method("to_string", R"doc(to_string(self)
--

Renders the entire derivation tree as an ASCII diagram.)doc",
                io::wrap<py_tree_to_string>);
    body.method("to_latex", R"doc(to_latex(self)
--

Generates LaTeX forest / prooftrees markup for the derivation.

Returns:
    A forest environment, one bracketed node per line; closed leaves are
    marked with \times.

>>> print(TableauProofTree(TableauNode(1, rule="Init", is_closed=True)).to_latex())
\begin{forest}
  for tree={math content, parent anchor=south, child anchor=north}
  [\; [Init] \times
  ]
\end{forest}
)doc",
                io::wrap<py_tree_to_latex>);
    body.method("__str__", R"doc(__str__(self)
--

Returns the default ASCII rendering.)doc",
                io::wrap<py_tree_str>);
    finish_class(m, "TableauProofTree", io::make_class(body));
}

// -------------------------------------------------- TableauProofResult --

void define_result(nb::module_& m) {
    io::ClassBody body(m, "TableauProofResult", R"doc(Result of an intuitionistic semantic tableau proof search.

Fields: is_valid, tree, countermodel, target, premises.

>>> result = TableauProofResult(True, TableauProofTree(TableauNode(1, is_closed=True)))
>>> print(result)
=== Intuitionistic Kripke Tableau Proof (IPC) ===
Status: VALID (Intuitionistically Proven)
Tree Size: 1 nodes, Depth: 1
<BLANKLINE>
--- Derivation Tree ---
+--  [CLOSED]
)doc");
    body.method("to_dict", R"doc(to_dict(self)
--

Serializes the proof result to a JSON-compatible dictionary.

Returns:
    A dictionary with the keys is_valid, target, premises, tree and
    countermodel.

>>> p = PredicateApp("P", 0)
>>> prove_tableau(Implies(p, p)).to_dict()["target"]
'P -> P'
)doc",
                io::wrap<py_result_to_dict>);
    body.method("to_string", R"doc(to_string(self)
--

Formats the proof result as a comprehensive multi-line report.

Returns:
    The title, target, premises, status, tree measures, the ASCII tree and,
    when there is one, the countermodel.)doc",
                io::wrap<py_result_to_string>);
    body.method("__str__", R"doc(__str__(self)
--

Returns the default string representation.)doc",
                io::wrap<py_result_str>);
    nb::object none = nb::none();
    nb::object cls = io::make_dataclass(body,
                                        {{"is_valid", nb::str("bool")},
                                         {"tree", nb::str("TableauProofTree")},
                                         {"countermodel", nb::str("Optional[KripkeModel]"), none},
                                         {"target", nb::str("Optional[Formula]"), none},
                                         {"premises", nb::str("Tuple[Formula, ...]"), nb::tuple()}},
                                        {});
    finish_class(m, "TableauProofResult", cls);
}

// -------------------------------------------------------- _BranchState --

void define_branch_state(nb::module_& m) {
    io::ClassBody body(m, "_BranchState", R"doc(State of one tableau branch.

Fields: worlds (in creation order), relations (world -> worlds it reaches),
t_formulas and f_formulas (world -> formulas signed true / false there) and
applied_rules (signatures of the rule instances applied on the branch).

>>> w0, w1, p = World(0, "w0"), World(1, "w1"), PredicateApp("P", 0)
>>> state = _BranchState()
>>> state.add_t_formula(w0, p)
>>> state.add_relation(w0, w1)
>>> [w.name for w in state.worlds], p in state.t_formulas[w1]
(['w0', 'w1'], True)
)doc");
    body.method("copy", R"doc(copy(self)
--

Returns a new _BranchState with its own containers.

Worlds, formulas and signatures are shared; every list, mapping and set is
new, so changing either state never shows in the other.)doc",
                io::wrap<py_branch_copy>);
    body.method("add_world", R"doc(add_world(self, world)
--

Registers a world: appends it once, makes it reach itself and gives it empty
formula sets. Registering a world again changes nothing.)doc",
                io::wrap<py_branch_add_world>);
    body.method("add_relation", R"doc(add_relation(self, source, target)
--

Makes target reachable from source, with closure and persistence.

Every world that reaches source then reaches target, and target receives the
formulas signed true at every world that reaches it. False formulas stay.)doc",
                io::wrap<py_branch_add_relation>);
    body.method("add_t_formula", R"doc(add_t_formula(self, world, formula)
--

Signs the formula true at the world and at every world it reaches.)doc",
                io::wrap<py_branch_add_t_formula>);
    body.method("add_f_formula", R"doc(add_f_formula(self, world, formula)
--

Signs the formula false at the world only.)doc",
                io::wrap<py_branch_add_f_formula>);
    nb::object list_type = nb::borrow(reinterpret_cast<PyObject*>(&PyList_Type));
    nb::object dict_type = nb::borrow(reinterpret_cast<PyObject*>(&PyDict_Type));
    nb::object set_type = nb::borrow(reinterpret_cast<PyObject*>(&PySet_Type));
    nb::object cls = io::make_dataclass(
        body,
        {{"worlds", nb::str("List[World]"), {}, list_type},
         {"relations", nb::str("Dict[World, Set[World]]"), {}, dict_type},
         {"t_formulas", nb::str("Dict[World, Set[Formula]]"), {}, dict_type},
         {"f_formulas", nb::str("Dict[World, Set[Formula]]"), {}, dict_type},
         {"applied_rules", nb::str("Set[Tuple]"), {}, set_type}},
        {});
    state().branch_state_class = cls;
    finish_class(m, "_BranchState", cls);
}

// ------------------------------------------------------- TableauProver --

void define_prover(nb::module_& m) {
    io::ClassBody body(m, "TableauProver", R"doc(Intuitionistic propositional prover: a labelled Kripke tableau.

The premises are signed true and the target false at the root world w0; the
branch is expanded one rule instance at a time within the depth bound
max_depth and the world bound max_worlds. The target is valid when every
branch closes; otherwise the first open branch gives a Kripke countermodel.

>>> p = PredicateApp("P", 0)
>>> TableauProver().is_valid(Implies(p, p))
True
)doc");
    body.method("__init__", R"doc(__init__(self, max_depth=100, max_worlds=50)
--

Initializes the prover with its depth and world bounds (each at least 1).

Args:
    max_depth: a branch is cut off (open) at this depth.
    max_worlds: worlds are created only while a branch has fewer.

>>> TableauProver(max_depth=0, max_worlds=-3).max_worlds
1
)doc",
                io::wrap<py_prover_init>);
    body.method("_next_node_id", R"doc(_next_node_id(self)
--

Returns the next node number (the counter plus one, stored).

>>> prover = TableauProver()
>>> prover._next_node_id(), prover._next_node_id()
(1, 2)
)doc",
                io::wrap<py_prover_next_node_id>);
    body.method("_check_clash", R"doc(_check_clash(self, state)
--

Finds a clash on a branch: falsum signed true, verum signed false, or a
formula signed both true and false at one world.

Args:
    state: the _BranchState of the branch.

Returns:
    (world, formula, message) for the first clash, or None.

>>> w0, p = World(0, "w0"), PredicateApp("P", 0)
>>> state = _BranchState()
>>> state.add_t_formula(w0, FALSUM)
>>> TableauProver()._check_clash(state)[2]
'Falsum bot asserted TRUE at w0'
)doc",
                io::wrap<py_prover_check_clash>);
    body.method("_expand_branch", R"doc(_expand_branch(self, state, node, depth)
--

Expands one branch: clash test, bounds, then the first new rule instance.

Appends the derivation below node, changes state in place and recurses on
each child one level deeper.

Args:
    state: the _BranchState of the branch ending at node.
    node: the TableauNode of the current step.
    depth: the depth of node (1 for the root).

Returns:
    (closed, open_state): open_state is None when every branch below node
    closed, else the state of the first open branch.

>>> w0, p = World(0, "w0"), PredicateApp("P", 0)
>>> state = _BranchState()
>>> state.add_t_formula(w0, p)
>>> state.add_f_formula(w0, p)
>>> node = TableauNode(1)
>>> TableauProver()._expand_branch(state, node, 1), node.clash_details
((True, None), 'Complementary clash on P at w0')
)doc",
                io::wrap<py_prover_expand_branch>);
    body.method("prove", R"doc(prove(self, target, premises=None)
--

Tests the target for intuitionistic validity under the premises.

Args:
    target: the formula to prove.
    premises: a list of formulas, or None.

Returns:
    A TableauProofResult with the verdict, the derivation tree and, for an
    open tableau, the countermodel read off the first open branch.

>>> p = PredicateApp("P", 0)
>>> result = TableauProver().prove(Or(p, Not(p)))
>>> result.is_valid
False
>>> print(result.countermodel.to_string())
Worlds: w0, w1
Relations: w0 <= w0, w0 <= w1, w1 <= w1
Valuation:
  w0: (none)
  w1: P
)doc",
                io::wrap<py_prover_prove>);
    body.method("is_valid", R"doc(is_valid(self, target, premises=None)
--

Returns whether the target is proved under the premises.

>>> p, q = PredicateApp("P", 0), PredicateApp("Q", 0)
>>> TableauProver().is_valid(q, [p, Implies(p, q)])
True
)doc",
                io::wrap<py_prover_is_valid>);
    body.method("countermodel", R"doc(countermodel(self, target, premises=None)
--

Returns the Kripke countermodel of an unproved target, or None.

>>> p = PredicateApp("P", 0)
>>> TableauProver().countermodel(Implies(p, p)) is None
True
)doc",
                io::wrap<py_prover_countermodel>);
    body.method("_extract_countermodel", R"doc(_extract_countermodel(self, state)
--

Builds a KripkeModel from an open branch: its worlds, every pair of its
relation, and at each world the atoms other than falsum and verum that are
signed true there.

>>> w0, p = World(0, "w0"), PredicateApp("P", 0)
>>> state = _BranchState()
>>> state.add_t_formula(w0, p)
>>> TableauProver()._extract_countermodel(state).to_dict()
{'worlds': ['w0'], 'relations': [['w0', 'w0']], 'valuation': {'w0': ['P']}}
)doc",
                io::wrap<py_prover_extract_countermodel>);
    nb::object cls = io::make_class(body);
    auto own = [&](const char* name) {
        nb::object method = io::steal(PyObject_GetAttrString(cls.ptr(), "__dict__"));
        return io::steal(PyObject_GetItem(method.ptr(), nb::str(name).ptr()));
    };
    state().own_next_node_id = own("_next_node_id");
    state().own_check_clash = own("_check_clash");
    state().own_expand_branch = own("_expand_branch");
    state().own_extract_countermodel = own("_extract_countermodel");
    finish_class(m, "TableauProver", cls);
}

constexpr const char* kProveTableauDoc = R"doc(prove_tableau(formula, premises=None, max_depth=100, max_worlds=50)
--

Proves a formula in intuitionistic propositional logic with a Kripke tableau.

Args:
    formula: the target formula.
    premises: a list of formulas, or None.
    max_depth: depth bound of every branch.
    max_worlds: world bound of every branch.

Returns:
    A TableauProofResult.

>>> p, q = PredicateApp("P", 0), PredicateApp("Q", 0)
>>> prove_tableau(Implies(p, Implies(q, p))).is_valid
True
>>> prove_tableau(Or(p, Not(p))).is_valid
False
)doc";

void init_module(nb::module_& m) {
    // Reading this thread's stack bounds is slow (the C library parses the
    // process's memory map); do it once here rather than in the first proof.
    (void)io::stack_has_room();
    state().module = m;
    state().dict = io::borrow(PyModule_GetDict(m.ptr()));
    names.init();
    global_names.init();
    state().kw.node = io::kwnames({"id", "signed_formula", "rule", "world"});
    state().kw.world = io::kwnames({"id", "name"});
    state().kw.implies = io::kwnames({"left", "right"});
    state().kw.expand = io::kwnames({"state", "node", "depth"});
    state().kw.prove = io::kwnames({"target", "premises"});
    state().kw.render = io::kwnames({"prefix", "is_last"});
    state().kw.notation = io::kwnames({"notation"});
    state().kw.tree = io::kwnames({"root"});
    state().kw.result = io::kwnames({"is_valid", "tree", "countermodel", "target", "premises"});
    state().kw.bounds = io::kwnames({"max_depth", "max_worlds"});
    state().kw.branch_state =
        io::kwnames({"worlds", "relations", "t_formulas", "f_formulas", "applied_rules"});

    io::import_from(m, "dataclasses", {"dataclass", "field"});
    io::import_from(m, "enum", {"Enum"});
    io::import_from(m, "typing", {"List", "Tuple", "Optional", "Dict", "Any", "Set"});
    io::import_from(m, "veltrin.core.ast",
                    {"Formula", "PredicateApp", "Not", "And", "Or", "Implies", "Iff"});
    io::import_from(m, "veltrin.core.parser", {"to_string"});
    io::import_from(m, "veltrin.constructive.common",
                    {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic"});
    io::import_from(m, "veltrin.constructive.kripke", {"World", "KripkeModel"});
    CountermodelWriter::remember_own_class(global(global_names.KripkeModel));
    for (const char* name : {"PredicateApp", "Not", "And", "Or", "Implies", "Iff"})
        state().own_formula_classes.push_back(io::attr(m, nb::str(name).ptr()));
    state().imported_is_falsum = global(global_names.is_falsum);
    state().imported_is_verum = global(global_names.is_verum);

    define_sign(m);
    define_signed_formula(m);
    define_node(m);
    define_tree(m);
    define_result(m);
    define_branch_state(m);
    define_prover(m);
    io::add_function(m, "prove_tableau", kProveTableauDoc, io::wrap<py_prove_tableau>);

    nb::list all;
    for (const char* name : {"FALSUM", "VERUM", "Sign", "World", "SignedFormula", "KripkeModel",
                             "TableauNode", "TableauProofTree", "TableauProofResult", "TableauProver",
                             "prove_tableau"})
        all.append(nb::str(name));
    m.attr("__all__") = all;
}

}  // namespace

}  // namespace veltrin::tableau

VELTRIN_MODULE(tableau, m) { veltrin::tableau::init_module(m); }
