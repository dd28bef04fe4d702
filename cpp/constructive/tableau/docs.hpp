// Documentation strings of veltrin.constructive.tableau.
#pragma once

namespace veltrin::tableau::docs {

// Sign members are str values, so Sign("T") finds the same member and Sign.TRUE compares equal to
// "T".
inline constexpr const char* sign_class = R"doc(Truth sign of a tableau entry: TRUE (forced at a world) or FALSE (not forced).

The members are texts equal to their values "T" and "F".

>>> Sign("T") is Sign.TRUE
True
>>> str(Sign.FALSE), Sign.TRUE == "T"
('F', True)
)doc";

// A text opening with name(params), a line "--" and a blank line follows CPython's signature
// convention, which inspect reads; the examples show implication weakening proved and excluded
// middle left unproved.
inline constexpr const char* prove_tableau = R"doc(prove_tableau(formula, premises=None, max_depth=100, max_worlds=50)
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

inline constexpr const char* sign_str = R"doc(__str__(self)
--

Returns the sign's value, "T" or "F".)doc";

// The example renders sign, formula and world name as T(P, w0).
inline constexpr const char* signed_formula_class = R"doc(A formula signed true or false at a Kripke world (immutable).

Fields: sign (a Sign), formula, world (a World).

>>> SignedFormula(Sign.TRUE, PredicateApp("P", 0), World(0, "w0")).to_string()
'T(P, w0)'
)doc";

// The expected output is a Python repr, so the single backslash in the returned text shows
// doubled; the raw literal keeps both characters as written.
inline constexpr const char* signed_formula_to_string = R"doc(to_string(self, notation='infix')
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
)doc";

inline constexpr const char* signed_formula_str = R"doc(__str__(self)
--

Returns the signed formula in infix notation.)doc";

// Printing a closed node with rule Ax gives one line with the last-child connector and [CLOSED].
inline constexpr const char* node_class = R"doc(A node in a semantic tableau derivation tree.

Fields: id, signed_formula, rule, world, children, is_closed, clash_details.

>>> print(TableauNode(1, rule="Ax", is_closed=True))
+-- Ax [CLOSED]
)doc";

inline constexpr const char* node_is_leaf = R"doc(is_leaf(self)
--

Checks whether this node is a leaf in the tableau tree.

Returns:
    True when the node has no children.

>>> TableauNode(id=1).is_leaf()
True
)doc";

// A node made without children serializes them as an empty list.
inline constexpr const char* node_to_dict = R"doc(to_dict(self)
--

Serializes the tableau node and its children into a dictionary.

Returns:
    A JSON-ready dictionary with the keys id, signed_formula, rule, world,
    is_closed, clash_details and children.

>>> TableauNode(1, rule="Init", is_closed=True).to_dict()["children"]
[]
)doc";

// The root is last, so its child's prefix grows by four spaces, and the child, also last, gets the
// "+-- " connector.
inline constexpr const char* node_to_string = R"doc(to_string(self, prefix='', is_last=True)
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
)doc";

inline constexpr const char* node_str = R"doc(__str__(self)
--

Returns the ASCII tree representation of the node.)doc";

// A single closed node gives depth 1 and size 1, since depth counts nodes, not edges.
inline constexpr const char* tree_class = R"doc(Container and visualization manager for a semantic tableau derivation tree.

>>> tree = TableauProofTree(TableauNode(1, is_closed=True))
>>> tree.is_closed(), tree.get_depth(), tree.get_size()
(True, 1, 1)
)doc";

inline constexpr const char* tree_init = R"doc(__init__(self, root)
--

Initializes the tableau proof tree.

Args:
    root: the root TableauNode, kept as given.)doc";

inline constexpr const char* tree_is_closed = R"doc(is_closed(self)
--

Determines if the entire tableau is closed (valid proof).

Returns:
    The root's is_closed value.)doc";

// Root plus one child gives depth 2, as the longest path counts both nodes.
inline constexpr const char* tree_get_depth = R"doc(get_depth(self)
--

Computes the maximum depth of the tableau tree.

Returns:
    The number of nodes on a longest path from the root to a leaf.

>>> root = TableauNode(1)
>>> root.children.append(TableauNode(2))
>>> TableauProofTree(root).get_depth()
2
)doc";

