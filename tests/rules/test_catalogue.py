"""InferenceRule records, the two catalogues and apply_rule."""
import dataclasses
import typing

import pytest

RECONSTRUCTION = [
    ("Axiom", "Premise or hypothesis assumption"),
    ("NegatedGoal", "Clausified negation of target theorem"),
    ("ModusPonens", "A, A \u27f9 B  \u22a2  B"),
    ("UniversalInstantiation", "\u2200x P(x)  \u22a2  P(t)"),
    ("ExistentialIntroduction", "P(t)  \u22a2  \u2203x P(x)"),
    ("AndIntroduction", "A, B  \u22a2  A \u2227 B"),
    ("AndElimination", "A \u2227 B  \u22a2  A (or B)"),
    ("OrIntroduction", "A  \u22a2  A \u2228 B"),
    ("OrElimination", "A \u2228 B, A \u27f9 C, B \u27f9 C  \u22a2  C"),
    ("DoubleNegationElimination", "\u00ac\u00acA  \u22a2  A"),
    ("Contradiction", "A, \u00acA  \u22a2  \u22a5"),
    ("ResolutionTraceStep", "CNF trace resolution inference"),
]


def test_record_is_a_frozen_slotted_data_class(R):
    rule = R.InferenceRule("N", "D", "resolution", len)
    assert [(f.name, f.type) for f in dataclasses.fields(R.InferenceRule)] == [
        ("name", "str"), ("description", "str"), ("rule_type", "str"),
        ("apply", "Callable[..., List[Any]]")]
    assert R.InferenceRule.__slots__ == ("name", "description", "rule_type", "apply")
    assert not hasattr(rule, "__dict__")
    assert R.InferenceRule.__bases__ == (object,)
    with pytest.raises(dataclasses.FrozenInstanceError):
        rule.name = "Other"
    assert rule.name == "N"
    with pytest.raises((AttributeError, TypeError)):
        rule.extra = 1
    assert rule == R.InferenceRule(name="N", description="D", rule_type="resolution", apply=len)
    assert hash(rule) == hash(R.InferenceRule("N", "D", "resolution", len))
    assert repr(rule) == "InferenceRule(name='N', description='D', rule_type='resolution', apply=<built-in function len>)"
    assert dataclasses.replace(rule, name="M").name == "M"
    with pytest.raises(TypeError):
        R.InferenceRule("N", "D", "resolution")
    with pytest.raises(TypeError):
        rule < rule


def test_resolution_catalogue(R):
    rules = R.get_resolution_rules()
    assert [(r.name, r.description, r.rule_type) for r in rules] == [
        ("BinaryResolution", "Resolve complementary literals", "resolution"),
        ("Factoring", "Merge unifiable literals in same clause", "resolution"),
        ("Paramodulation", "Equality subterm rewriting", "resolution"),
    ]
    assert [r.apply for r in rules] == [R.resolve_clauses, R.factor_clause, R.paramodulate]
    again = R.get_resolution_rules()
    assert again == rules and again is not rules and again[0] is not rules[0]
    rules.clear()
    assert len(R.get_resolution_rules()) == 3


def test_reconstruction_catalogue(R):
    rules = R.get_reconstruction_rules()
    assert [(r.name, r.description) for r in rules] == RECONSTRUCTION
    assert {r.rule_type for r in rules} == {"reconstruction"}
    lengths = [len(r.description) for r in rules if "\u22a2" in r.description]
    assert min(lengths) == 9 and max(lengths) == 25
    applies = [r.apply for r in rules]
    assert len({id(a) for a in applies}) == 12
    for apply in applies:
        first, second = apply(), apply(1, "two", None)
        assert first == [] and second == [] and first is not second
        with pytest.raises(TypeError):
            apply(premise=1)
    other = R.get_reconstruction_rules()
    assert all(a != b for a, b in zip(rules, other))
    assert [(r.name, r.description) for r in other] == RECONSTRUCTION


def test_apply_rule_runs_the_clause_rules(R, B):
    from veltrin.core.ast import Equality

    c1, c2 = B.clause(B.P(B.x), B.Q(B.x)), B.clause(B.neg(B.P(B.a)))
    resolution, factoring, paramodulation = R.get_resolution_rules()
    assert R.apply_rule(resolution, [c1, c2]) == R.resolve_clauses(c1, c2)
    c3 = B.clause(B.P(B.x), B.P(B.a))
    assert R.apply_rule(factoring, [c3], None) == R.factor_clause(c3)
    eq, target = B.clause(Equality(B.a, B.b)), B.clause(B.P(B.a, B.a))
    assert R.apply_rule(rule=paramodulation, premises=[eq, target], context={}) == R.paramodulate(eq, target)


def test_apply_rule_passes_premises_and_a_copy_of_the_context(R):
    received = []

    def apply(*args, **kwargs):
        received.append((args, dict(kwargs)))
        kwargs["added"] = True
        return ["done"]

    rule = R.InferenceRule("Spy", "records its call", "resolution", apply)
    context = {"signature": "s", "depth": 2}
    assert R.apply_rule(rule, [1, 2, 3], context) == ["done"]
    assert received == [((1, 2, 3), {"signature": "s", "depth": 2})]
    assert context == {"signature": "s", "depth": 2}
    for empty in [None, {}]:
        R.apply_rule(rule, ["p"], empty)
        assert received[-1] == (("p",), {})
    R.apply_rule(rule, ["q"])
    assert received[-1] == (("q",), {})


def test_apply_rule_accepts_any_object_with_apply_and_passes_errors_through(R):
    class Raising:
        @staticmethod
        def apply(*premises):
            raise LookupError(premises)

    with pytest.raises(LookupError) as caught:
        R.apply_rule(Raising(), ["a"])
    assert caught.value.args == (("a",),)
    axiom = R.get_reconstruction_rules()[0]
    assert R.apply_rule(axiom, [1, 2], {}) == []
    with pytest.raises(TypeError):
        R.apply_rule(axiom, [1], {"signature": None})
    with pytest.raises(AttributeError):
        R.apply_rule(object(), [])


@pytest.mark.parametrize(
    "name, signature",
    [
        ("standardize_clause_variables", "(c1, c2)"),
        ("resolve_clauses", "(c1, c2)"),
        ("factor_clause", "(c)"),
        ("extract_subterms", "(term)"),
        ("extract_atom_subterms", "(atom)"),
        ("replace_subterm", "(term, target, replacement)"),
        ("replace_atom_subterm", "(atom, target, replacement)"),
        ("paramodulate", "(c1, c2)"),
        ("get_resolution_rules", "()"),
        ("get_reconstruction_rules", "()"),
        ("apply_rule", "(rule, premises, context=None)"),
    ],
)
def test_functions_document_their_signature(R, name, signature):
    import inspect

    function = getattr(R, name)
    assert str(inspect.signature(function)) == signature
    summary = function.__doc__.splitlines()[0]
    assert summary and summary.endswith(".")


def test_typing_names_are_the_typing_objects(R):
    assert (R.List, R.Tuple, R.Dict, R.Optional, R.Callable, R.Any, R.Set, R.Union) == (
        typing.List, typing.Tuple, typing.Dict, typing.Optional, typing.Callable, typing.Any,
        typing.Set, typing.Union)
    assert R.dataclass is dataclasses.dataclass
