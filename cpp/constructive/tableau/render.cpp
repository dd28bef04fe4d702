// Text and dictionary forms of signs, signed formulas, nodes and trees.
//
// A signed formula prints as sign(formula, world), writing falsum and verum
// itself. Nodes render their own line and ask each child, through the child's
// own method, for the child's text or dictionary, so subclasses take part.
// Tree measures and the forest markup walk the nodes natively. Every
// traversal holds a recursion guard per level: a tree deeper than the
// interpreter's recursion limit (or the C stack) allows ends in
// RecursionError, never in a crash. Results are assembled in local values and
// handed back only when complete.
#include <algorithm>

#include "tableau.hpp"

namespace veltrin::tableau {

namespace {

bool is_empty_sequence(nb::handle seq) {
    Py_ssize_t length = PyObject_Length(seq.ptr());
    if (length < 0) throw nb::python_error();
    return length == 0;
}

nb::object children_list(nb::handle node) {
    return io::steal(PySequence_List(io::attr(node, names.children).ptr()));
}

nb::object new_list() { return io::steal(PyList_New(0)); }

void list_push(nb::handle list, nb::handle item) { io::check(PyList_Append(list.ptr(), item.ptr())); }

nb::object dict_of(std::initializer_list<std::pair<const char*, nb::handle>> entries) {
    nb::object out = io::steal(PyDict_New());
    for (auto& [key, value] : entries) io::check(PyDict_SetItemString(out.ptr(), key, value.ptr()));
    return out;
}

}  // namespace

nb::object sign_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return io::attr(self, names.value);
}

nb::object signed_formula_to_string(io::Call& call) {
    auto [self, notation_raw] = call.parse<2>("to_string", {"self", "notation"}, 1);
    nb::object notation = notation_raw ? nb::borrow(notation_raw) : text("infix");
    nb::object formula = io::attr(self, names.formula);
    nb::object latex = text("latex");
    auto is_latex = [&] {
        return io::check(PyObject_RichCompareBool(notation.ptr(), latex.ptr(), Py_EQ)) == 1;
    };
    nb::object formula_text;
    if (io::truthy(tableau::call(global(global_names.is_falsum), {formula}))) {
        formula_text = text(is_latex() ? "\\bot" : "_bot");
    } else if (io::truthy(tableau::call(global(global_names.is_verum), {formula}))) {
        formula_text = text(is_latex() ? "\\top" : "_top");
    } else {
        formula_text = call_kw(global(global_names.printer), {formula, notation},
                               module_state.kw_notation);
    }
    nb::object sign_value = io::attr(io::attr(self, names.sign), names.value);
    nb::object world_name = io::attr(io::attr(self, names.world), names.name);
    return concat({formatted(sign_value), text("("), formatted(formula_text), text(", "),
                   formatted(world_name), text(")")});
}

nb::object signed_formula_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    nb::object infix = text("infix");
    return call_method_kw(self, names.to_string, {infix}, module_state.kw_notation);
}

nb::object node_is_leaf(io::Call& call) {
    auto [self] = call.parse<1>("is_leaf", {"self"}, 1);
    return nb::bool_(is_empty_sequence(io::attr(self, names.children)));
}

nb::object node_to_dict(io::Call& call) {
    auto [self] = call.parse<1>("to_dict", {"self"}, 1);
    io::RecursionGuard guard;
    nb::handle node(self);
    nb::object id = io::attr(node, names.id);
    nb::object signed_formula = io::attr(node, names.signed_formula);
    nb::object sf_text = io::truthy(signed_formula) ? call_method(signed_formula, names.to_string, {})
                                                    : nb::none();
    nb::object rule = io::attr(node, names.rule);
    nb::object world = io::attr(node, names.world);
    nb::object world_name = io::truthy(world) ? io::attr(world, names.name) : nb::none();
    nb::object closed = io::attr(node, names.is_closed);
    nb::object clash = io::attr(node, names.clash_details);
    nb::object children = new_list();
    nb::object iterator = io::steal(PyObject_GetIter(io::attr(node, names.children).ptr()));
    while (PyObject* raw_child = PyIter_Next(iterator.ptr())) {
        nb::object child = nb::steal(raw_child);
        list_push(children, call_method(child, names.to_dict, {}));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return dict_of({{"id", id},
                    {"signed_formula", sf_text},
                    {"rule", rule},
                    {"world", world_name},
                    {"is_closed", closed},
                    {"clash_details", clash},
                    {"children", children}});
}

nb::object node_to_string(io::Call& call) {
    auto [self, prefix_raw, is_last_raw] =
        call.parse<3>("to_string", {"self", "prefix", "is_last"}, 1);
    io::RecursionGuard guard;
    nb::handle node(self);
    nb::object prefix = prefix_raw ? nb::borrow(prefix_raw) : text("");
    bool is_last = is_last_raw ? io::truthy(is_last_raw) : true;

    nb::object connector = text(is_last ? "+-- " : "|-- ");
    nb::object status = text(io::truthy(io::attr(node, names.is_closed)) ? "[CLOSED]" : "[OPEN]");
    nb::object signed_formula = io::attr(node, names.signed_formula);
    nb::object sf_str = io::truthy(signed_formula)
                            ? concat({text(" : "), formatted(call_method(signed_formula, names.to_string, {}))})
                            : text("");
    nb::object clash = io::attr(node, names.clash_details);
    nb::object clash_str = io::truthy(clash) ? concat({text(" ("), formatted(clash), text(")")}) : text("");
    nb::object rule = io::attr(node, names.rule);

    nb::object lines = new_list();
    list_push(lines, concat({formatted(prefix), connector, formatted(rule), sf_str, text(" "), status,
                             clash_str}));
    nb::object child_prefix =
        io::steal(PyNumber_Add(prefix.ptr(), text(is_last ? "    " : "|   ").ptr()));
    nb::object children = children_list(node);
    Py_ssize_t count = PyList_GET_SIZE(children.ptr());
    for (Py_ssize_t i = 0; i < count; ++i) {
        nb::handle child(PyList_GET_ITEM(children.ptr(), i));
        nb::object last = nb::bool_(i == count - 1);
        list_push(lines, call_method_kw(child, names.to_string, {child_prefix, last},
                                        module_state.kw_render));
    }
    return join_lines(lines);
}

nb::object node_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return call_method(self, names.to_string, {});
}

