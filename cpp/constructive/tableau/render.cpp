// Text and dictionary forms of signs, signed formulas, nodes and trees.
//
// A signed formula prints as sign(formula, world), writing falsum and verum
// itself. Nodes render their own line and ask each child for the child's text
// or dictionary through the child's own method, so subclasses take part; a
// child whose method is the node's own is handled in the same walk, so no
// walk goes through the interpreter once per level. The measures and the
// dictionaries keep their pending nodes on an explicit stack and take trees
// of any depth. The ASCII and forest texts grow with the square of the depth;
// their walks recurse natively, one level per tree level, bounded by the C
// stack alone (RecursionError near its end, long before such a text would
// exhaust memory), and write the text once, at its final size
// (text_lines.hpp). Every walk holds a snapshot of each children list it
// visits, answers Ctrl-C while it runs, and assembles its result in local
// values, handed back only when complete.
#include <algorithm>
#include <optional>
#include <vector>

#include "tableau.hpp"
#include "text_lines.hpp"

namespace veltrin::tableau {

namespace {

bool is_empty_sequence(nb::handle seq) {
    Py_ssize_t length = PyObject_Length(seq.ptr());
    if (length < 0) throw nb::python_error();
    return length == 0;
}

// The node's children as a tuple taken now: the walk holds it, so a callback
// that changes the node's list cannot pull an item from under it.
nb::object children_snapshot(nb::handle node) {
    return io::steal(PySequence_Tuple(io::attr(node, names.children).ptr()));
}

// Whether `method`, read from `self`, is the bound form of the class's own
// method `own` (a method stored in the class), so that calling it would run
// that implementation on `self`.
bool bound_to_own(nb::handle method, nb::handle self, nb::handle own) {
    return PyMethod_Check(method.ptr()) && PyMethod_GET_SELF(method.ptr()) == self.ptr() &&
           PyInstanceMethod_Check(own.ptr()) &&
           PyMethod_GET_FUNCTION(method.ptr()) == PyInstanceMethod_GET_FUNCTION(own.ptr());
}

nb::object new_list() { return io::steal(PyList_New(0)); }

nb::object dict_of(std::initializer_list<std::pair<const char*, nb::handle>> entries) {
    nb::object out = io::steal(PyDict_New());
    for (auto& [key, value] : entries) io::check(PyDict_SetItemString(out.ptr(), key, value.ptr()));
    return out;
}

}  // namespace

nb::object sign_str(nb::handle self) {
    return io::attr(self, names.value);
}

nb::object signed_formula_to_string(nb::handle self, nb::handle notation_raw) {
    nb::object notation = notation_raw ? nb::borrow(notation_raw) : io::text("infix");
    nb::object formula = io::attr(self, names.formula);
    nb::object latex = io::text("latex");
    auto is_latex = [&] {
        return io::check(PyObject_RichCompareBool(notation.ptr(), latex.ptr(), Py_EQ)) == 1;
    };
    nb::object formula_text;
    if (io::truthy(io::call(global(global_names.is_falsum), {formula}))) {
        formula_text = io::text(is_latex() ? "\\bot" : "_bot");
    } else if (io::truthy(io::call(global(global_names.is_verum), {formula}))) {
        formula_text = io::text(is_latex() ? "\\top" : "_top");
    } else {
        formula_text = call_kw(global(global_names.printer), {formula, notation},
                               state().kw.notation.ptr());
    }
    nb::object sign_value = io::attr(io::attr(self, names.sign), names.value);
    nb::object world_name = io::attr(io::attr(self, names.world), names.name);
    return io::concat({formatted(sign_value), io::text("("), formatted(formula_text), io::text(", "),
                   formatted(world_name), io::text(")")});
}

nb::object signed_formula_str(nb::handle self) {
    nb::object infix = io::text("infix");
    return call_method_kw(self, names.to_string, {infix}, state().kw.notation.ptr());
}

nb::object node_is_leaf(nb::handle self) {
    return nb::bool_(is_empty_sequence(io::attr(self, names.children)));
}

namespace {

// The fields of a node as its dictionary shows them, read in key order.
struct DictFrame {
    nb::object id, sf_text, rule, world_name, closed, clash;
    nb::object children;  // snapshot tuple
    Py_ssize_t next = 0;
    nb::object child_dicts;
};

DictFrame open_dict_frame(nb::handle node) {
    DictFrame frame;
    frame.id = io::attr(node, names.id);
    nb::object signed_formula = io::attr(node, names.signed_formula);
    frame.sf_text = io::truthy(signed_formula) ? call_method(signed_formula, names.to_string, {}) : nb::none();
    frame.rule = io::attr(node, names.rule);
    nb::object world = io::attr(node, names.world);
    frame.world_name = io::truthy(world) ? io::attr(world, names.name) : nb::none();
    frame.closed = io::attr(node, names.is_closed);
    frame.clash = io::attr(node, names.clash_details);
    frame.children = children_snapshot(node);
    frame.child_dicts = new_list();
    return frame;
}

nb::object close_dict_frame(const DictFrame& frame) {
    return dict_of({{"id", frame.id},
                    {"signed_formula", frame.sf_text},
                    {"rule", frame.rule},
                    {"world", frame.world_name},
                    {"is_closed", frame.closed},
                    {"clash_details", frame.clash},
                    {"children", frame.child_dicts}});
}

// The dictionary of a node and its subtree. Children whose `to_dict` is the
// node's own are walked here, with an explicit stack; any other child is
// asked through its own method.
nb::object node_dict(nb::handle root) {
    io::InterruptPoll poll(256);
    std::vector<DictFrame> stack;
    stack.push_back(open_dict_frame(root));
    while (true) {
        poll.tick();
        DictFrame& top = stack.back();
        if (top.next < PyTuple_GET_SIZE(top.children.ptr())) {
            nb::handle child(PyTuple_GET_ITEM(top.children.ptr(), top.next++));
            nb::object method = io::attr(child, names.to_dict);
            if (bound_to_own(method, child, state().own_node_to_dict)) {
                stack.push_back(open_dict_frame(child));
            } else {
                io::append(top.child_dicts, call(method, {}));
            }
            continue;
        }
        nb::object done = close_dict_frame(top);
        stack.pop_back();
        if (stack.empty()) return done;
        io::append(stack.back().child_dicts, done);
    }
}

// One node of the ASCII rendering, from its line until its children are done.
//
// A node's prefix is plain text in the usual case: then its line's lead is
// that text, and each child's lead repeats it and adds "    " or "|   ". A
// prefix of another type (possible only for the node the caller starts
// from, or below it when adding to it does not give plain text) is kept as an
// object and treated as the node's own method treats it: formatted into the
// line, added to for the children.
struct AsciiFrame {
    std::size_t line;
    bool is_last;
    bool plain_prefix;
    nb::object child_prefix;  // set for a prefix of another type, or once a child needs it as text
    nb::object children;      // snapshot tuple
    Py_ssize_t bad_item = -1;   // first child text that is not a str (position in the node's lines)
    nb::object bad_type;
};

// How a child whose `to_string` is the node's own continues the rendering.
struct OwnChild {
    TextLines::Lead lead;
    nb::object prefix;  // unset when the lead is plain
};

struct AsciiWalk {
    TextLines out;
    io::InterruptPoll poll{256};
};

const char* child_piece(bool is_last) { return is_last ? "    " : "|   "; }

// Adds the node's line. `prefix` is unset when the node's lead is `lead` and
// plain; else it is the node's prefix object, and `lead` is ignored.
[[gnu::noinline]] AsciiFrame open_ascii_frame(nb::handle node, TextLines::Lead lead, nb::handle prefix,
                                              bool is_last, TextLines& out) {
    nb::object connector = io::text(is_last ? "+-- " : "|-- ");
    nb::object status = io::text(io::truthy(io::attr(node, names.is_closed)) ? "[CLOSED]" : "[OPEN]");
    nb::object signed_formula = io::attr(node, names.signed_formula);
    nb::object sf_str = io::truthy(signed_formula)
                            ? io::concat({io::text(" : "), formatted(call_method(signed_formula, names.to_string, {}))})
                            : io::text("");
    nb::object clash = io::attr(node, names.clash_details);
    nb::object clash_str = io::truthy(clash) ? io::concat({io::text(" ("), formatted(clash), io::text(")")}) : io::text("");
    nb::object rule = io::attr(node, names.rule);
    bool plain = !prefix.is_valid();
    if (!plain) lead = {TextLines::kNoLine, formatted(prefix), ""};
    nb::object content = io::concat({connector, formatted(rule), sf_str, io::text(" "), status, clash_str});

    AsciiFrame frame;
    frame.line = out.add(std::move(lead), std::move(content));
    frame.is_last = is_last;
    frame.plain_prefix = plain;
    if (!plain) frame.child_prefix = io::steal(PyNumber_Add(prefix.ptr(), io::text(child_piece(is_last)).ptr()));
    frame.children = children_snapshot(node);
    return frame;
}

// The prefix a child of the frame's node is given, as an object.
nb::handle child_prefix_object(AsciiFrame& frame, const TextLines& out) {
    if (!frame.child_prefix.is_valid())
        frame.child_prefix = io::concat({out.lead_text(frame.line), io::text(child_piece(frame.is_last))});
    return frame.child_prefix;
}

// A child at position i: one whose `to_string` is the node's own is handed
// back, to be rendered in the same walk; any other is asked through its own
// method, by keyword, and its text added.
[[gnu::noinline]] std::optional<OwnChild> ascii_child(AsciiFrame& frame, nb::handle child, Py_ssize_t i,
                                                      bool last, TextLines& out) {
    nb::object method = io::attr(child, names.to_string);
    if (bound_to_own(method, child, state().own_node_to_string)) {
        if (frame.plain_prefix) return OwnChild{{frame.line, nb::object(), child_piece(frame.is_last)}, {}};
        if (PyUnicode_CheckExact(frame.child_prefix.ptr()))
            return OwnChild{{TextLines::kNoLine, frame.child_prefix, ""}, {}};
        return OwnChild{{}, frame.child_prefix};
    }
    nb::handle child_prefix = child_prefix_object(frame, out);
    nb::object child_text = call_kw(method, {child_prefix, nb::bool_(last)}, state().kw.render.ptr());
    if (PyUnicode_Check(child_text.ptr())) {
        out.add({}, std::move(child_text));
    } else if (frame.bad_item < 0) {
        frame.bad_item = i + 1;
        frame.bad_type = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(child_text.ptr())));
    }
    return std::nullopt;
}

