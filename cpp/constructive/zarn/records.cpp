// Methods of the two records, `Sequent` and `ZarnProofNode`.
//
// The records themselves are frozen data classes made at import; these are
// the methods attached to them. `Sequent.__post_init__` turns any iterable
// of antecedents into a tuple, writing past the frozen guard with
// `object.__setattr__`; a tuple (or tuple subclass) is left as it is.
// `empty_record` and `set_fields` make an instance the way the generated
// constructor does, without running the constructor's Python code (the
// native search builds many records). `Sequent.to_string` prints falsum and
// verum itself and hands every other formula to the module's printer with
// the caller's notation; only a notation equal to "latex" selects LaTeX. `ZarnProofNode.to_dict` calls
// each premise's own `to_dict`; where that is this very method, bound to the
// premise, the call is made on an explicit stack instead of through Python,
// so that the dictionaries of arbitrarily deep derivations are made without
// recursion.

#include "interop/collector.hpp"
#include "interop/recursion.hpp"
#include "interop/signals.hpp"
#include "calls.hpp"
#include "walk.hpp"

namespace veltrin::zarn {

namespace {

bool is_latex(nb::handle notation) {
    return io::check(PyObject_RichCompareBool(notation.ptr(), names.latex, Py_EQ)) == 1;
}

nb::object format_formula(nb::handle formula, nb::handle notation, bool latex) {
    if (io::truthy(io::call(global(names._is_falsum), {formula}))) return nb::str(latex ? "\\bot" : "_bot");
    if (io::truthy(io::call(global(names._is_verum), {formula}))) return nb::str(latex ? "\\top" : "_top");
    return io::call_kw(global(names.to_string), {formula, notation}, keywords().notation.ptr());
}

}  // namespace

nb::object empty_record(nb::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // The class's own __new__ (object.__new__), as the constructor runs it:
    // it prepares the instance's attribute storage, which on 3.11 and 3.12
    // keeps the values in the instance itself. An instance from tp_alloc
    // alone would make a separate dictionary at its first attribute.
    static PyObject* const no_args = PyTuple_New(0);  // the empty tuple, kept for the process
    if (!no_args) throw nb::python_error();
    return io::steal(type->tp_new(type, no_args, nullptr));
}

void set_fields(nb::handle record, std::initializer_list<PyObject*> fields,
                std::initializer_list<nb::handle> values) {
    const nb::handle* value = values.begin();
    for (PyObject* field : fields) {
        io::check(PyObject_GenericSetAttr(record.ptr(), field, (value++)->ptr()));
    }
}

nb::object sequent_post_init(nb::handle self) {
    nb::object ants = io::attr(self, names.antecedents);
    if (!PyTuple_Check(ants.ptr())) {
        nb::object as_tuple = io::steal(PySequence_Tuple(ants.ptr()));
        io::check(PyObject_GenericSetAttr(self.ptr(), names.antecedents, as_tuple.ptr()));
    }
    return nb::none();
}

nb::object sequent_to_string(nb::handle self, nb::handle notation) {
    const bool latex = is_latex(notation);
    nb::object ants = io::attr(self, names.antecedents);
    nb::object parts = io::steal(PyList_New(0));
    nb::object iterator = io::steal(PyObject_GetIter(ants.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        nb::object formula = nb::steal(raw);
        io::append(parts, format_formula(formula, notation, latex));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    nb::object succedent = io::attr(self, names.succedent);
    nb::object succ_str = format_formula(succedent, notation, latex);
    nb::object ant_str = io::steal(PyUnicode_Join(nb::str(", ").ptr(), parts.ptr()));
    nb::object turnstile = io::text(latex ? " \\vdash " : " ==> ");
    return io::concat({ant_str, turnstile, succ_str});
}

namespace {

// A node's dictionary while its premises' dictionaries are being made.
struct DictFrame {
    nb::object node;
    nb::object text, rule;
    nb::object children;  // list
    PremiseCursor premises;
};

DictFrame open_dict(nb::handle node) {
    nb::object sequent = io::attr(node, names.sequent);
    nb::object text = call_method(sequent, names.to_string);
    nb::object rule = io::attr(node, names.rule);
    PremiseCursor premises(io::attr(node, names.premises));
    nb::object children = io::steal(PyList_New(0));
    return {nb::borrow(node), std::move(text), std::move(rule), std::move(children), std::move(premises)};
}

nb::object close_dict(const DictFrame& frame) {
    nb::dict result;
    result["sequent"] = frame.text;
    result["rule"] = frame.rule;
    result["premises"] = frame.children;
    return result;
}

// Whether `method` (the premise's `to_dict` attribute as looked up) is this
// module's `ZarnProofNode.to_dict` bound to `premise`.
bool is_own_to_dict(nb::handle method, nb::handle premise) {
    return PyMethod_Check(method.ptr()) &&
           PyMethod_GET_FUNCTION(method.ptr()) == io::module_state<State>().originals.node_to_dict.ptr() &&
           PyMethod_GET_SELF(method.ptr()) == premise.ptr();
}

}  // namespace

nb::object node_to_dict(nb::handle self) {
    // A premise's own to_dict may call back into this one through Python;
    // that recursion runs on the C stack.
    io::ensure_stack_room();
    io::CollectorPause pause;
    io::InterruptPoll interrupts;
    WalkStack<DictFrame> stack;
    stack.push_back(open_dict(self));
    while (true) {
        interrupts.tick();
        nb::object premise = stack.back().premises.next();
        if (premise.is_valid()) {
            nb::object method = io::attr(premise, names.to_dict);
            if (is_own_to_dict(method, premise)) {
                stack.push_back(open_dict(premise));
                check_for_cycle(stack, "ZarnProofNode.to_dict");
            } else {
                nb::object child = io::steal(PyObject_CallNoArgs(method.ptr()));
                io::append(stack.back().children, child);
            }
            continue;
        }
        nb::object result = close_dict(stack.back());
        stack.pop_back();
        if (stack.empty()) return result;
        io::append(stack.back().children, result);
    }
}

nb::object sequent_str(nb::handle self) {
    return io::call_kw(io::attr(self, names.to_string), {names.infix}, keywords().notation.ptr());
}

namespace {
constexpr const char* kRuleLabels[kRuleCount] = {
    "R_Top", "L_Bot", "Ax", "R_Imp", "R_And", "L_And", "L_Or", "L_Imp_Atom", "L_Imp_And",
    "L_Imp_Or", "R_Or1", "R_Or2", "L_Imp_Imp",
};
PyObject* rule_texts[kRuleCount] = {};
}  // namespace

void init_rule_texts() {
    for (int i = 0; i < kRuleCount; ++i) {
        rule_texts[i] = PyUnicode_InternFromString(kRuleLabels[i]);  // kept for the process
        if (!rule_texts[i]) throw nb::python_error();
    }
}

nb::handle rule_text(Rule rule) { return rule_texts[static_cast<int>(rule)]; }

}  // namespace veltrin::zarn