nb::object tree_init(io::Call& call) {
    auto [self, root] = call.parse<2>("__init__", {"self", "root"}, 2);
    set_attr(self, names.root, root);
    return nb::none();
}

nb::object tree_is_closed(io::Call& call) {
    auto [self] = call.parse<1>("is_closed", {"self"}, 1);
    return io::attr(io::attr(self, names.root), names.is_closed);
}

namespace {

long long depth_of(nb::handle node) {
    io::RecursionGuard guard;
    nb::object children = io::attr(node, names.children);
    if (!io::truthy(children)) return 1;
    long long deepest = 0;
    nb::object iterator = io::steal(PyObject_GetIter(children.ptr()));
    while (PyObject* raw_child = PyIter_Next(iterator.ptr())) {
        nb::object child = nb::steal(raw_child);
        deepest = std::max(deepest, depth_of(child));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return 1 + deepest;
}

long long size_of(nb::handle node) {
    io::RecursionGuard guard;
    long long total = 1;
    nb::object iterator = io::steal(PyObject_GetIter(io::attr(node, names.children).ptr()));
    while (PyObject* raw_child = PyIter_Next(iterator.ptr())) {
        nb::object child = nb::steal(raw_child);
        total += size_of(child);
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return total;
}

void latex_lines(nb::handle node, const std::string& indent, nb::handle lines) {
    io::RecursionGuard guard;
    nb::object signed_formula = io::attr(node, names.signed_formula);
    nb::object sf_label = text("");
    if (io::truthy(signed_formula)) {
        nb::object latex = text("latex");
        sf_label = call_method_kw(signed_formula, names.to_string, {latex}, module_state.kw_notation);
    }
    nb::object rule = io::attr(node, names.rule);
    nb::object rule_label = io::truthy(rule) ? concat({text("["), formatted(rule), text("]")}) : text("");
    nb::object children = children_list(node);
    bool leaf = PyList_GET_SIZE(children.ptr()) == 0;
    bool closed = io::truthy(io::attr(node, names.is_closed));
    nb::object status = text(closed && leaf ? " \\times" : "");
    nb::object label = concat({formatted(sf_label), text(" \\; "), rule_label, status});
    label = call_method(label, names.strip, {});
    nb::object indent_text = text(indent.c_str());
    list_push(lines, concat({indent_text, text("["), label}));
    std::string child_indent = indent + "  ";
    for (nb::handle child : nb::borrow<nb::list>(children)) latex_lines(child, child_indent, lines);
    list_push(lines, concat({indent_text, text("]")}));
}

}  // namespace

nb::object tree_get_depth(io::Call& call) {
    auto [self] = call.parse<1>("get_depth", {"self"}, 1);
    return io::steal(PyLong_FromLongLong(depth_of(io::attr(self, names.root))));
}

nb::object tree_get_size(io::Call& call) {
    auto [self] = call.parse<1>("get_size", {"self"}, 1);
    return io::steal(PyLong_FromLongLong(size_of(io::attr(self, names.root))));
}

nb::object tree_to_dict(io::Call& call) {
    auto [self] = call.parse<1>("to_dict", {"self"}, 1);
    nb::handle tree(self);
    nb::object closed = call_method(tree, names.is_closed, {});
    nb::object depth = call_method(tree, names.get_depth, {});
    nb::object size = call_method(tree, names.get_size, {});
    nb::object root_dict = call_method(io::attr(tree, names.root), names.to_dict, {});
    return dict_of({{"is_closed", closed}, {"depth", depth}, {"size", size}, {"tree", root_dict}});
}

nb::object tree_to_string(io::Call& call) {
    auto [self] = call.parse<1>("to_string", {"self"}, 1);
    nb::object prefix = text("");
    return call_method_kw(io::attr(self, names.root), names.to_string, {prefix, nb::bool_(true)},
                          module_state.kw_render);
}

nb::object tree_to_latex(io::Call& call) {
    auto [self] = call.parse<1>("to_latex", {"self"}, 1);
    nb::object lines = new_list();
    list_push(lines, text("\\begin{forest}"));
    list_push(lines, text("  for tree={math content, parent anchor=south, child anchor=north}"));
    latex_lines(io::attr(self, names.root), "  ", lines);
    list_push(lines, text("\\end{forest}"));
    return join_lines(lines);
}

nb::object tree_str(io::Call& call) {
    auto [self] = call.parse<1>("__str__", {"self"}, 1);
    return call_method(self, names.to_string, {});
}

}  // namespace veltrin::tableau