// The node's text is its lines joined by line feeds; a child text that is
// not a str fails that join.
void check_ascii_frame(const AsciiFrame& frame) {
    if (frame.bad_item < 0) return;
    PyErr_Format(PyExc_TypeError, "sequence item %zd: expected str instance, %.80s found", frame.bad_item,
                 reinterpret_cast<PyTypeObject*>(frame.bad_type.ptr())->tp_name);
    throw nb::python_error();
}

// Adds the lines of a node and its subtree, one native level per tree level:
// the depth is bounded by the C stack alone (RecursionError near its end).
void ascii_subtree(AsciiWalk& walk, nb::handle node, TextLines::Lead lead, nb::handle prefix, bool is_last) {
    io::StackGuard guard;
    walk.poll.tick();
    AsciiFrame frame = open_ascii_frame(node, std::move(lead), prefix, is_last, walk.out);
    Py_ssize_t count = PyTuple_GET_SIZE(frame.children.ptr());
    for (Py_ssize_t i = 0; i < count; ++i) {
        nb::handle child(PyTuple_GET_ITEM(frame.children.ptr(), i));
        bool last = i == count - 1;
        if (std::optional<OwnChild> own = ascii_child(frame, child, i, last, walk.out))
            ascii_subtree(walk, child, std::move(own->lead), own->prefix, last);
    }
    check_ascii_frame(frame);
}

