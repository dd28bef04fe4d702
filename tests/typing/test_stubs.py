"""The installed stubs of the native modules agree with the modules themselves.

Each ``.pyi`` beside an extension module is parsed with ``ast`` and compared
with the imported module: every name it declares exists at run time with the
same parameters (names, kinds, defaults) where the runtime offers a signature,
its data classes have the runtime's fields, defaults and frozenness, and every
name the module defines itself is declared.
"""
import ast
import builtins
import dataclasses
import enum
import importlib
import inspect
from pathlib import Path

import pytest

MODULES = [
    "veltrin.core.substitutions",
    "veltrin.prover.rules",
    "veltrin.constructive.tableau",
    "veltrin.constructive.zarn",
]

_KINDS = {
    "posonlyargs": inspect.Parameter.POSITIONAL_ONLY,
    "args": inspect.Parameter.POSITIONAL_OR_KEYWORD,
    "kwonlyargs": inspect.Parameter.KEYWORD_ONLY,
}
_ANY_DEFAULT = object()  # a stub default of ``...``: the runtime must have one, any value
_FACTORIES = {"list": list, "dict": dict, "set": set, "tuple": tuple}


def _instances():
    """One instance of each class whose stub declares instance attributes."""
    from veltrin.constructive.tableau import TableauNode, TableauProofTree, TableauProver
    from veltrin.constructive.zarn import Sequent, ZarnProofNode, ZarnProofTree, ZarnProver
    from veltrin.core.substitutions import SubstitutionTransformer

    return {
        "SubstitutionTransformer": SubstitutionTransformer({}),
        "TableauProofTree": TableauProofTree(TableauNode(1)),
        "TableauProver": TableauProver(),
        "ZarnProofTree": ZarnProofTree(ZarnProofNode(Sequent(), "Ax")),
        "ZarnProver": ZarnProver(),
    }


# --- reading a stub ------------------------------------------------------------------

def _name_of(node):
    """'dataclass' for ``dataclass``, ``dataclass(...)``, ``dataclasses.dataclass``."""
    if isinstance(node, ast.Call):
        node = node.func
    if isinstance(node, ast.Subscript):
        node = node.value
    if isinstance(node, ast.Attribute):
        return node.attr
    return node.id if isinstance(node, ast.Name) else None


def _default(node):
    if isinstance(node, ast.Constant) and node.value is Ellipsis:
        return _ANY_DEFAULT
    return ast.literal_eval(node)


def _parameters(function):
    """[(name, kind, default or inspect.Parameter.empty)] of a stub function."""
    arguments = function.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [inspect.Parameter.empty] * (len(positional) - len(arguments.defaults))
    defaults += [_default(d) for d in arguments.defaults]
    result = []
    for kind_name in ("posonlyargs", "args"):
        for argument in getattr(arguments, kind_name):
            result.append((argument.arg, _KINDS[kind_name], defaults[len(result)]))
    if arguments.vararg:
        result.append((arguments.vararg.arg, inspect.Parameter.VAR_POSITIONAL,
                       inspect.Parameter.empty))
    for argument, default in zip(arguments.kwonlyargs, arguments.kw_defaults):
        result.append((argument.arg, inspect.Parameter.KEYWORD_ONLY,
                       inspect.Parameter.empty if default is None else _default(default)))
    if arguments.kwarg:
        result.append((arguments.kwarg.arg, inspect.Parameter.VAR_KEYWORD,
                       inspect.Parameter.empty))
    return result


