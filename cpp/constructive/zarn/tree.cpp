// Walks over a derivation: depth, size, the leaf check and two renderings.
//
// Trees may be built by hand, so every walk reads `sequent`, `rule` and
// `premises` through Python attribute access and works with any objects that
// have them. A node is a leaf when its premises are false in a truth test.
// Every walk keeps its own stack, so a tree is walked whatever its depth,
// with neither the C stack nor the interpreter's recursion limit involved;
// a node met again below itself (premises kept in a list can make a cycle)
// ends the walk with RecursionError, as a recursive walk would end (see
// walk.hpp).
// The measures and the leaf check remember their result per node object of
// our own record class (see remembered_kind), so a shared sub-derivation is
// walked once and counted once per occurrence; the renderings write a shared
// node once per occurrence.
//
// The ASCII tree writes the root bare, its premises with no indentation, a
// "|-- " connector before a premise with later siblings and "`-- " before the
// last one, whose own premises are indented by four blanks ("|   " under a
// premise with later siblings). The LaTeX form is bussproofs markup in post
// order: a leaf is an empty axiom followed by a unary inference carrying the
// rule as its right label; an inner node's inference opener is chosen by its
// number of premises (Unary, Binary, Trinary, Quaternary for four or more).
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "interop/collector.hpp"
#include "interop/signals.hpp"
#include "calls.hpp"
#include "walk.hpp"

