"""Tree rewriting by per-kind handlers."""
from veltrin.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or,
    PredicateApp, Variable,
)

_HANDLERS = {
    Variable: "visit_variable",
    Constant: "visit_constant",
    FunctionApp: "visit_function_app",
    PredicateApp: "visit_predicate_app",
    Equality: "visit_equality",
    Not: "visit_not",
    And: "visit_and",
    Or: "visit_or",
    Implies: "visit_implies",
    Iff: "visit_iff",
    Forall: "visit_forall",
    Exists: "visit_exists",
}


class ASTTransformer:
    """Rebuilds a tree bottom-up; subclasses override the handlers they need."""

    def visit(self, node):
        """Dispatch ``node`` to the handler of the first class of its MRO that has one."""
        for cls in type(node).__mro__:
            name = _HANDLERS.get(cls)
            if name is not None:
                return getattr(self, name)(node)
        raise TypeError(f"cannot visit {type(node).__name__}")

    def visit_variable(self, node):
        return node

    def visit_constant(self, node):
        return node

    def visit_function_app(self, node):
        args = tuple(self.visit(a) for a in node.args)
        return type(node)(func=node.func, arity=node.arity, args=args, return_sort=node.return_sort)

    def visit_predicate_app(self, node):
        args = tuple(self.visit(a) for a in node.args)
        return type(node)(pred=node.pred, arity=node.arity, args=args)

    def visit_equality(self, node):
        return type(node)(left=self.visit(node.left), right=self.visit(node.right))

    def visit_not(self, node):
        return type(node)(self.visit(node.operand))

    def _visit_binary(self, node):
        return type(node)(self.visit(node.left), self.visit(node.right))

    visit_and = visit_or = visit_implies = visit_iff = _visit_binary

    def _visit_quantifier(self, node):
        return type(node)(node.variable, self.visit(node.body))

    visit_forall = visit_exists = _visit_quantifier
