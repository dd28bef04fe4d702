"""A user's program over the public API of the four native modules.

Type checkers must accept it as it stands (``mypy --strict``, ``pyright``), and
``assert_type`` pins the types they infer, so a stub that loses a precise type
(for instance to ``Any``) fails the check. It also runs as an ordinary script.
"""
from __future__ import annotations

import sys
from typing import TYPE_CHECKING, Any, Callable

from veltrin.constructive.kripke import KripkeModel, World
from veltrin.constructive.tableau import (
    FALSUM, VERUM, Sign, SignedFormula, TableauNode, TableauProofResult, TableauProofTree,
    TableauProver, _BranchState, prove_tableau,
)
from veltrin.constructive.zarn import (
    Sequent, ZarnProofNode, ZarnProofTree, ZarnProver, _native_search, prove_zarn,
)
from veltrin.core.ast import (
    Constant, Equality, Forall, Formula, FunctionApp, Implies, Not, Or, PredicateApp, Term,
    Variable,
)
from veltrin.core.sorts import Nat
from veltrin.core.substitutions import (
    SortMismatchError, SubstitutionTransformer, UnificationError, _validate_mapping_sorts,
    apply_substitution, compose_substitutions, substitute_formula, substitute_term,
    unify_formulas, unify_terms,
)
from veltrin.prover.clausifier import Clause, Literal
from veltrin.prover.rules import (
    InferenceRule, SOLInstantiateRule, apply_rule, extract_atom_subterms, extract_subterms,
    factor_clause, get_reconstruction_rules, get_resolution_rules, paramodulate,
    replace_atom_subterm, replace_subterm, resolve_clauses, standardize_clause_variables,
)
from veltrin.sol.ast_ext import ForallPred, PredicateVariable

if sys.version_info >= (3, 11):
    from typing import assert_type
elif TYPE_CHECKING:
    from typing_extensions import assert_type
else:
    def assert_type(value, _expected):
        return value

Substitution = dict[Variable, Term]

x, y, n = Variable(0), Variable(1), Variable(2, sort=Nat, kind="var")
a, b = Constant("a"), Constant(name="b")


def f(*args: Term) -> FunctionApp:
    return FunctionApp("f", len(args), args)


def P(*args: Term) -> PredicateApp:
    return PredicateApp("P", len(args), args)


# --- veltrin.core.substitutions -------------------------------------------------------

mapping: Substitution = {x: f(a)}
assert_type(substitute_term(f(x), mapping), Term)
assert_type(substitute_formula(Forall(x, P(x, y)), {y: f(x)}), Formula)
assert_type(apply_substitution(mapping, x), Term)
assert_type(compose_substitutions({x: a}, {y: f(x)}), Substitution)
assert_type(unify_terms(f(x, b), f(a, y)), Substitution)
assert_type(unify_terms(y, a, subst=mapping), Substitution)
assert_type(unify_formulas(P(x), P(a)), Substitution)
assert_type(_validate_mapping_sorts(mapping), None)
try:
    unify_terms(x, f(x))
except UnificationError as error:
    message: str = str(error)
try:
    substitute_term(n, {n: a})
except SortMismatchError as error:
    message = str(error)

transformer = SubstitutionTransformer({x: b})
assert_type(transformer.mapping, Substitution)
assert_type(transformer.scope_bound_vars, set[Variable])
assert_type(transformer.visit(f(x)), Term)
assert_type(transformer.visit(P(x)), Formula)
assert_type(transformer.visit_variable(x), Term)
assert_type(transformer.visit_constant(a), Term)
assert_type(transformer.visit_function_app(f(x)), FunctionApp)
assert_type(transformer.visit_predicate_app(P(x)), PredicateApp)
assert_type(transformer.visit_equality(Equality(x, a)), Equality)
assert_type(transformer.visit_forall(Forall(y, P(y))), Forall)
assert_type(transformer._handle_quantifier(y, P(y), Forall), Forall)
assert_type(transformer._generate_fresh_variable(base_var=x, forbidden={x, y}), Variable)
assert_type(transformer._rename_bound_variable(P(x), x, y), Formula)


