"""Module initialisation: the bound names, their order, and a failing import."""
import textwrap

import veltrin.constructive.zarn as zarn


def test_names_are_bound_in_source_order():
    names = [name for name in vars(zarn) if not name.startswith("__")]
    assert names == [
        "dataclass", "field", "List", "Tuple", "Optional", "Dict", "Any", "Formula", "And", "Or",
        "Implies", "to_string", "FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic",
        "normalize_formula", "_formula_weight", "Sequent", "ZarnProofNode", "ZarnProofTree",
        "ZarnProver", "prove_zarn", "_native_search"]  # the last: the check hook of the tests
    import dataclasses
    import typing

    from veltrin.core import ast, parser

    assert zarn.dataclass is dataclasses.dataclass and zarn.Tuple is typing.Tuple
    assert zarn.Implies is ast.Implies and zarn.to_string is parser.to_string
    assert zarn.__doc__


def test_a_missing_outside_name_fails_the_import(run_python):
    done = run_python(textwrap.dedent("""
        import veltrin.constructive.common as common
        del common._formula_weight
        try:
            import veltrin.constructive.zarn
        except ImportError as error:
            print(error.__cause__ is None, error)
    """))
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(
        "True cannot import name '_formula_weight' from 'veltrin.constructive.common'")
