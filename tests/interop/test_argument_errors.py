"""Every native function and method binds its arguments as a Python function
with the same signature would, and words its argument errors the same way."""
import importlib
import inspect
import types

import pytest

MODULES = ["veltrin.core.substitutions", "veltrin.prover.rules",
           "veltrin.constructive.tableau", "veltrin.constructive.zarn"]


def _native_callables():
    """(qualified name, callable taking `self` first for methods, signature)."""
    found = []
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        for name, value in vars(module).items():
            if getattr(value, "__module__", None) != module_name:
                continue
            if isinstance(value, types.BuiltinFunctionType):
                found.append((name, value, inspect.signature(value)))
            elif inspect.isclass(value):
                for attr, member in vars(value).items():
                    function = getattr(member, "__func__", None)
                    if isinstance(function, types.BuiltinFunctionType):
                        found.append((f"{value.__name__}.{attr}", function,
                                      inspect.signature(member)))
    return found


NATIVE = _native_callables()


def _plain_twin(qualname, signature):
    """A `def` with the same name and parameters that does nothing."""
    name = qualname.rpartition(".")[2]
    namespace = {"defaults": {p.name: p.default for p in signature.parameters.values()}}
    parameters = ", ".join(p.name if p.default is p.empty else f"{p.name}=defaults[{p.name!r}]"
                           for p in signature.parameters.values())
    exec(f"def {name}({parameters}):\n    return None\n", namespace)
    twin = namespace[name]
    twin.__qualname__ = qualname
    return twin


def _bad_calls(signature):
    """Argument lists that no call with this signature accepts."""
    names = list(signature.parameters)
    required = [n for n, p in signature.parameters.items() if p.default is p.empty]
    calls = [((None,) * (len(names) + 1), {}),       # one positional too many
             ((None,) * len(names), {"unknown": 1})]  # an unexpected keyword
    if required:
        calls.append(((None,) * (len(required) - 1), {}))  # the last required one missing
        calls.append(((), {}))                              # every required one missing
        calls.append(((None,) * len(required), {required[0]: None}))  # twice
    return calls


CASES = [(qualname, function, signature, args, kwargs)
         for qualname, function, signature in NATIVE
         for args, kwargs in _bad_calls(signature)]


def test_every_module_has_native_callables():
    assert {qualname.partition(".")[0] for qualname, *_ in NATIVE} >= {
        "substitute_term", "resolve_clauses", "prove_tableau", "prove_zarn"}


@pytest.mark.parametrize("qualname, function, signature, args, kwargs", CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_argument_errors_match_a_plain_function(qualname, function, signature, args, kwargs):
    twin = _plain_twin(qualname, signature)
    with pytest.raises(TypeError) as expected:
        twin(*args, **kwargs)
    with pytest.raises(TypeError) as raised:
        function(*args, **kwargs)
    assert str(raised.value) == str(expected.value)