class Stub:
    """What one ``.pyi`` declares, read from its syntax tree."""

    def __init__(self, path):
        self.tree = ast.parse(path.read_text(), filename=str(path))
        self.functions = {}   # name -> [FunctionDef], several for overloads
        self.classes = {}     # name -> ClassDef
        self.reexports = {}   # name -> source module, for ``from m import Y as Y``
        self.imports = {}     # name -> source module, for every other ``from m import Y``
        self.all = None
        self.type_only = set()  # TypeVars and aliases: names of the stub alone
        for node in self.tree.body:
            if isinstance(node, ast.FunctionDef):
                self.functions.setdefault(node.name, []).append(node)
            elif isinstance(node, ast.ClassDef):
                self.classes[node.name] = node
            elif isinstance(node, ast.ImportFrom):
                for alias in node.names:
                    target = self.reexports if alias.asname == alias.name else self.imports
                    target[alias.asname or alias.name] = node.module
            elif isinstance(node, ast.Assign) and [_name_of(t) for t in node.targets] == ["__all__"]:
                self.all = ast.literal_eval(node.value)
            elif isinstance(node, (ast.Assign, ast.AnnAssign)):
                targets = node.targets if isinstance(node, ast.Assign) else [node.target]
                self.type_only.update(_name_of(t) for t in targets)

    def is_protocol(self, cls):
        return any(_name_of(base) == "Protocol" for base in cls.bases)

    @staticmethod
    def dataclass_options(cls):
        """The keyword arguments of the class's ``@dataclass``, or None if it has none."""
        for decorator in cls.decorator_list:
            if _name_of(decorator) == "dataclass":
                if isinstance(decorator, ast.Call):
                    return {k.arg: ast.literal_eval(k.value) for k in decorator.keywords}
                return {}
        return None

    @staticmethod
    def methods(cls):
        found = {}
        for node in cls.body:
            if isinstance(node, ast.FunctionDef):
                found.setdefault(node.name, []).append(node)
        return found

    @staticmethod
    def attributes(cls):
        """[(name, default node or None)] of the annotated names in the class body, in order."""
        return [(node.target.id, node.value) for node in cls.body
                if isinstance(node, ast.AnnAssign) and _name_of(node.annotation) != "ClassVar"]

    @staticmethod
    def enum_members(cls):
        return [node.targets[0].id for node in cls.body if isinstance(node, ast.Assign)]


def _stub_path(module):
    return Path(module.__file__).with_name(module.__name__.rpartition(".")[2] + ".pyi")


@pytest.fixture(scope="module", params=MODULES)
def pair(request):
    module = importlib.import_module(request.param)
    return module, Stub(_stub_path(module))


# --- comparing ---------------------------------------------------------------------

def _runtime_parameters(obj):
    try:
        signature = inspect.signature(obj)
    except (TypeError, ValueError):
        return None  # no signature to compare (some built-in callables)
    return [(p.name, p.kind, p.default) for p in signature.parameters.values()]


def _check_signature(where, stub_function, runtime_object):
    runtime = _runtime_parameters(runtime_object)
    if runtime is None:
        return
    declared = _parameters(stub_function)
    assert [(n, k) for n, k, _ in declared] == [(n, k) for n, k, _ in runtime], where
    for (name, _, stub_default), (_, _, runtime_default) in zip(declared, runtime):
        if stub_default is _ANY_DEFAULT:
            assert runtime_default is not inspect.Parameter.empty, f"{where}: {name} has no default"
        else:  # the same value of the same type, or no default on either side
            assert (type(stub_default), stub_default) == (type(runtime_default), runtime_default), \
                f"{where}: default of {name}"


def _is_own_runtime_member(cls, name, value):
    """Methods and properties that the class itself defines at run time, hooks included."""
    if name.startswith("__") and name.endswith("__"):
        return False
    if issubclass(cls, enum.Enum) and (name.startswith("_") and name.endswith("_")
                                       or name in cls.__members__):
        return False
    if dataclasses.is_dataclass(cls) and name in {f.name for f in dataclasses.fields(cls)}:
        return False
    return callable(value) or isinstance(value, property)


def test_stub_and_marker_are_installed(pair):
    module, _ = pair
    assert _stub_path(module).is_file()
    package = importlib.import_module("veltrin")
    assert (Path(package.__file__).parent / "py.typed").is_file()


def test_functions_exist_with_runtime_signatures(pair):
    module, stub = pair
    for name, overloads in stub.functions.items():
        assert hasattr(module, name), f"{module.__name__}.{name} is not defined at run time"
        for function in overloads:
            _check_signature(f"{module.__name__}.{name}", function, getattr(module, name))


def test_methods_exist_with_runtime_signatures(pair):
    module, stub = pair
    for class_name, cls_node in stub.classes.items():
        if stub.is_protocol(cls_node):
            continue  # a structural type of the stub alone
        cls = getattr(module, class_name)
        for name, overloads in stub.methods(cls_node).items():
            where = f"{module.__name__}.{class_name}.{name}"
            assert hasattr(cls, name), f"{where} is not defined at run time"
            runtime = inspect.getattr_static(cls, name)
            is_property = any(_name_of(d) == "property" for d in overloads[0].decorator_list)
            assert is_property == isinstance(runtime, property), where
            if not is_property:
                for function in overloads:
                    _check_signature(where, function, getattr(cls, name))