namespace veltrin::zarn {

namespace {

nb::object premises_of(nb::handle node) { return io::attr(node, names.premises); }

bool is_leaf(nb::handle premises) { return !io::truthy(premises); }

// The premises as a tuple taken now. The renderings count and index the
// premises while Python code runs (a rule's or a sequent's text conversion
// may change a caller's list), so they walk this snapshot, which also keeps
// the premise nodes alive.
nb::object premise_snapshot(nb::handle premises) {
    nb::object items = io::steal(PySequence_Fast(premises.ptr(), "premises must be a sequence"));
    if (PyTuple_Check(items.ptr())) return items;
    return io::steal(PyList_AsTuple(items.ptr()));
}

nb::object text_of(nb::handle value) { return io::steal(PyObject_Str(value.ptr())); }

// Nodes of our own frozen record class whose premises are a tuple cannot
// change while a walk runs, so a walk may remember what it computed for such
// a node and reuse it wherever the same object occurs again: the result is
// the one the walk over every occurrence gives. Derivations from the search
// share identical sub-derivations, so this keeps measuring them linear in
// the number of distinct nodes.
bool remembered_kind(nb::handle node, nb::handle premises) {
    return Py_TYPE(node.ptr()) == reinterpret_cast<PyTypeObject*>(io::module_state<State>().originals.node.ptr()) &&
           PyTuple_CheckExact(premises.ptr());
}

// What a walk remembered per node. The node is held, so that its address
// cannot be reused by another object while the walk runs.
template <class Value>
class NodeMemo {
public:
    const Value* find(nb::handle node) const {
        auto it = entries_.find(node.ptr());
        return it == entries_.end() ? nullptr : &it->second.value;
    }
    void put(nb::handle node, Value value) {
        entries_.emplace(node.ptr(), Entry{nb::borrow(node), std::move(value)});
    }

private:
    struct Entry {
        nb::object node;
        Value value;
    };
    std::unordered_map<PyObject*, Entry> entries_;
};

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

// --- measures and the leaf check ----------------------------------------------
//
// Each is the recursion "1 + the largest / the sum of / all of the premises'
// values" unrolled onto a stack of frames; a frame steps through its node's
// premises and folds in each premise's value as it is known.

std::size_t depth_of(nb::handle root) {
    struct Frame {
        nb::object node;
        PremiseCursor premises;
        bool remember;
        std::size_t deepest = 0;  // of the premises seen so far
    };
    NodeMemo<std::size_t> memo;
    io::InterruptPoll interrupts;
    WalkStack<Frame> stack;
    // The depth of `node` if known without walking its premises (else 0, and
    // a frame for it is pushed).
    auto enter = [&](nb::handle node) -> std::size_t {
        interrupts.tick();
        nb::object premises = premises_of(node);
        if (is_leaf(premises)) return 1;
        const bool remember = remembered_kind(node, premises);
        if (remember) {
            if (const std::size_t* known = memo.find(node)) return *known;
        }
        stack.push_back({nb::borrow(node), PremiseCursor(std::move(premises)), remember});
        check_for_cycle(stack, "ZarnProofTree.depth");
        return 0;
    };
    std::size_t done = enter(root);
    while (!stack.empty()) {
        if (done == 0) {
            nb::object premise = stack.back().premises.next();
            if (premise.is_valid()) {
                done = enter(premise);
                continue;
            }
            Frame& top = stack.back();
            done = 1 + top.deepest;
            if (top.remember) memo.put(top.node, done);
            stack.pop_back();
            if (stack.empty()) break;
        }
        Frame& parent = stack.back();
        if (done > parent.deepest) parent.deepest = done;
        done = 0;
    }
    return done;
}

Count size_of(nb::handle root) {
    struct Frame {
        nb::object node;
        PremiseCursor premises;
        bool remember;
        Count total{1};
    };
    NodeMemo<Count> memo;
    io::InterruptPoll interrupts;
    WalkStack<Frame> stack;
    // True with `done` set when the size of `node` is known without walking
    // its premises (else a frame for it is pushed).
    Count done;
    auto enter = [&](nb::handle node) -> bool {
        interrupts.tick();
        nb::object premises = premises_of(node);
        const bool remember = remembered_kind(node, premises);
        if (remember) {
            if (const Count* known = memo.find(node)) {
                done = *known;
                return true;
            }
        }
        stack.push_back({nb::borrow(node), PremiseCursor(std::move(premises)), remember});
        check_for_cycle(stack, "ZarnProofTree.size");
        return false;
    };
    bool finished = enter(root);
    while (!stack.empty()) {
        if (!finished) {
            nb::object premise = stack.back().premises.next();
            if (premise.is_valid()) {
                finished = enter(premise);
                continue;
            }
            Frame& top = stack.back();
            done = top.total;
            if (top.remember) memo.put(top.node, top.total);
            stack.pop_back();
            if (stack.empty()) break;
        }
        stack.back().total.add(done);
        finished = false;
    }
    return done;
}

// The walk stops at the first leaf whose rule is not an axiom label.
bool all_leaves_axioms(nb::handle root, nb::handle axiom_rules) {
    struct Frame {
        nb::object node;
        PremiseCursor premises;
        bool remember;
    };
    NodeMemo<bool> valid;  // inner nodes found valid
    io::InterruptPoll interrupts;
    WalkStack<Frame> stack;
    enum class Entered { Valid, Invalid, Pushed };
    auto enter = [&](nb::handle node) -> Entered {
        interrupts.tick();
        nb::object premises = premises_of(node);
        if (is_leaf(premises)) {
            nb::object rule = io::attr(node, names.rule);
            return io::check(PySet_Contains(axiom_rules.ptr(), rule.ptr())) == 1 ? Entered::Valid
                                                                               : Entered::Invalid;
        }
        const bool remember = remembered_kind(node, premises);
        if (remember && valid.find(node)) return Entered::Valid;
        stack.push_back({nb::borrow(node), PremiseCursor(std::move(premises)), remember});
        check_for_cycle(stack, "ZarnProofTree.is_valid");
        return Entered::Pushed;
    };
    if (enter(root) == Entered::Invalid) return false;
    while (!stack.empty()) {
        nb::object premise = stack.back().premises.next();
        if (premise.is_valid()) {
            if (enter(premise) == Entered::Invalid) return false;
            continue;
        }
        Frame& top = stack.back();
        if (top.remember) valid.put(top.node, true);
        stack.pop_back();
    }
    return true;
}

// --- ASCII ----------------------------------------------------------------------
//
// The text of a deep tree is dominated by indentation: the line of a node
// at depth d carries 4(d-1) characters of it, so the text grows with the
// square of the depth. The walk therefore records, per line, only the
// node's depth, whether it is a last premise, and its two texts; the whole
// text is then written once into a string of the exact size, replaying the
// indentation from the recorded lines (pre-order: the indentation of a line
// is that of its parent's line followed by the parent's own segment).

struct AsciiLine {
    std::size_t depth;  // 0 for the root
    bool is_last;
    nb::object rule, sequent;  // str objects
};

AsciiLine ascii_line(nb::handle node, std::size_t depth, bool is_last) {
    nb::object rule = text_of(io::attr(node, names.rule));
    nb::object sequent = text_of(io::attr(node, names.sequent));
    return {depth, is_last, std::move(rule), std::move(sequent)};
}

std::deque<AsciiLine> ascii_lines(nb::handle root) {
    struct Frame {
        nb::object node;
        nb::object items;  // premise snapshot
        Py_ssize_t next;
        std::size_t depth;  // of the premises
    };
    io::InterruptPoll interrupts;
    std::deque<AsciiLine> lines;
    lines.push_back(ascii_line(root, 0, true));
    WalkStack<Frame> stack;
    stack.push_back({nb::borrow(root), premise_snapshot(premises_of(root)), 0, 1});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const Py_ssize_t count = PyTuple_GET_SIZE(top.items.ptr());
        if (top.next == count) {
            stack.pop_back();
            continue;
        }
        interrupts.tick();
        nb::object node = nb::borrow(PyTuple_GET_ITEM(top.items.ptr(), top.next));
        const bool is_last = ++top.next == count;
        const std::size_t depth = top.depth;
        lines.push_back(ascii_line(node, depth, is_last));
        stack.push_back({node, premise_snapshot(premises_of(node)), 0, depth + 1});
        check_for_cycle(stack, "ZarnProofTree.to_ascii");
    }
    return lines;
}

// Writes characters into a new str of known length and widest character.
class TextWriter {
public:
    TextWriter(std::size_t length, Py_UCS4 widest)
        : text_(io::steal(PyUnicode_New(static_cast<Py_ssize_t>(length), widest))),
          kind_(PyUnicode_KIND(text_.ptr())),
          data_(PyUnicode_DATA(text_.ptr())) {}

