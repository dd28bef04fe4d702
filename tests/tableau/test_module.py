"""Module surface, documentation and doctests, errors, references, determinism."""
import doctest
import gc
import json
import os
import sys
import tracemalloc

import pytest

from veltrin.constructive import common, kripke, tableau
from veltrin.core import ast, parser
from veltrin.core.ast import Implies, Not, Or

from .conftest import P, Q, ObjectPathProver

PROVERS = [tableau.TableauProver, ObjectPathProver]
PATH_IDS = ["native", "objects"]


def test_exports_and_bindings():
    assert tableau.__all__ == ["FALSUM", "VERUM", "Sign", "World", "SignedFormula", "KripkeModel",
                               "TableauNode", "TableauProofTree", "TableauProofResult",
                               "TableauProver", "prove_tableau"]
    assert tableau.FALSUM is common.FALSUM and tableau.VERUM is common.VERUM
    assert tableau.World is kripke.World and tableau.KripkeModel is kripke.KripkeModel
    assert tableau.to_string is parser.to_string and tableau.Implies is ast.Implies
    for name in ("dataclass", "field", "Enum", "List", "Tuple", "Optional", "Dict", "Any", "Set",
                 "Formula", "PredicateApp", "Not", "And", "Or", "Iff", "_is_falsum", "_is_verum",
                 "_is_atomic"):
        assert hasattr(tableau, name), name


SUMMARIES = {
    "TableauNode": "A node in a semantic tableau derivation tree.",
    "TableauNode.is_leaf": "Checks whether this node is a leaf in the tableau tree.",
    "TableauNode.to_dict": "Serializes the tableau node and its children into a dictionary.",
    "TableauNode.to_string": "Renders the node and its sub-branches in ASCII tree format.",
    "TableauNode.__str__": "Returns the ASCII tree representation of the node.",
    "TableauProofTree": "Container and visualization manager for a semantic tableau derivation tree.",
    "TableauProofTree.__init__": "Initializes the tableau proof tree.",
    "TableauProofTree.is_closed": "Determines if the entire tableau is closed (valid proof).",
    "TableauProofTree.get_depth": "Computes the maximum depth of the tableau tree.",
    "TableauProofTree.get_size": "Computes the total number of nodes in the tableau derivation.",
    "TableauProofTree.to_dict": "Serializes the tableau tree into a JSON-compatible dictionary.",
    "TableauProofTree.to_string": "Renders the entire derivation tree as an ASCII diagram.",
    "TableauProofTree.to_latex": "Generates LaTeX forest / prooftrees markup for the derivation.",
    "TableauProofTree.__str__": "Returns the default ASCII rendering.",
    "TableauProofResult": "Result of an intuitionistic semantic tableau proof search.",
    "TableauProofResult.to_dict": "Serializes the proof result to a JSON-compatible dictionary.",
    "TableauProofResult.to_string": "Formats the proof result as a comprehensive multi-line report.",
    "TableauProofResult.__str__": "Returns the default string representation.",
}


@pytest.mark.parametrize("path", list(SUMMARIES))
def test_documentation_summary_lines(path):
    obj = tableau
    for part in path.split("."):
        obj = getattr(obj, part)
    assert obj.__doc__.split("\n")[0] == SUMMARIES[path]


def test_signatures_are_introspectable():
    import inspect

    assert str(inspect.signature(tableau.prove_tableau)) == \
        "(formula, premises=None, max_depth=100, max_worlds=50)"
    assert str(inspect.signature(tableau.TableauNode.to_string)) == \
        "(self, prefix='', is_last=True)"
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'target'"):
        tableau.TableauProver().prove()


def test_doctests():
    result = doctest.testmod(tableau, optionflags=doctest.ELLIPSIS)
    assert result.failed == 0 and result.attempted >= 50


class Boom(Exception):
    pass


def raising_is_falsum(formula):
    if formula == Q:
        raise Boom("predicate")
    return formula == common.FALSUM


def raising_printer(formula, notation="infix"):
    raise Boom("printer")


class RaisingWorld(kripke.World):
    __slots__ = ()

    def __post_init__(self):
        if self.id == 2:
            raise Boom("world")
        super().__post_init__()


class RaisingModel(kripke.KripkeModel):
    def add_valuation(self, world, atom):
        raise Boom("model")


FAILURES = {
    "predicate": ("_is_falsum", raising_is_falsum, Implies(P, Q), [], 1),
    "printer": ("to_string", raising_printer, P, [P], 1),
    "world": ("World", RaisingWorld, Implies(P, Implies(Q, P)), [], 2),
    "model": ("KripkeModel", RaisingModel, Or(P, Not(P)), [], 3),
}