// The ASCII text of a node and its subtree, as the node's `to_string` with
// the given prefix and last-child flag gives it.
nb::object node_ascii(nb::handle root, nb::handle prefix, bool is_last) {
    AsciiWalk walk;
    if (PyUnicode_CheckExact(prefix.ptr())) {
        ascii_subtree(walk, root, {TextLines::kNoLine, nb::borrow(prefix), ""}, nb::handle(), is_last);
    } else {
        ascii_subtree(walk, root, {}, prefix, is_last);
    }
    return walk.out.join();
}

}  // namespace

nb::object node_to_dict(nb::handle self) {
    return node_dict(self);
}

nb::object node_to_string(nb::handle self, nb::handle prefix_raw, nb::handle is_last_raw) {
    nb::object prefix = prefix_raw ? nb::borrow(prefix_raw) : io::text("");
    bool is_last = is_last_raw ? io::truthy(is_last_raw) : true;
    return node_ascii(self, prefix, is_last);
}

nb::object node_str(nb::handle self) {
    return call_method(self, names.to_string, {});
}

nb::object tree_init(nb::handle self, nb::handle root) {
    set_attr(self, names.root, root);
    return nb::none();
}

nb::object tree_is_closed(nb::handle self) {
    return io::attr(io::attr(self, names.root), names.is_closed);
}

