// veltrin.constructive.tableau: the intuitionistic Kripke tableau prover.
//
// Import binds the outside names, makes the classes (records through the
// `dataclasses` machinery, `Sign` through the `enum` module, plain classes
// through `type`) with their methods implemented in C++, defines
// `prove_tableau` and sets `__all__`, in that order.
#include "countermodel.hpp"
#include "docs.hpp"
#include "tableau.hpp"

namespace veltrin::tableau {

namespace {

// ------------------------------------------------------ argument binding --
//
// Each function and method binds its arguments as its Python signature does
// (missing optional arguments stay null) and forwards them to the
// implementation.

nb::object py_sign_str(io::Call& call) {
    // Only `self` is accepted; `Sign.__str__` takes no further arguments, so any extra positional
    // or keyword argument is rejected by the parse.
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return sign_str(self);
}

nb::object py_signed_formula_to_string(io::Call& call) {
    // Only `self` is required; when `notation` is not passed it reaches `signed_formula_to_string`
    // as null, and that function chooses the rendering.
    auto [self, notation_raw] = call.parse<2>("to_string", {"self", "notation"}, 1);
    return signed_formula_to_string(self, notation_raw);
}

nb::object py_signed_formula_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return signed_formula_str(self);
}

nb::object py_node_is_leaf(io::Call& call) {
    auto [self] = call.parse<1>("is_leaf", {"self"}, 1);
    return node_is_leaf(self);
}

nb::object py_node_to_dict(io::Call& call) {
    auto [self] = call.parse<1>("to_dict", {"self"}, 1);
    return node_to_dict(self);
}

nb::object py_node_to_string(io::Call& call) {
    // `prefix` and `is_last` are both optional and are forwarded raw; either one left out arrives
    // as null rather than as a Python default.
    auto [self, prefix_raw, is_last_raw] = call.parse<3>("to_string", {"self", "prefix", "is_last"}, 1);
    return node_to_string(self, prefix_raw, is_last_raw);
}

nb::object py_node_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return node_str(self);
}

nb::object py_tree_init(io::Call& call) {
    // `root` is required here, so `TableauProofTree()` without a root fails while binding, before
    // `tree_init` runs.
    auto [self, root] = call.parse<2>("__init__", {"self", "root"}, 2);
    return tree_init(self, root);
}

nb::object py_tree_is_closed(io::Call& call) {
    auto [self] = call.parse<1>("is_closed", {"self"}, 1);
    return tree_is_closed(self);
}

nb::object py_tree_get_depth(io::Call& call) {
    auto [self] = call.parse<1>("get_depth", {"self"}, 1);
    return tree_get_depth(self);
}

nb::object py_tree_get_size(io::Call& call) {
    auto [self] = call.parse<1>("get_size", {"self"}, 1);
    return tree_get_size(self);
}

nb::object py_tree_to_dict(io::Call& call) {
    auto [self] = call.parse<1>("to_dict", {"self"}, 1);
    return tree_to_dict(self);
}

nb::object py_tree_to_string(io::Call& call) {
    auto [self] = call.parse<1>("to_string", {"self"}, 1);
    return tree_to_string(self);
}

nb::object py_tree_to_latex(io::Call& call) {
    auto [self] = call.parse<1>("to_latex", {"self"}, 1);
    return tree_to_latex(self);
}

nb::object py_tree_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return tree_str(self);
}

nb::object py_result_to_dict(io::Call& call) {
    auto [self] = call.parse<1>("to_dict", {"self"}, 1);
    return result_to_dict(self);
}

nb::object py_result_to_string(io::Call& call) {
    auto [self] = call.parse<1>("to_string", {"self"}, 1);
    return result_to_string(self);
}

nb::object py_result_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return result_str(self);
}

nb::object py_branch_copy(io::Call& call) {
    auto [self] = call.parse<1>("copy", {"self"}, 1);
    return branch_copy(self);
}

nb::object py_branch_add_world(io::Call& call) {
    // `world` is required, so a call without it is rejected by the parse before `branch_add_world`
    // is reached.
    auto [self, world] = call.parse<2>("add_world", {"self", "world"}, 2);
    return branch_add_world(self, world);
}

nb::object py_branch_add_relation(io::Call& call) {
    // Both endpoints are required, and they are passed on unconverted (hence `_raw`); any checking
    // of them belongs to `branch_add_relation`.
    auto [self, source_raw, target_raw] = call.parse<3>("add_relation", {"self", "source", "target"}, 3);
    return branch_add_relation(self, source_raw, target_raw);
}