@pytest.mark.parametrize("prover_class", PROVERS, ids=PATH_IDS)
@pytest.mark.parametrize("case", list(FAILURES))
def test_outside_errors_reach_the_caller(monkeypatch, case, prover_class):
    name, replacement, target, premises, nodes_made = FAILURES[case]
    monkeypatch.setattr(tableau, name, replacement)
    prover = prover_class()
    before = sys.getrefcount(target), sys.getrefcount(P)
    for _ in range(20):
        with pytest.raises(Boom) as info:
            prover.prove(target, premises)
        assert str(info.value) == case
        assert prover._node_counter == nodes_made
    del info
    gc.collect()
    assert (sys.getrefcount(target), sys.getrefcount(P)) == before


@pytest.mark.parametrize("prover_class", PROVERS, ids=PATH_IDS)
def test_no_references_leak(prover_class):
    prover = prover_class()
    targets = [Or(P, Not(P)), Implies(Implies(Implies(P, Q), P), P), Implies(P, P)]
    for target in targets:  # warm up caches
        prover.prove(target, [Q]).to_string()
    before = [sys.getrefcount(x) for x in targets + [P, Q]]
    gc.collect()
    tracemalloc.start()
    start = tracemalloc.get_traced_memory()[0]
    for _ in range(30):
        for target in targets:
            prover.prove(target, [Q]).to_dict()
    gc.collect()
    grown = tracemalloc.get_traced_memory()[0] - start
    tracemalloc.stop()
    assert [sys.getrefcount(x) for x in targets + [P, Q]] == before
    assert grown < 200_000


def test_runaway_native_branch_ends_in_recursion_error_at_the_stacks_end(run_in_thread):
    # A thread with a small stack reaches the C-stack guard that an unbounded
    # search meets at the end of any stack, in a fraction of the time.
    prover = tableau.TableauProver(max_depth=10**6, max_worlds=10**6)
    with pytest.raises(RecursionError):
        run_in_thread(lambda: prover.prove(Implies(Implies(Implies(P, Q), P), P)), stack=1 << 20)
    assert prover._node_counter > 100


def test_runaway_object_path_branch_ends_in_recursion_error(run_python):
    # A low recursion limit: the object path counts its levels against it.
    code = """
import sys
from veltrin.constructive.tableau import TableauProver
from veltrin.core.ast import Implies, PredicateApp
sys.setrecursionlimit(400)
class Objects(TableauProver):
    def _next_node_id(self):
        return super()._next_node_id()
P, Q = PredicateApp("P", 0), PredicateApp("Q", 0)
prover = Objects(max_depth=10**6, max_worlds=10**6)
try:
    prover.prove(Implies(Implies(Implies(P, Q), P), P))
    print("finished")
except RecursionError:
    print("RecursionError", prover._node_counter > 100)
"""
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "RecursionError True"


def test_output_is_the_same_in_every_process(run_python):
    code = """
import json
from veltrin.constructive.tableau import TableauProver
from veltrin.constructive.common import FALSUM
from veltrin.core.ast import And, Iff, Implies, Not, Or, PredicateApp
class Objects(TableauProver):
    def _next_node_id(self):
        return super()._next_node_id()
P, Q, R = (PredicateApp(n, 0) for n in "PQR")
cases = [(Or(Implies(P, Q), Implies(Q, P)), []), (Iff(And(P, Q), Or(Q, R)), [Not(R)]),
         (Implies(Not(Not(P)), P), [Or(P, Q)]), (Or(R, Not(And(P, Q))), [Implies(P, FALSUM)])]
out = [cls().prove(t, ps).to_dict() for cls in (TableauProver, Objects) for t, ps in cases]
print(json.dumps(out))
"""
    outputs = set()
    for seed in ("0", "1", "12345"):
        done = run_python(code, env={**os.environ, "PYTHONHASHSEED": seed})
        assert done.returncode == 0, done.stderr
        outputs.add(done.stdout)
    assert len(outputs) == 1 and json.loads(outputs.pop())


@pytest.mark.parametrize("setup, error", [
    ("sys.modules['veltrin.constructive.kripke'] = None", "ModuleNotFoundError"),
    ("import veltrin.core.parser as p\ndel p.to_string", "ImportError"),
], ids=["missing-module", "missing-name"])
def test_import_fails_with_the_interpreters_import_error(run_python, setup, error):
    code = f"""
import sys
{setup}
try:
    import veltrin.constructive.tableau
except ImportError as e:
    print(type(e).__name__, e.__cause__ is None)
"""
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [error, "True"]