namespace {

// get_depth: a node whose `children` is empty (false) counts 1, any other 1
// plus the deepest of its children. Walked with an explicit stack.
long long depth_of(nb::handle root) {
    struct Frame {
        nb::object children;  // snapshot tuple
        Py_ssize_t next = 0;
        long long deepest = 0;
    };
    io::InterruptPoll poll(256);
    nb::object children = io::attr(root, names.children);
    if (!io::truthy(children)) return 1;
    std::vector<Frame> stack;
    stack.push_back({io::steal(PySequence_Tuple(children.ptr()))});
    while (true) {
        poll.tick();
        Frame& top = stack.back();
        if (top.next < PyTuple_GET_SIZE(top.children.ptr())) {
            nb::handle child(PyTuple_GET_ITEM(top.children.ptr(), top.next++));
            nb::object grandchildren = io::attr(child, names.children);
            if (io::truthy(grandchildren)) {
                stack.push_back({io::steal(PySequence_Tuple(grandchildren.ptr()))});
            } else {
                top.deepest = std::max(top.deepest, 1LL);
            }
            continue;
        }
        long long depth = 1 + top.deepest;
        stack.pop_back();
        if (stack.empty()) return depth;
        stack.back().deepest = std::max(stack.back().deepest, depth);
    }
}

// get_size: one for each node reachable through `children`.
long long size_of(nb::handle root) {
    io::InterruptPoll poll(256);
    long long total = 1;
    std::vector<std::pair<nb::object, Py_ssize_t>> stack;  // snapshot tuples and the next position
    stack.emplace_back(children_snapshot(root), 0);
    while (!stack.empty()) {
        poll.tick();
        auto& [children, next] = stack.back();
        if (next < PyTuple_GET_SIZE(children.ptr())) {
            nb::handle child(PyTuple_GET_ITEM(children.ptr(), next++));
            ++total;
            stack.emplace_back(children_snapshot(child), 0);
            continue;
        }
        stack.pop_back();
    }
    return total;
}

struct LatexFrame {
    std::size_t open_line;
    nb::object children;  // snapshot tuple
};

// Adds the node's opening line, "[" and its label.
[[gnu::noinline]] LatexFrame open_latex_frame(nb::handle node, TextLines::Lead lead, TextLines& out) {
    nb::object signed_formula = io::attr(node, names.signed_formula);
    nb::object sf_label = io::text("");
    if (io::truthy(signed_formula)) {
        nb::object latex = io::text("latex");
        sf_label = call_method_kw(signed_formula, names.to_string, {latex}, state().kw.notation.ptr());
    }
    nb::object rule = io::attr(node, names.rule);
    nb::object rule_label = io::truthy(rule) ? io::concat({io::text("["), formatted(rule), io::text("]")}) : io::text("");
    nb::object children = children_snapshot(node);
    bool leaf = PyTuple_GET_SIZE(children.ptr()) == 0;
    bool closed = io::truthy(io::attr(node, names.is_closed));
    nb::object status = io::text(closed && leaf ? " \\times" : "");
    nb::object label = io::concat({formatted(sf_label), io::text(" \\; "), rule_label, status});
    label = call_method(label, names.strip, {});
    std::size_t line = out.add(std::move(lead), io::concat({io::text("["), label}));
    return {line, std::move(children)};
}

// The forest lines of a subtree: the node's opening line, its children two
// blanks further in, its closing line "]" at the opening line's indentation.
// One native level per tree level: the depth is bounded by the C stack alone
// (RecursionError near its end).
void latex_subtree(nb::handle node, TextLines::Lead lead, TextLines& out, io::InterruptPoll& poll) {
    io::StackGuard guard;
    poll.tick();
    LatexFrame frame = open_latex_frame(node, std::move(lead), out);
    Py_ssize_t count = PyTuple_GET_SIZE(frame.children.ptr());
    for (Py_ssize_t i = 0; i < count; ++i)
        latex_subtree(PyTuple_GET_ITEM(frame.children.ptr(), i), {frame.open_line, nb::object(), "  "}, out, poll);
    out.add({frame.open_line, nb::object(), ""}, io::text("]"));
}

}  // namespace

nb::object tree_get_depth(nb::handle self) {
    return io::steal(PyLong_FromLongLong(depth_of(io::attr(self, names.root))));
}

nb::object tree_get_size(nb::handle self) {
    return io::steal(PyLong_FromLongLong(size_of(io::attr(self, names.root))));
}

nb::object tree_to_dict(nb::handle self) {
    nb::handle tree(self);
    nb::object closed = call_method(tree, names.is_closed, {});
    nb::object depth = call_method(tree, names.get_depth, {});
    nb::object size = call_method(tree, names.get_size, {});
    nb::object root_dict = call_method(io::attr(tree, names.root), names.to_dict, {});
    return dict_of({{"is_closed", closed}, {"depth", depth}, {"size", size}, {"tree", root_dict}});
}

nb::object tree_to_string(nb::handle self) {
    nb::object prefix = io::text("");
    return call_method_kw(io::attr(self, names.root), names.to_string, {prefix, nb::bool_(true)},
                          state().kw.render.ptr());
}

nb::object tree_to_latex(nb::handle self) {
    TextLines out;
    out.add({}, io::text("\\begin{forest}"));
    out.add({}, io::text("  for tree={math content, parent anchor=south, child anchor=north}"));
    io::InterruptPoll poll(256);
    latex_subtree(io::attr(self, names.root), {TextLines::kNoLine, nb::object(), "  "}, out, poll);
    out.add({}, io::text("\\end{forest}"));
    return out.join();
}

nb::object tree_str(nb::handle self) {
    return call_method(self, names.to_string, {});
}

}  // namespace veltrin::tableau