// Root plus two children gives 3, each node counted once.
inline constexpr const char* tree_get_size = R"doc(get_size(self)
--

Computes the total number of nodes in the tableau derivation.

>>> root = TableauNode(1)
>>> root.children.extend([TableauNode(2), TableauNode(3)])
>>> TableauProofTree(root).get_size()
3
)doc";

// A dict keeps insertion order, so list() shows the keys in the documented order.
inline constexpr const char* tree_to_dict = R"doc(to_dict(self)
--

Serializes the tableau tree into a JSON-compatible dictionary.

Returns:
    A dictionary with the keys is_closed, depth, size and tree.

>>> list(TableauProofTree(TableauNode(1)).to_dict())
['is_closed', 'depth', 'size', 'tree']
)doc";

inline constexpr const char* tree_to_string = R"doc(to_string(self)
--

Renders the entire derivation tree as an ASCII diagram.)doc";

// The raw literal keeps \begin, \times and \end unescaped; the closed leaf's line ends with
// \times.
inline constexpr const char* tree_to_latex = R"doc(to_latex(self)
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
)doc";

inline constexpr const char* tree_str = R"doc(__str__(self)
--

Returns the default ASCII rendering.)doc";

// The root made with no rule prints "+--" and then two spaces, the connector's and the empty
// rule's; <BLANKLINE> is doctest's marker for the empty output line.
inline constexpr const char* result_class = R"doc(Result of an intuitionistic semantic tableau proof search.

Fields: is_valid, tree, countermodel, target, premises.

>>> result = TableauProofResult(True, TableauProofTree(TableauNode(1, is_closed=True)))
>>> print(result)
=== Intuitionistic Kripke Tableau Proof (IPC) ===
Status: VALID (Intuitionistically Proven)
Tree Size: 1 nodes, Depth: 1
<BLANKLINE>
--- Derivation Tree ---
+--  [CLOSED]
)doc";

// The target comes back as infix text, P -> P.
inline constexpr const char* result_to_dict = R"doc(to_dict(self)
--

Serializes the proof result to a JSON-compatible dictionary.

Returns:
    A dictionary with the keys is_valid, target, premises, tree and
    countermodel.

>>> p = PredicateApp("P", 0)
>>> prove_tableau(Implies(p, p)).to_dict()["target"]
'P -> P'
)doc";

inline constexpr const char* result_to_string = R"doc(to_string(self)
--

Formats the proof result as a comprehensive multi-line report.

Returns:
    The title, target, premises, status, tree measures, the ASCII tree and,
    when there is one, the countermodel.)doc";

inline constexpr const char* result_str = R"doc(__str__(self)
--

Returns the default string representation.)doc";

// Trace: add_t_formula registers w0 reaching itself and signs P true; add_relation registers w1,
// adds w1 to w0's set and, since w0 reaches w1 and differs from it, copies P into w1's true set,
// hence True.
inline constexpr const char* branch_state_class = R"doc(State of one tableau branch.

Fields: worlds (in creation order), relations (world -> worlds it reaches),
t_formulas and f_formulas (world -> formulas signed true / false there) and
applied_rules (signatures of the rule instances applied on the branch).

>>> w0, w1, p = World(0, "w0"), World(1, "w1"), PredicateApp("P", 0)
>>> state = _BranchState()
>>> state.add_t_formula(w0, p)
>>> state.add_relation(w0, w1)
>>> [w.name for w in state.worlds], p in state.t_formulas[w1]
(['w0', 'w1'], True)
)doc";

// copy builds a new worlds list, a new dict with a new set per key for relations and both formula
// maps, and a new applied set, while their members are shared.
inline constexpr const char* branch_state_copy = R"doc(copy(self)
--

Returns a new _BranchState with its own containers.

Worlds, formulas and signatures are shared; every list, mapping and set is
new, so changing either state never shows in the other.)doc";

// A world joins its own relation set when first registered, which keeps the relation reflexive.
inline constexpr const char* branch_state_add_world = R"doc(add_world(self, world)
--

Registers a world: appends it once, makes it reach itself and gives it empty
formula sets. Registering a world again changes nothing.)doc";

