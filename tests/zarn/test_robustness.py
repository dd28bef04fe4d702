"""Deep input, reference counts and reproducibility. Cases that need a fresh
interpreter (their own recursion limit, hash seed or flags, or a count of every
object) run in one; walks that only need to meet their limits run in a thread
with a small stack, where the stack checks answer after a few levels."""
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
def test_very_deep_hand_built_trees_are_walked_whatever_the_limit(run_python, limit):
    out = run_ok(run_python, f"""
        sys.setrecursionlimit({limit})
        SEQ = Sequent((P,), P)

        def chain(levels, leaf_rule="Ax"):
            node = ZarnProofNode(SEQ, leaf_rule)
            for _ in range(levels - 1):
                node = ZarnProofNode(SEQ, "R_Imp", (node,))
            return node

        def dict_levels(d):
            levels = 1
            while d["premises"]:
                (d,) = d["premises"]
                levels += 1
            return levels, d["rule"]

        deep = ZarnProofTree(chain(100000))
        bad = ZarnProofTree(chain(100000, "Oops"))
        print(deep.depth, deep.size, deep.is_valid(), bad.is_valid())
        d = deep.to_dict()
        print(list(d)[1:], d["depth"], d["size"], d["is_valid"], *dict_levels(d["root"]))
        print(*dict_levels(deep.root.to_dict()))

        levels = 10000
        tree = ZarnProofTree(chain(levels))
        text = tree.to_ascii()
        pos = 0
        for k in range(levels):   # line k: 4(k-1) blanks and the last-child connector
            indentation = "    " * (k - 1) + "`-- " if k else ""
            line = indentation + ("[Ax]" if k == levels - 1 else "[R_Imp]")
            assert text.startswith(line + " P ==> P", pos), k
            pos += len(line) + len(" P ==> P") + 1
        print(pos == len(text) + 1, str(tree) == text)
        del text
        conclusion = r"  \\UnaryInfC{{P \\vdash P}}"
        leaf = [r"  \\AxiomC{{}}", r"  \\RightLabel{{Ax}}", conclusion]
        inner = [r"  \\RightLabel{{R_Imp}}", conclusion]
        expected = [r"\\begin{{prooftree}}"] + leaf + inner * (levels - 1) + [r"\\end{{prooftree}}"]
        print(tree.to_latex() == "\\n".join(expected))
    """)
    assert out == ["100000", "100000", "True", "False",
                   "['depth',", "'size',", "'is_valid']", "100000", "100000", "True",
                   "100000", "Ax",
                   "100000", "Ax",
                   "True", "True",
                   "True"]


# A rule or sequent whose text conversion, or a premise whose attributes,
# change the premises list of a node while a walk is inside that list. The
# renderings walk a snapshot of the list; the measures and the dictionaries
# iterate the list as Python code does. A node inside its own premises makes
# every walk fail as an endless recursion would.
HOSTILE = textwrap.dedent("""
    import gc
    SEQ = Sequent((P,), P)

    class ClearingText:
        def __init__(self, target, text):
            self.target, self.text = target, text

        def __str__(self):
            self.target.clear()
            gc.collect()
            return self.text

    class ClearingSequent(ClearingText):
        def to_string(self, notation="infix"):
            return str(self) + "-" + notation

    class ClearingNode:
        rule, sequent = "Ax", SEQ

        def __init__(self, target):
            self.target = target

        @property
        def premises(self):
            self.target.clear()
            gc.collect()
            return ()

        def to_dict(self):
            self.target.clear()
            gc.collect()
            return {}

    def rule_clears():
        premises = []
        premises += [ZarnProofNode(SEQ, ClearingText(premises, "Clears")), ZarnProofNode(SEQ, "Ax")]
        return ZarnProofTree(ZarnProofNode(SEQ, "R_And", premises))

    def sequent_clears():
        premises = []
        premises += [ZarnProofNode(ClearingSequent(premises, "S"), "Ax"), ZarnProofNode(SEQ, "Ax")]
        return ZarnProofTree(ZarnProofNode(SEQ, "R_And", premises))

    def node_clears():
        premises = []
        premises += [ClearingNode(premises), ZarnProofNode(SEQ, "Ax")]
        return ZarnProofTree(ZarnProofNode(SEQ, "R_And", premises))

    def cyclic():
        node = ZarnProofNode(SEQ, "R_Imp", [])
        node.premises.append(node)
        return ZarnProofTree(node)

    def premises_cleared_while_normalised():
        import veltrin.constructive.zarn as zarn
        premises, calls, saved = [P, And(P, P)], [], zarn.normalize_formula

        def normalize(formula):  # the target first, then each premise
            calls.append(formula)
            if len(calls) == 2:
                premises.clear()
                gc.collect()
            return formula

        zarn.normalize_formula = normalize
        try:
            return prove_zarn(P, premises).root.sequent.antecedents
        finally:
            zarn.normalize_formula = saved
""")

HOSTILE_CASES = {
    "ascii-rule": ("rule_clears().to_ascii()",
                   "'[R_And] P ==> P\\n|-- [Clears] P ==> P\\n`-- [Ax] P ==> P'"),
    "latex-rule": ("rule_clears().to_latex().count('AxiomC')", "2"),
    "ascii-sequent": ("sequent_clears().to_ascii().count('[Ax]')", "2"),
    "latex-sequent": ("sequent_clears().to_latex().count('AxiomC')", "2"),
    "dict-sequent": ("len(sequent_clears().to_dict()['root']['premises'])", "1"),
    "depth": ("node_clears().depth", "2"),
    "size": ("node_clears().size", "2"),
    "is_valid": ("node_clears().is_valid()", "True"),
    "dict-node": ("node_clears().root.to_dict()['premises']", "[{}]"),
    "cycle-depth": ("cyclic().depth", "RecursionError"),
    "cycle-size": ("cyclic().size", "RecursionError"),
    "cycle-is_valid": ("cyclic().is_valid()", "RecursionError"),
    "cycle-ascii": ("cyclic().to_ascii()", "RecursionError"),
    "cycle-latex": ("cyclic().to_latex()", "RecursionError"),
    "cycle-dict": ("cyclic().to_dict()", "RecursionError"),
    "prove-premises": ("premises_cleared_while_normalised()",
                       "(PredicateApp(pred='P', arity=0, args=()),)"),
}


def test_walks_survive_premises_changed_or_cyclic(run_in_thread):
    def walks():
        namespace = {}
        exec(PRELUDE + HOSTILE, namespace)
        got = {}
        for name, (walk, _) in HOSTILE_CASES.items():
            try:
                got[name] = repr(eval(walk, namespace))
            except RecursionError:
                got[name] = "RecursionError"
        return got

    got = run_in_thread(walks, stack=512 * 1024)
    assert got == {name: expected for name, (_, expected) in HOSTILE_CASES.items()}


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
            leaf = ZarnProofNode(Sequent((P,), P), "Ax")
            listed = ZarnProofTree(ZarnProofNode(Sequent((P,), P), "R_And", [leaf, leaf]))
            listed.to_ascii(); listed.to_latex(); listed.to_dict(); listed.depth; listed.size
            for refused in (lambda: prove_zarn(And(P, Q), premises=[P, None]),
                            lambda: ZarnProver()._search(Sequent((Implies(Q, P), "x"), P))):
                try:
                    refused()
                except TypeError:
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