class CountingTransformer(SubstitutionTransformer):
    """Overrides a handler and a hook with the stub's signatures."""

    def __init__(self, mapping: Substitution) -> None:
        super().__init__(mapping)
        self.seen = 0

    def visit_variable(self, node: Variable) -> Term:
        self.seen += 1
        return super().visit_variable(node)

    def _generate_fresh_variable(self, base_var: Variable, forbidden: set[Variable]) -> Variable:
        return super()._generate_fresh_variable(base_var, forbidden)


assert_type(CountingTransformer({x: a}).visit(P(x)), Formula)

# --- veltrin.prover.rules -------------------------------------------------------------

c1 = Clause(frozenset({Literal(P(x)), Literal(PredicateApp("Q", 1, (x,)))}))
c2 = Clause(frozenset({Literal(P(a), positive=False)}))
equation = Clause(frozenset({Literal(atom=Equality(left=a, right=b))}))

first, renamed, renaming = standardize_clause_variables(c1, c2)
assert_type(renaming, dict[Variable, Variable])
for resolvent, unifier, (l1, l2) in resolve_clauses(c1, c2):
    assert_type(resolvent, Clause)
    assert_type(unifier, Substitution)
    assert_type(l1, Literal)
    assert_type(l2, Literal)
assert_type(factor_clause(c=c1), list[tuple[Clause, Substitution]])
assert_type(paramodulate(equation, c1), list[tuple[Clause, Substitution]])
assert_type(extract_subterms(f(x, a)), list[Term])
assert_type(extract_atom_subterms(P(x)), list[Term])
assert_type(replace_subterm(f(a, a), a, b), list[Term])
assert_type(replace_atom_subterm(P(a), target=a, replacement=b), list[Formula])

rules: list[InferenceRule] = get_resolution_rules() + get_reconstruction_rules()
for rule in rules:
    name: str = rule.name + rule.description + rule.rule_type
assert_type(apply_rule(rules[0], [c1, c2]), list[Any])
assert_type(apply_rule(rules[3], (), context=None), list[Any])


def swap(first: Clause, second: Clause) -> list[Any]:
    return [second, first]


custom = InferenceRule("Swap", "Swap two clauses", "custom", swap)
assert_type(custom.apply, Callable[..., list[Any]])
assert_type(apply_rule(custom, [c1, c2]), list[Any])

predicate = PredicateVariable("Q", 1)
induction = ForallPred(predicate, Forall(x, PredicateApp(predicate, 1, (x,))))
sol_rule = SOLInstantiateRule()
assert_type(sol_rule.match_and_instantiate(induction, Forall(x, P(x))), list[Clause])
assert_type(sol_rule.match_and_instantiate(induction, P(a), signature=None), list[Clause])
assert_type(apply_rule(sol_rule, [induction, Forall(x, P(x))], {"signature": None}), list[Any])

# --- veltrin.constructive.tableau -----------------------------------------------------

p, q = PredicateApp("P", 0), PredicateApp("Q", 0)
w0, w1 = World(0, "w0"), World(id=1, name="w1")

sign: Sign = Sign.TRUE
assert_type(Sign("F"), Sign)
signed = SignedFormula(sign, p, w0)
assert_type(signed.to_string(notation="latex"), str)

state = _BranchState()
state.add_world(w0)
state.add_relation(w0, w1)
state.add_t_formula(w0, p)
state.add_f_formula(world=w1, formula=FALSUM)
assert_type(state.copy(), _BranchState)
assert_type(state.relations, dict[World, set[World]])
assert_type(state.t_formulas, dict[World, set[Formula]])

node = TableauNode(1, signed_formula=SignedFormula(Sign.FALSE, p, w0), rule="Target", world=w0)
node.children.append(TableauNode(id=2))
node.is_closed = True
assert_type(node.is_leaf(), bool)
assert_type(node.to_dict(), dict[str, Any])
assert_type(node.to_string(prefix="", is_last=False), str)