nb::object py_branch_add_t_formula(io::Call& call) {
    auto [self, world_raw, formula_raw] = call.parse<3>("add_t_formula", {"self", "world", "formula"}, 3);
    return branch_add_t_formula(self, world_raw, formula_raw);
}

nb::object py_branch_add_f_formula(io::Call& call) {
    auto [self, world_raw, formula_raw] = call.parse<3>("add_f_formula", {"self", "world", "formula"}, 3);
    return branch_add_f_formula(self, world_raw, formula_raw);
}

nb::object py_prover_init(io::Call& call) {
    // Both bounds are optional; an omitted `max_depth` or `max_worlds` reaches `prover_init` as
    // null, so the defaults live in `prover_init`, not in this binding.
    auto [self, max_depth, max_worlds] = call.parse<3>("__init__", {"self", "max_depth", "max_worlds"}, 1);
    return prover_init(self, max_depth, max_worlds);
}

nb::object py_prover_next_node_id(io::Call& call) {
    auto [self] = call.parse<1>("_next_node_id", {"self"}, 1);
    return prover_next_node_id(self);
}

nb::object py_prover_check_clash(io::Call& call) {
    // `self` is parsed only so that the Python signature `(self, state)` holds; just `state`
    // (index 1) is passed on, so `prover_check_clash` never sees the prover instance.
    auto parsed = call.parse<2>("_check_clash", {"self", "state"}, 2);
    return prover_check_clash(parsed[1]);
}

nb::object py_prover_expand_branch(io::Call& call) {
    // All four arguments are required; this is the method whose own function object
    // `define_prover` records as `own_expand_branch`.
    auto [self, state, node, depth] = call.parse<4>("_expand_branch", {"self", "state", "node", "depth"}, 4);
    return prover_expand_branch(self, state, node, depth);
}

nb::object py_prover_prove(io::Call& call) {
    // `target` is required and `premises` is optional; a missing `premises` reaches `prover_prove`
    // as null. `is_valid` and `countermodel` below bind the same way.
    auto [self, target, premises] = call.parse<3>("prove", {"self", "target", "premises"}, 2);
    return prover_prove(self, target, premises);
}

nb::object py_prover_is_valid(io::Call& call) {
    auto [self, target, premises] = call.parse<3>("is_valid", {"self", "target", "premises"}, 2);
    return prover_is_valid(self, target, premises);
}

nb::object py_prover_countermodel(io::Call& call) {
    auto [self, target, premises] = call.parse<3>("countermodel", {"self", "target", "premises"}, 2);
    return prover_countermodel(self, target, premises);
}

nb::object py_prover_extract_countermodel(io::Call& call) {
    // As with `_check_clash`, the receiver is parsed for signature fidelity but dropped; only the
    // branch state at index 1 is forwarded.
    auto parsed = call.parse<2>("_extract_countermodel", {"self", "state"}, 2);
    return prover_extract_countermodel(parsed[1]);
}

nb::object py_prove_tableau(io::Call& call) {
    // Only `formula` is required; `premises`, `max_depth` and `max_worlds` may each be missing and
    // then arrive as null.
    auto [formula, premises, max_depth, max_worlds] = call.parse<4>("prove_tableau", {"formula", "premises", "max_depth", "max_worlds"}, 1);
    return prove_tableau(formula, premises, max_depth, max_worlds);
}

// ------------------------------------------------------------- classes --

void finish_class(nb::module_& m, const char* name, nb::handle cls) {
    // Gives each class this module's `__name__` as its `__module__`, so the classes created
    // through `Enum`, `dataclasses` and `type` name this module in their reprs and qualified
    // names, and then binds the class under `name` in the module.
    nb::object module_name = io::attr(m, nb::str("__name__").ptr());
    io::check(PyObject_SetAttrString(cls.ptr(), "__module__", module_name.ptr()));
    io::check(PyObject_SetAttrString(m.ptr(), name, cls.ptr()));
}

// ---------------------------------------------------------------- Sign --