// Persistence copies only the true formulas; the target's own set is skipped by the inequality
// test.
inline constexpr const char* branch_state_add_relation = R"doc(add_relation(self, source, target)
--

Makes target reachable from source, with closure and persistence.

Every world that reaches source then reaches target, and target receives the
formulas signed true at every world that reaches it. False formulas stay.)doc";

// Each world reaches itself, so the loop over reached worlds includes the world; adding to a set
// twice changes nothing.
inline constexpr const char* branch_state_add_t_formula = R"doc(add_t_formula(self, world, formula)
--

Signs the formula true at the world and at every world it reaches.)doc";

inline constexpr const char* branch_state_add_f_formula = R"doc(add_f_formula(self, world, formula)
--

Signs the formula false at the world only.)doc";

// The first open branch is the first open leaf in depth-first, left-to-right order of the
// expansion.
inline constexpr const char* prover_class = R"doc(Intuitionistic propositional prover: a labelled Kripke tableau.

The premises are signed true and the target false at the root world w0; the
branch is expanded one rule instance at a time within the depth bound
max_depth and the world bound max_worlds. The target is valid when every
branch closes; otherwise the first open branch gives a Kripke countermodel.

>>> p = PredicateApp("P", 0)
>>> TableauProver().is_valid(Implies(p, p))
True
)doc";

// The example shows a negative world bound raised to 1.
inline constexpr const char* prover_init = R"doc(__init__(self, max_depth=100, max_worlds=50)
--

Initializes the prover with its depth and world bounds (each at least 1).

Args:
    max_depth: a branch is cut off (open) at this depth.
    max_worlds: worlds are created only while a branch has fewer.

>>> TableauProver(max_depth=0, max_worlds=-3).max_worlds
1
)doc";

// A fresh prover's counter yields 1 then 2, each call storing its result.
inline constexpr const char* prover_next_node_id = R"doc(_next_node_id(self)
--

Returns the next node number (the counter plus one, stored).

>>> prover = TableauProver()
>>> prover._next_node_id(), prover._next_node_id()
(1, 2)
)doc";

// The example signs falsum true, the first clash kind listed, so no complementary pair is needed.
inline constexpr const char* prover_check_clash = R"doc(_check_clash(self, state)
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
)doc";

// The clash test comes first, so a branch with P both true and false at w0 closes before any rule
// runs; the result pairs closed True with no open state, and the clash text lands on the node.
inline constexpr const char* prover_expand_branch = R"doc(_expand_branch(self, state, node, depth)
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
)doc";

// Trace: the F_Or pass precedes F_Not, so P and Not P are signed false at w0; F_Not then adds w1
// reached from w0 with P true there, no clash follows, and reflexivity plus the new pair give the
// three relations.
inline constexpr const char* prover_prove = R"doc(prove(self, target, premises=None)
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
)doc";

// With Q false at w0, T_Imp on P -> Q at w0 branches: P false clashes with premise P, Q true
// clashes with Q false, so both sides close.
inline constexpr const char* prover_is_valid = R"doc(is_valid(self, target, premises=None)
--

Returns whether the target is proved under the premises.

>>> p, q = PredicateApp("P", 0), PredicateApp("Q", 0)
>>> TableauProver().is_valid(q, [p, Implies(p, q)])
True
)doc";

// A valid target leaves no open branch, hence None.
inline constexpr const char* prover_countermodel = R"doc(countermodel(self, target, premises=None)
--

Returns the Kripke countermodel of an unproved target, or None.

>>> p = PredicateApp("P", 0)
>>> TableauProver().countermodel(Implies(p, p)) is None
True
)doc";

// The single world reaches itself, so the relation list holds the one pair (w0, w0).
inline constexpr const char* prover_extract_countermodel = R"doc(_extract_countermodel(self, state)
--

Builds a KripkeModel from an open branch: its worlds, every pair of its
relation, and at each world the atoms other than falsum and verum that are
signed true there.

>>> w0, p = World(0, "w0"), PredicateApp("P", 0)
>>> state = _BranchState()
>>> state.add_t_formula(w0, p)
>>> TableauProver()._extract_countermodel(state).to_dict()
{'worlds': ['w0'], 'relations': [['w0', 'w0']], 'valuation': {'w0': ['P']}}
)doc";

}  // namespace veltrin::tableau::docs