tree = TableauProofTree(root=node)
assert_type(tree.is_closed(), bool)
assert_type(tree.get_depth() + tree.get_size(), int)
assert_type(tree.to_dict(), dict[str, Any])
assert_type(tree.to_string() + tree.to_latex(), str)

result = TableauProofResult(is_valid=True, tree=tree, premises=(p,))
assert_type(result.countermodel, KripkeModel | None)
assert_type(result.to_dict(), dict[str, Any])
assert_type(result.to_string(), str)

prover = TableauProver(max_depth=20, max_worlds=5)
assert_type(prover.max_depth + prover.max_worlds, int)
assert_type(prover.prove(Implies(p, p)), TableauProofResult)
assert_type(prover.is_valid(q, premises=[p, Implies(p, q)]), bool)
assert_type(prover.countermodel(Or(p, Not(p))), KripkeModel | None)
assert_type(prover._next_node_id(), int)
assert_type(prover._check_clash(state), tuple[World, Formula, str] | None)
assert_type(prover._extract_countermodel(state), KripkeModel)
prover._node_counter = 0
closed, open_state = prover._expand_branch(state=_BranchState(), node=TableauNode(1), depth=1)
assert_type(closed, bool)
assert_type(open_state, _BranchState | None)

lem = prove_tableau(Or(p, Not(p)), premises=None, max_depth=100, max_worlds=50)
if lem.countermodel is not None:
    countermodel: KripkeModel = lem.countermodel
assert_type(prove_tableau(VERUM).is_valid, bool)


class TracingProver(TableauProver):
    """Overrides every engine hook with the stub's signatures."""

    def _next_node_id(self) -> int:
        return super()._next_node_id()

    def _check_clash(self, state: _BranchState) -> tuple[World, Formula, str] | None:
        return super()._check_clash(state)

    def _expand_branch(
        self, state: _BranchState, node: TableauNode, depth: int
    ) -> tuple[bool, _BranchState | None]:
        return super()._expand_branch(state, node, depth)

    def _extract_countermodel(self, state: _BranchState) -> KripkeModel:
        return super()._extract_countermodel(state)


assert_type(TracingProver().prove(Implies(p, Implies(q, p))).is_valid, bool)

# --- veltrin.constructive.zarn --------------------------------------------------------

sequent = Sequent([p, Implies(p, q)], q)
assert_type(sequent.antecedents, tuple[Formula, ...])
assert_type(Sequent().succedent, Formula)
assert_type(sequent.to_string("latex"), str)
leaf = ZarnProofNode(Sequent((p,), p), "Ax")
assert_type(leaf.premises, tuple[ZarnProofNode, ...])
assert_type(ZarnProofNode(sequent=sequent, rule="L_Imp_Atom", premises=(leaf,)).to_dict(),
            dict[str, Any])

proof_tree = ZarnProofTree(root=leaf)
assert_type(proof_tree.root, ZarnProofNode)
assert_type(proof_tree.depth + proof_tree.size, int)
assert_type(proof_tree.is_valid(), bool)
assert_type(proof_tree.to_ascii() + proof_tree.to_latex(), str)
assert_type(proof_tree.to_dict(), dict[str, Any])

zarn = ZarnProver()
assert_type(zarn.prove(Implies(p, p), premises=[q]), ZarnProofTree | None)
assert_type(zarn.is_provable(q, [p, Implies(p, q)]), bool)
assert_type(zarn._search(sequent), ZarnProofNode | None)
assert_type(prove_zarn(Or(p, Not(p))), ZarnProofTree | None)
assert_type(_native_search(sequent, guided=False), ZarnProofNode | None)

derivation = prove_zarn(Implies(Or(p, q), Or(q, p)))
if derivation is not None:
    depth: int = derivation.depth


class CountingZarnProver(ZarnProver):
    """Overrides the search hook with the stub's signature."""

    steps = 0

    def _search(self, seq: Sequent) -> ZarnProofNode | None:
        CountingZarnProver.steps += 1
        return super()._search(seq)


assert_type(CountingZarnProver().is_provable(Implies(p, p)), bool)