    void ascii(const char* chars, std::size_t count) {
        switch (kind_) {
            case PyUnicode_1BYTE_KIND:
                std::memcpy(static_cast<Py_UCS1*>(data_) + pos_, chars, count);
                break;
            case PyUnicode_2BYTE_KIND:
                widen(static_cast<Py_UCS2*>(data_) + pos_, chars, count);
                break;
            default:
                widen(static_cast<Py_UCS4*>(data_) + pos_, chars, count);
        }
        pos_ += count;
    }
    void ascii(const char* chars) { ascii(chars, std::strlen(chars)); }
    void ascii(const std::string& chars) { ascii(chars.data(), chars.size()); }

    void text(nb::handle str) {
        const Py_ssize_t count = PyUnicode_GET_LENGTH(str.ptr());
        if (PyUnicode_CopyCharacters(text_.ptr(), static_cast<Py_ssize_t>(pos_), str.ptr(), 0, count) < 0)
            throw nb::python_error();
        pos_ += static_cast<std::size_t>(count);
    }

    nb::object result() { return std::move(text_); }

private:
    template <class Unit>
    static void widen(Unit* out, const char* chars, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(chars[i]);
    }

    nb::object text_;
    int kind_;
    void* data_;
    std::size_t pos_ = 0;
};

std::size_t checked_sum(std::size_t a, std::size_t b) {
    std::size_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum) || sum > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
        PyErr_NoMemory();
        throw nb::python_error();
    }
    return sum;
}

nb::object write_ascii(const std::deque<AsciiLine>& lines) {
    constexpr std::size_t kSegment = 4;  // indentation per level, and a connector
    std::size_t length = lines.size() - 1;  // line feeds
    Py_UCS4 widest = 127;
    for (const AsciiLine& line : lines) {
        for (const nb::object* part : {&line.rule, &line.sequent}) {
#if PY_VERSION_HEX < 0x030C0000
            io::check(PyUnicode_READY(part->ptr()));
#endif
            length = checked_sum(length, static_cast<std::size_t>(PyUnicode_GET_LENGTH(part->ptr())));
            const Py_UCS4 max = PyUnicode_MAX_CHAR_VALUE(part->ptr());
            if (max > widest) widest = max;
        }
        std::size_t indentation = 0;
        if (__builtin_mul_overflow(line.depth, kSegment, &indentation)) indentation = SIZE_MAX;
        length = checked_sum(length, checked_sum(indentation, 3));  // "[", "] "
    }
    TextWriter out(length, widest);
    io::WorkPoll interrupts;
    std::string indentation;  // the segments of the current line's ancestors
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const AsciiLine& line = lines[i];
        interrupts.spend(kSegment * line.depth + 64);
        if (i > 0) out.ascii("\n", 1);
        if (line.depth > 0) {
            indentation.resize(kSegment * (line.depth - 1));
            out.ascii(indentation);
            out.ascii(line.is_last ? "`-- " : "|-- ", kSegment);
            indentation += line.is_last ? "    " : "|   ";
        }
        out.ascii("[", 1);
        out.text(line.rule);
        out.ascii("] ", 2);
        out.text(line.sequent);
    }
    return out.result();
}