void define_sign(nb::module_& m) {
    // `Enum` is read from the module's own attributes, so this only works after `init_module` has
    // imported it from `enum`; `define_sign` must therefore run after the `import_from` calls.
    nb::object enum_class = io::attr(m, nb::str("Enum").ptr());
    nb::object members = nb::make_tuple(nb::make_tuple("TRUE", "T"), nb::make_tuple("FALSE", "F"));
    nb::object module_name = io::attr(m, nb::str("__name__").ptr());
    // Uses the functional Enum API with two members, TRUE with value "T" and FALSE with value "F",
    // and `str` as the mixed-in type, so each member is also a string, for example `Sign.TRUE ==
    // "T"`.
    nb::object sign = enum_class(nb::str("Sign"), members, nb::arg("module") = module_name,
                                 nb::arg("qualname") = "Sign",
                                 nb::arg("type") = nb::borrow(reinterpret_cast<PyObject*>(&PyUnicode_Type)));
    // The C++ `__str__` is installed after the enum exists and replaces the `__str__` the enum
    // machinery supplied.
    nb::object str_method = io::make_method("__str__", docs::sign_str,
                                            io::wrap<py_sign_str>, module_name, "Sign.__str__");
    io::check(PyObject_SetAttrString(sign.ptr(), "__str__", str_method.ptr()));
    io::check(PyObject_SetAttrString(sign.ptr(), "__doc__", nb::str(docs::sign_class).ptr()));
    finish_class(m, "Sign", sign);
}

// ------------------------------------------------------- SignedFormula --

void define_signed_formula(nb::module_& m) {
    io::ClassBody body(m, "SignedFormula", docs::signed_formula_class);
    body.method("to_string", docs::signed_formula_to_string, io::wrap<py_signed_formula_to_string>);
    body.method("__str__", docs::signed_formula_str, io::wrap<py_signed_formula_str>);
    // A frozen dataclass, so instances reject attribute assignment after `__init__`. The
    // annotations are plain strings, so names such as `Formula` and `World` are not looked up
    // here.
    nb::object cls = io::make_dataclass(body,
                                        {{"sign", nb::str("Sign")},
                                         {"formula", nb::str("Formula")},
                                         {"world", nb::str("World")}},
                                        {.frozen = true});
    // The class and its generated `__init__` are kept in module state so that the implementation
    // can build signed formulas without looking the class up again.
    state().signed_formula_class = cls;
    state().signed_formula_init = io::attr(cls, names.__init__);
    finish_class(m, "SignedFormula", cls);
}

// --------------------------------------------------------- TableauNode --

void define_node(nb::module_& m) {
    io::ClassBody body(m, "TableauNode", docs::node_class);
    body.method("is_leaf", docs::node_is_leaf, io::wrap<py_node_is_leaf>);
    body.method("to_dict", docs::node_to_dict, io::wrap<py_node_to_dict>);
    body.method("to_string", docs::node_to_string, io::wrap<py_node_to_string>);
    body.method("__str__", docs::node_str, io::wrap<py_node_str>);
    nb::object none = nb::none();
    nb::object list_type = nb::borrow(reinterpret_cast<PyObject*>(&PyList_Type));
    // Each entry is name, annotation, then an optional default and an optional default factory.
    // `id` comes first and has no default because dataclasses reject a required field after a
    // defaulted one.
    nb::object cls = io::make_dataclass(
        body,
        {{"id", nb::str("int")},
         {"signed_formula", nb::str("Optional[SignedFormula]"), none},
         {"rule", nb::str("str"), nb::str("")},
         {"world", nb::str("Optional[World]"), none},
         {"children", nb::str("List[TableauNode]"), {}, list_type},
         {"is_closed", nb::str("bool"), nb::bool_(false)},
         {"clash_details", nb::str("Optional[str]"), none}},
        {});
    state().node_class = cls;
    state().node_init = io::attr(cls, names.__init__);
    // Both methods are fetched through a lookup on the type rather than on an instance, so state
    // holds the class's own function objects as they stood at definition time.
    state().own_node_to_dict = io::borrow(io::type_lookup(cls, names.to_dict));
    state().own_node_to_string = io::borrow(io::type_lookup(cls, names.to_string));
    finish_class(m, "TableauNode", cls);
}

// ---------------------------------------------------- TableauProofTree --

void define_tree(nb::module_& m) {
    io::ClassBody body(m, "TableauProofTree", docs::tree_class);
    body.method("__init__", docs::tree_init, io::wrap<py_tree_init>);
    body.method("is_closed", docs::tree_is_closed, io::wrap<py_tree_is_closed>);
    body.method("get_depth", docs::tree_get_depth, io::wrap<py_tree_get_depth>);
    body.method("get_size", docs::tree_get_size, io::wrap<py_tree_get_size>);
    body.method("to_dict", docs::tree_to_dict, io::wrap<py_tree_to_dict>);
    body.method("to_string", docs::tree_to_string, io::wrap<py_tree_to_string>);
    body.method("to_latex", docs::tree_to_latex, io::wrap<py_tree_to_latex>);
    body.method("__str__", docs::tree_str, io::wrap<py_tree_str>);
    // Built as a plain class rather than a dataclass because it defines its own `__init__`, which
    // takes `root`.
    finish_class(m, "TableauProofTree", io::make_class(body));
}

