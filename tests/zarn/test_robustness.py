"""Deep input, reference counts and reproducibility, each in a fresh interpreter
where a crash would otherwise take the test run down."""
import os
import textwrap

import pytest

PRELUDE = textwrap.dedent("""
    import sys
    from veltrin.constructive.common import FALSUM
    from veltrin.constructive.zarn import (
        Sequent, ZarnProofNode, ZarnProofTree, ZarnProver, prove_zarn)
    from veltrin.core.ast import And, Implies, Or, PredicateApp
    P = PredicateApp("P", 0, ())

    def outcome(action):
        try:
            action()
            return "result"
        except RecursionError:
            return "RecursionError"
""")


def run_ok(run_python, body, *flags):
    done = run_python(PRELUDE + textwrap.dedent(body), *flags)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout.split()


@pytest.mark.parametrize("limit", [1000, 10**6], ids=["default-limit", "raised-limit"])
def test_deep_derivations_end_in_an_error_or_a_result(run_python, limit):
    out = run_ok(run_python, f"""
        sys.setrecursionlimit({limit})
        class Stepwise(ZarnProver):
            def _search(self, seq):
                return super()._search(seq)
        for depth in (3000, 200000):
            goal = P
            for _ in range(depth):          # P & (P & ... (P & P)): R_And then Ax, depth times
                goal = And(P, goal)
            seq = Sequent((P,), goal)
            print(outcome(lambda: ZarnProver()._search(seq)))
            print(outcome(lambda: Stepwise()._search(seq)))
    """)
    assert set(out) <= {"result", "RecursionError"} and len(out) == 4
    if limit == 1000:
        assert out[0] == "result"           # the native search is not bound by the Python limit
        assert out[1] == "RecursionError"   # a Python-level override is


@pytest.mark.parametrize("limit", [1000, 10**6], ids=["default-limit", "raised-limit"])
def test_renderings_of_very_deep_hand_built_trees(run_python, limit):
    out = run_ok(run_python, f"""
        sys.setrecursionlimit({limit})
        node = ZarnProofNode(Sequent((P,), P), "Ax")
        for _ in range(100000):
            node = ZarnProofNode(Sequent((P,), P), "R_Imp", (node,))
        tree = ZarnProofTree(node)
        for name in ("depth", "size", "is_valid", "to_ascii", "to_latex", "to_dict"):
            def action(name=name):
                value = getattr(tree, name)
                return value() if callable(value) else value
            print(outcome(action))
        print(outcome(node.to_dict))
    """)
    assert len(out) == 7 and set(out) <= {"result", "RecursionError"}
    if limit == 1000:
        assert set(out) == {"RecursionError"}


def test_deep_formula_derivation_renders_or_raises(run_python):
    out = run_ok(run_python, """
        goal = P
        for _ in range(1500):
            goal = And(P, goal)
        tree = ZarnProver()._search(Sequent((P,), goal))
        print(tree.rule)
        t = ZarnProofTree(tree)
        print(outcome(lambda: t.to_ascii()))
        sys.setrecursionlimit(100000)
        print(t.depth, outcome(lambda: t.to_latex()))
    """)
    assert out == ["R_And", "RecursionError", "1501", "result"]


def test_no_references_leak(run_python):
    out = run_ok(run_python, """
        import gc
        import veltrin.constructive.zarn as zarn
        Q, R = PredicateApp("Q", 0, ()), PredicateApp("R", 0, ())
        hard = Implies(Implies(Implies(P, Q), R), Or(Implies(Q, R), Implies(R, P)))
        easy = Implies(And(Implies(P, Q), Implies(Q, R)), Implies(P, R))

        class Boom(Exception):
            pass

        def failing(formula):
            raise Boom

        class Stepwise(ZarnProver):
            def _search(self, seq):
                return super()._search(seq)

        def exercise():
            for f in (hard, easy, Implies(P, Q)):
                tree = prove_zarn(f)
                if tree is not None:
                    tree.to_dict(); tree.to_latex(); str(tree)
                Stepwise().prove(f)
            saved = zarn._is_atomic
            zarn._is_atomic = failing
            try:
                prove_zarn(hard)
            except Boom:
                pass
            zarn._is_atomic = saved
            try:
                ZarnProver()._search(Sequent((P,), Q, ))
                ZarnProver()._search(42)
            except AttributeError:
                pass

        for _ in range(3):
            exercise()
        gc.collect()
        counts = [sys.getrefcount(x) for x in (P, hard, easy)]
        before = len(gc.get_objects())
        for _ in range(200):
            exercise()
        gc.collect()
        print(len(gc.get_objects()) - before)
        print([sys.getrefcount(x) for x in (P, hard, easy)] == counts)
    """)
    assert int(out[0]) <= 10 and out[1] == "True"


def test_results_do_not_depend_on_the_hash_seed(run_python):
    code = """
        Q, R, S = (PredicateApp(n, 0, ()) for n in "QRS")
        f = Implies(And(Or(P, Q), Implies(Implies(R, S), P)), Or(Q, Implies(Implies(S, R), P)))
        print(repr(prove_zarn(f).to_dict()))
    """
    outputs = set()
    for seed in ("0", "1", "12345"):
        env = dict(os.environ, PYTHONHASHSEED=seed)
        done = run_python(PRELUDE + textwrap.dedent(code), env=env)
        assert done.returncode == 0, done.stderr[-2000:]
        outputs.add(done.stdout)
    assert len(outputs) == 1


def test_optimised_interpreter_gives_the_same_derivations(run_python):
    code = """
        Q = PredicateApp("Q", 0, ())
        print(prove_zarn(Implies(Or(P, Q), Or(Q, P))).to_ascii())
    """
    plain = run_python(PRELUDE + textwrap.dedent(code))
    optimised = run_python(PRELUDE + textwrap.dedent(code), "-O")
    assert plain.returncode == optimised.returncode == 0
    assert plain.stdout == optimised.stdout and "R_Or2" in plain.stdout

