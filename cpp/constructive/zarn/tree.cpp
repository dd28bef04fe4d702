// Walks over a derivation: depth, size, the leaf check and two renderings.
//
// Trees may be built by hand, so every walk reads `sequent`, `rule` and
// `premises` through Python attribute access and works with any objects that
// have them. A node is a leaf when its premises are false in a truth test.
// Each walk recurses once per level and holds a recursion guard per level:
// a tree deeper than the interpreter's limit or the C stack ends in
// RecursionError. The measures and the leaf check remember their result per
// node object of our own record class (see remembered_kind), so a shared
// sub-derivation is walked once and counted once per occurrence; the
// renderings write a shared node once per occurrence.
//
// The ASCII tree writes the root bare, its premises with no indentation, a
// "|-- " connector before a premise with later siblings and "`-- " before the
// last one, whose own premises are indented by four blanks ("|   " under a
// premise with later siblings). The LaTeX form is bussproofs markup in post
// order: a leaf is an empty axiom followed by a unary inference carrying the
// rule as its right label; an inner node's inference opener is chosen by its
// number of premises (Unary, Binary, Trinary, Quaternary for four or more).
#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "zarn.hpp"

namespace veltrin::zarn {

namespace {

nb::object premises_of(nb::handle node) { return io::attr(node, names.premises); }

bool is_leaf(nb::handle premises) { return !io::truthy(premises); }

// The premises as a list or tuple, for counting and indexing.
nb::object premise_items(nb::handle premises) {
    return io::steal(PySequence_Fast(premises.ptr(), "premises must be a sequence"));
}

nb::object text_of(nb::handle value) { return io::steal(PyObject_Str(value.ptr())); }

nb::object concat(std::initializer_list<nb::handle> parts) {
    nb::object list = io::steal(PyList_New(0));
    for (nb::handle part : parts) io::check(PyList_Append(list.ptr(), part.ptr()));
    return io::steal(PyUnicode_Join(nb::str("").ptr(), list.ptr()));
}

nb::object join_lines(nb::handle lines) {
    return io::steal(PyUnicode_Join(nb::str("\n").ptr(), lines.ptr()));
}

void append(nb::handle lines, nb::handle line) { io::check(PyList_Append(lines.ptr(), line.ptr())); }

// Nodes of our own frozen record class whose premises are a tuple cannot
// change while a walk runs, so a walk may remember what it computed for such
// a node and reuse it wherever the same object occurs again: the result is
// the one the walk over every occurrence gives. Derivations from the search
// share identical sub-derivations, so this keeps measuring them linear in
// the number of distinct nodes.
bool remembered_kind(nb::handle node, nb::handle premises) {
    return Py_TYPE(node.ptr()) == reinterpret_cast<PyTypeObject*>(state.originals.node.ptr()) &&
           PyTuple_CheckExact(premises.ptr());
}

// A number of node occurrences: native while it fits in 64 bits, a Python
// integer beyond.
class Count {
public:
    explicit Count(std::uint64_t n = 0) : small_(n) {}
    void add(const Count& other) {
        std::uint64_t sum = 0;
        if (!big_.is_valid() && !other.big_.is_valid() &&
            !__builtin_add_overflow(small_, other.small_, &sum)) {
            small_ = sum;
            return;
        }
        big_ = io::steal(PyNumber_Add(object().ptr(), other.object().ptr()));
    }
    nb::object object() const {
        return big_.is_valid() ? big_ : io::steal(PyLong_FromUnsignedLongLong(small_));
    }

private:
    std::uint64_t small_;
    nb::object big_;
};

using DepthMemo = std::unordered_map<PyObject*, std::size_t>;
using SizeMemo = std::unordered_map<PyObject*, Count>;
using CheckMemo = std::unordered_set<PyObject*>;  // nodes found valid

std::size_t depth_of(nb::handle node, DepthMemo& memo) {
    io::RecursionGuard guard(" in ZarnProofTree.depth");
    nb::object premises = premises_of(node);
    if (is_leaf(premises)) return 1;
    const bool remember = remembered_kind(node, premises);
    if (remember) {
        if (auto it = memo.find(node.ptr()); it != memo.end()) return it->second;
    }
    std::size_t deepest = 0;
    nb::object iterator = io::steal(PyObject_GetIter(premises.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        nb::object premise = nb::steal(raw);
        const std::size_t d = depth_of(premise, memo);
        if (d > deepest) deepest = d;
    }
    if (PyErr_Occurred()) throw nb::python_error();
    if (remember) memo.emplace(node.ptr(), 1 + deepest);
    return 1 + deepest;
}

Count size_of(nb::handle node, SizeMemo& memo) {
    io::RecursionGuard guard(" in ZarnProofTree.size");
    nb::object premises = premises_of(node);
    const bool remember = remembered_kind(node, premises);
    if (remember) {
        if (auto it = memo.find(node.ptr()); it != memo.end()) return it->second;
    }
    Count total(1);
    nb::object iterator = io::steal(PyObject_GetIter(premises.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        nb::object premise = nb::steal(raw);
        total.add(size_of(premise, memo));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    if (remember) memo.emplace(node.ptr(), total);
    return total;
}

bool check(nb::handle node, nb::handle axiom_rules, CheckMemo& valid) {
    io::RecursionGuard guard(" in ZarnProofTree.is_valid");
    nb::object premises = premises_of(node);
    if (is_leaf(premises)) {
        nb::object rule = io::attr(node, names.rule);
        return io::check(PySet_Contains(axiom_rules.ptr(), rule.ptr())) == 1;
    }
    const bool remember = remembered_kind(node, premises);
    if (remember && valid.count(node.ptr())) return true;
    nb::object iterator = io::steal(PyObject_GetIter(premises.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        nb::object premise = nb::steal(raw);
        if (!check(premise, axiom_rules, valid)) return false;
    }
    if (PyErr_Occurred()) throw nb::python_error();
    if (remember) valid.insert(node.ptr());
    return true;
}

nb::object ascii_line(nb::handle node) {
    nb::object rule = text_of(io::attr(node, names.rule));
    nb::object sequent = text_of(io::attr(node, names.sequent));
    return concat({nb::str("["), rule, nb::str("] "), sequent});
}

void render_premises(nb::handle node, nb::handle prefix, nb::handle lines);

void render(nb::handle node, nb::handle prefix, bool is_last, nb::handle lines) {
    io::RecursionGuard guard(" in ZarnProofTree.to_ascii");
    nb::str branch(is_last ? "`-- " : "|-- ");
    append(lines, concat({prefix, branch, ascii_line(node)}));
    nb::object next_prefix = concat({prefix, nb::str(is_last ? "    " : "|   ")});
    render_premises(node, next_prefix, lines);
}

void render_premises(nb::handle node, nb::handle prefix, nb::handle lines) {
    nb::object items = premise_items(premises_of(node));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        render(PySequence_Fast_GET_ITEM(items.ptr(), i), prefix, i == n - 1, lines);
    }
}

const char* inference_opener(Py_ssize_t premise_count) {
    switch (premise_count) {
        case 1: return "  \\UnaryInfC{";
        case 2: return "  \\BinaryInfC{";
        case 3: return "  \\TrinaryInfC{";
        default: return "  \\QuaternaryInfC{";
    }
}

void latex_node(nb::handle node, nb::handle lines) {
    io::RecursionGuard guard(" in ZarnProofTree.to_latex");
    nb::object premises = premises_of(node);
    Py_ssize_t count = 1;
    if (is_leaf(premises)) {
        append(lines, nb::str("  \\AxiomC{}"));
    } else {
        nb::object items = premise_items(premises);
        count = PySequence_Fast_GET_SIZE(items.ptr());
        for (Py_ssize_t i = 0; i < count; ++i) latex_node(PySequence_Fast_GET_ITEM(items.ptr(), i), lines);
    }
    nb::object rule = text_of(io::attr(node, names.rule));
    append(lines, concat({nb::str("  \\RightLabel{"), rule, nb::str("}")}));
    nb::object sequent = io::attr(node, names.sequent);
    nb::object latex = call_kw(io::attr(sequent, names.to_string), {names.notation}, {nb::str("latex")});
    append(lines, concat({nb::str(inference_opener(count)), latex, nb::str("}")}));
}

}  // namespace

nb::object tree_depth(nb::handle root) {
    DepthMemo memo;
    return nb::int_(depth_of(root, memo));
}

nb::object tree_size(nb::handle root) {
    SizeMemo memo;
    return size_of(root, memo).object();
}

bool tree_is_valid(nb::handle root) {
    nb::object axiom_rules = io::steal(PySet_New(nullptr));
    for (const char* label : {"Ax", "L_Bot", "R_Top"}) {
        io::check(PySet_Add(axiom_rules.ptr(), nb::str(label).ptr()));
    }
    CheckMemo valid;
    return check(root, axiom_rules, valid);
}

nb::object tree_to_ascii(nb::handle root) {
    nb::object lines = io::steal(PyList_New(0));
    append(lines, ascii_line(root));
    render_premises(root, nb::str(""), lines);
    return join_lines(lines);
}

nb::object tree_to_latex(nb::handle root) {
    nb::object lines = io::steal(PyList_New(0));
    append(lines, nb::str("\\begin{prooftree}"));
    latex_node(root, lines);
    append(lines, nb::str("\\end{prooftree}"));
    return join_lines(lines);
}

}  // namespace veltrin::zarn