// -------------------------------------------------- TableauProofResult --

void define_result(nb::module_& m) {
    io::ClassBody body(m, "TableauProofResult", docs::result_class);
    body.method("to_dict", docs::result_to_dict, io::wrap<py_result_to_dict>);
    body.method("to_string", docs::result_to_string, io::wrap<py_result_to_string>);
    body.method("__str__", docs::result_str, io::wrap<py_result_str>);
    nb::object none = nb::none();
    // `premises` defaults to an empty tuple, an immutable default that all instances can share,
    // while `countermodel` and `target` default to None.
    nb::object cls = io::make_dataclass(body,
                                        {{"is_valid", nb::str("bool")},
                                         {"tree", nb::str("TableauProofTree")},
                                         {"countermodel", nb::str("Optional[KripkeModel]"), none},
                                         {"target", nb::str("Optional[Formula]"), none},
                                         {"premises", nb::str("Tuple[Formula, ...]"), nb::tuple()}},
                                        {});
    finish_class(m, "TableauProofResult", cls);
}

// -------------------------------------------------------- _BranchState --

void define_branch_state(nb::module_& m) {
    io::ClassBody body(m, "_BranchState", docs::branch_state_class);
    body.method("copy", docs::branch_state_copy, io::wrap<py_branch_copy>);
    body.method("add_world", docs::branch_state_add_world, io::wrap<py_branch_add_world>);
    body.method("add_relation", docs::branch_state_add_relation, io::wrap<py_branch_add_relation>);
    body.method("add_t_formula", docs::branch_state_add_t_formula,
                io::wrap<py_branch_add_t_formula>);
    body.method("add_f_formula", docs::branch_state_add_f_formula,
                io::wrap<py_branch_add_f_formula>);
    nb::object list_type = nb::borrow(reinterpret_cast<PyObject*>(&PyList_Type));
    nb::object dict_type = nb::borrow(reinterpret_cast<PyObject*>(&PyDict_Type));
    nb::object set_type = nb::borrow(reinterpret_cast<PyObject*>(&PySet_Type));
    // Every field has a factory (`list`, `dict` or `set`), so each new branch state starts with
    // its own empty containers and mutating one branch never touches another.
    nb::object cls = io::make_dataclass(
        body,
        {{"worlds", nb::str("List[World]"), {}, list_type},
         {"relations", nb::str("Dict[World, Set[World]]"), {}, dict_type},
         {"t_formulas", nb::str("Dict[World, Set[Formula]]"), {}, dict_type},
         {"f_formulas", nb::str("Dict[World, Set[Formula]]"), {}, dict_type},
         {"applied_rules", nb::str("Set[Tuple]"), {}, set_type}},
        {});
    state().branch_state_class = cls;
    finish_class(m, "_BranchState", cls);
}

// ------------------------------------------------------- TableauProver --

void define_prover(nb::module_& m) {
    io::ClassBody body(m, "TableauProver", docs::prover_class);
    body.method("__init__", docs::prover_init, io::wrap<py_prover_init>);
    body.method("_next_node_id", docs::prover_next_node_id, io::wrap<py_prover_next_node_id>);
    body.method("_check_clash", docs::prover_check_clash, io::wrap<py_prover_check_clash>);
    body.method("_expand_branch", docs::prover_expand_branch, io::wrap<py_prover_expand_branch>);
    body.method("prove", docs::prover_prove, io::wrap<py_prover_prove>);
    body.method("is_valid", docs::prover_is_valid, io::wrap<py_prover_is_valid>);
    body.method("countermodel", docs::prover_countermodel, io::wrap<py_prover_countermodel>);
    body.method("_extract_countermodel", docs::prover_extract_countermodel,
                io::wrap<py_prover_extract_countermodel>);
    nb::object cls = io::make_class(body);
    auto own = [&](const char* name) {
        // Reads the class `__dict__` rather than using attribute access, so what comes back is the
        // raw function stored in the class namespace, not a bound method or an inherited
        // attribute.
        nb::object method = io::steal(PyObject_GetAttrString(cls.ptr(), "__dict__"));
        return io::steal(PyObject_GetItem(method.ptr(), nb::str(name).ptr()));
    };
    // The four private methods are remembered as functions of this exact class, one each for node
    // ids, clash checks, branch expansion and countermodel extraction.
    state().own_next_node_id = own("_next_node_id");
    state().own_check_clash = own("_check_clash");
    state().own_expand_branch = own("_expand_branch");
    state().own_extract_countermodel = own("_extract_countermodel");
    finish_class(m, "TableauProver", cls);
}