def test_class_bases_match(pair):
    module, stub = pair
    for class_name, cls_node in stub.classes.items():
        if stub.is_protocol(cls_node):
            continue
        declared = []
        for base in map(_name_of, cls_node.bases):
            if base in stub.classes:
                declared.append(getattr(module, base))
            elif base in stub.imports:
                declared.append(getattr(importlib.import_module(stub.imports[base]), base))
            else:
                declared.append(getattr(builtins, base))
        runtime = [base for base in getattr(module, class_name).__bases__ if base is not object]
        assert declared == runtime, class_name


def test_every_runtime_definition_is_declared(pair):
    """Functions and classes of the module, and their methods and hooks, all have stubs."""
    module, stub = pair
    own = {name for name, value in vars(module).items()
           if getattr(value, "__module__", None) == module.__name__ and callable(value)}
    assert own <= set(stub.functions) | set(stub.classes)
    for class_name in own & set(stub.classes):
        cls = getattr(module, class_name)
        declared = set(stub.methods(stub.classes[class_name]))
        missing = {name for name, value in vars(cls).items()
                   if _is_own_runtime_member(cls, name, value)} - declared
        assert not missing, f"{class_name} lacks stubs for {sorted(missing)}"
        if issubclass(cls, enum.Enum):
            assert stub.enum_members(stub.classes[class_name]) == list(cls.__members__)


def test_stub_adds_only_type_level_names(pair):
    """Everything the stub declares beyond the runtime is a type variable or a protocol."""
    module, stub = pair
    for name, cls_node in stub.classes.items():
        assert hasattr(module, name) or stub.is_protocol(cls_node), name
    for name in stub.type_only - {"__all__"}:
        assert not hasattr(module, name) and name.startswith("_"), name


def test_dataclasses_match_runtime_fields(pair):
    module, stub = pair
    for class_name, cls_node in stub.classes.items():
        options = stub.dataclass_options(cls_node)
        cls = getattr(module, class_name, None)
        own_dataclass = cls is not None and "__dataclass_fields__" in vars(cls)
        assert (options is not None) == own_dataclass, class_name
        if options is None:
            continue
        params = cls.__dataclass_params__
        assert options.get("frozen", False) == params.frozen, class_name
        assert options.get("slots", False) == ("__slots__" in vars(cls)), class_name
        fields = dataclasses.fields(cls)
        declared = stub.attributes(cls_node)
        assert [name for name, _ in declared] == [f.name for f in fields], class_name
        for (name, default), runtime in zip(declared, fields):
            where = f"{class_name}.{name}"
            if default is None:
                assert runtime.default is dataclasses.MISSING, where
                assert runtime.default_factory is dataclasses.MISSING, where
            elif isinstance(default, ast.Call):  # field(default_factory=...)
                factories = {k.arg: _name_of(k.value) for k in default.keywords}
                assert _FACTORIES[factories["default_factory"]] is runtime.default_factory, where
            elif _default(default) is _ANY_DEFAULT:
                assert (runtime.default is not dataclasses.MISSING
                        or runtime.default_factory is not dataclasses.MISSING), where
            else:
                assert runtime.default == _default(default), where


def test_instance_attributes_match(pair):
    """Attributes the stub declares on plain classes are exactly those instances carry."""
    module, stub = pair
    instances = _instances()
    for class_name, cls_node in stub.classes.items():
        if stub.dataclass_options(cls_node) is not None or stub.is_protocol(cls_node):
            continue
        declared = {name for name, _ in stub.attributes(cls_node)}
        if class_name not in instances:
            assert not declared, f"{class_name}: add an instance to _instances()"
            continue
        assert declared == set(vars(instances[class_name])), class_name


def test_export_list_and_reexports(pair):
    module, stub = pair
    assert stub.all == getattr(module, "__all__", None)
    declared = set(stub.functions) | set(stub.classes) | set(stub.reexports)
    assert set(stub.all or ()) <= declared
    for name, source in stub.reexports.items():
        assert getattr(module, name) is getattr(importlib.import_module(source), name), name
    for name, source in stub.imports.items():
        assert hasattr(importlib.import_module(source), name), f"{source}.{name}"