// --- LaTeX ------------------------------------------------------------------------

const char* inference_opener(Py_ssize_t premise_count) {
    switch (premise_count) {
        case 1: return "  \\UnaryInfC{";
        case 2: return "  \\BinaryInfC{";
        case 3: return "  \\TrinaryInfC{";
        default: return "  \\QuaternaryInfC{";
    }
}

// The right label and the inference line of a node whose premises (if any)
// are written.
void latex_conclusion(nb::handle node, Py_ssize_t premise_count, nb::handle lines) {
    nb::object rule = text_of(io::attr(node, names.rule));
    io::append(lines, io::concat({io::text("  \\RightLabel{"), rule, io::text("}")}));
    nb::object sequent = io::attr(node, names.sequent);
    nb::object latex = io::call_kw(io::attr(sequent, names.to_string), {io::text("latex")},
                                   keywords().notation.ptr());
    io::append(lines, io::concat({io::text(inference_opener(premise_count)), latex, io::text("}")}));
}

void latex_lines(nb::handle root, nb::handle lines) {
    struct Frame {
        nb::object node;
        nb::object items;  // premise snapshot
        Py_ssize_t next = 0;
    };
    io::InterruptPoll interrupts;
    WalkStack<Frame> stack;
    // A leaf is written at once; an inner node gets a frame and is written
    // once its premises are.
    auto enter = [&](nb::handle node) {
        interrupts.tick();
        nb::object premises = premises_of(node);
        if (is_leaf(premises)) {
            io::append(lines, io::text("  \\AxiomC{}"));
            latex_conclusion(node, 1, lines);
            return;
        }
        stack.push_back({nb::borrow(node), premise_snapshot(premises)});
        check_for_cycle(stack, "ZarnProofTree.to_latex");
    };
    enter(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        const Py_ssize_t count = PyTuple_GET_SIZE(top.items.ptr());
        if (top.next < count) {
            nb::object premise = nb::borrow(PyTuple_GET_ITEM(top.items.ptr(), top.next++));
            enter(premise);
            continue;
        }
        nb::object node = std::move(top.node);
        stack.pop_back();
        latex_conclusion(node, count, lines);
    }
}

}  // namespace

nb::object tree_depth(nb::handle root) { return nb::int_(depth_of(root)); }

nb::object tree_size(nb::handle root) { return size_of(root).object(); }

bool tree_is_valid(nb::handle root) {
    nb::object axiom_rules = io::steal(PySet_New(nullptr));
    for (const char* label : {"Ax", "L_Bot", "R_Top"}) {
        io::check(PySet_Add(axiom_rules.ptr(), nb::str(label).ptr()));
    }
    return all_leaves_axioms(root, axiom_rules);
}

nb::object tree_to_ascii(nb::handle root) {
    io::CollectorPause pause;
    return write_ascii(ascii_lines(root));
}

nb::object tree_to_latex(nb::handle root) {
    io::CollectorPause pause;
    nb::object lines = io::steal(PyList_New(0));
    io::append(lines, io::text("\\begin{prooftree}"));
    latex_lines(root, lines);
    io::append(lines, io::text("\\end{prooftree}"));
    return io::join_lines(lines);
}

nb::object tree_to_dict(nb::handle tree, nb::handle root) {
    nb::dict result;
    result["root"] = call_method(root, names.to_dict);
    result["depth"] = io::attr(tree, names.depth);
    result["size"] = io::attr(tree, names.size);
    result["is_valid"] = call_method(tree, names.is_valid);
    return result;
}

}  // namespace veltrin::zarn