// Runs in a fixed order: stack bounds, state and name tables, keyword tuples, outside imports,
// classes, then `prove_tableau` and `__all__`. The later steps read what the earlier ones stored.
void init_module(nb::module_& m) {
    // Reading this thread's stack bounds is slow (the C library parses the
    // process's memory map); do it once here rather than in the first proof.
    (void)io::stack_has_room();
    // The module and its dictionary are stored before anything else, because the later imports and
    // class definitions read and write through them.
    state().module = m;
    state().dict = io::borrow(PyModule_GetDict(m.ptr()));
    names.init();
    global_names.init();
    // Keyword-name lists are built once at import and reused by every call. `node`, `result` and
    // `branch_state` use the same names, in the same order, as the fields declared in
    // `define_node`, `define_result` and `define_branch_state`, so a change to either side must be
    // made in both.
    state().kw.node = io::kwnames({"id", "signed_formula", "rule", "world"});
    state().kw.world = io::kwnames({"id", "name"});
    state().kw.implies = io::kwnames({"left", "right"});
    state().kw.expand = io::kwnames({"state", "node", "depth"});
    state().kw.prove = io::kwnames({"target", "premises"});
    state().kw.render = io::kwnames({"prefix", "is_last"});
    state().kw.notation = io::kwnames({"notation"});
    state().kw.tree = io::kwnames({"root"});
    state().kw.result = io::kwnames({"is_valid", "tree", "countermodel", "target", "premises"});
    state().kw.bounds = io::kwnames({"max_depth", "max_worlds"});
    state().kw.branch_state =
        io::kwnames({"worlds", "relations", "t_formulas", "f_formulas", "applied_rules"});

    // Each name is bound as an attribute of this module; the `define_*` functions and the
    // `global(...)` lookups below read them from there.
    io::import_from(m, "dataclasses", {"dataclass", "field"});
    io::import_from(m, "enum", {"Enum"});
    io::import_from(m, "typing", {"List", "Tuple", "Optional", "Dict", "Any", "Set"});
    io::import_from(m, "veltrin.core.ast",
                    {"Formula", "PredicateApp", "Not", "And", "Or", "Implies", "Iff"});
    io::import_from(m, "veltrin.core.parser", {"to_string"});
    io::import_from(m, "veltrin.constructive.common",
                    {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic"});
    io::import_from(m, "veltrin.constructive.kripke", {"World", "KripkeModel"});
    // `KripkeModel` is handed to `CountermodelWriter` as soon as it has been imported, before any
    // class is defined here.
    CountermodelWriter::remember_own_class(global(global_names.KripkeModel));
    // The six imported formula classes are stored in this fixed order; anything that indexes
    // `own_formula_classes` depends on that order.
    for (const char* name : {"PredicateApp", "Not", "And", "Or", "Implies", "Iff"})
        state().own_formula_classes.push_back(io::attr(m, nb::str(name).ptr()));
    // `_is_falsum` and `_is_verum` as they were imported are kept in state alongside the other
    // imported names.
    state().imported_is_falsum = global(global_names.is_falsum);
    state().imported_is_verum = global(global_names.is_verum);

    // `define_sign` must follow the imports because it reads `Enum` from the module; the other
    // classes come after it and store their classes and methods in state as they are defined.
    define_sign(m);
    define_signed_formula(m);
    define_node(m);
    define_tree(m);
    define_result(m);
    define_branch_state(m);
    define_prover(m);
    io::add_function(m, "prove_tableau", docs::prove_tableau, io::wrap<py_prove_tableau>);

    // `__all__` lists the re-exported `FALSUM`, `VERUM`, `World` and `KripkeModel` together with
    // the public classes, but omits `_BranchState`.
    nb::list all;
    for (const char* name : {"FALSUM", "VERUM", "Sign", "World", "SignedFormula", "KripkeModel",
                             "TableauNode", "TableauProofTree", "TableauProofResult", "TableauProver",
                             "prove_tableau"})
        all.append(nb::str(name));
    m.attr("__all__") = all;
}

}  // namespace

}  // namespace veltrin::tableau

// The module entry point; all of the import-time work is delegated to `init_module`.
VELTRIN_MODULE(tableau, m) { veltrin::tableau::init_module(m); }
