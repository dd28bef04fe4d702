// Methods of the two records, `Sequent` and `ZarnProofNode`.
//
// The records themselves are frozen data classes made at import; these are
// the methods attached to them. `Sequent.__post_init__` turns any iterable
// of antecedents into a tuple, writing past the frozen guard with
// `object.__setattr__`; a tuple (or tuple subclass) is left as it is.
// `new_record` makes an instance the way the generated constructor does,
// without running the constructor's Python code (the native search builds
// many records). `Sequent.to_string` prints falsum and verum itself and hands every other
// formula to the module's printer with the caller's notation; only a
// notation equal to "latex" selects LaTeX. `ZarnProofNode.to_dict` recurses
// through each premise's own `to_dict`, one guarded level per node.
#include "zarn.hpp"

namespace veltrin::zarn {

namespace {

bool is_latex(nb::handle notation) {
    return io::check(PyObject_RichCompareBool(notation.ptr(), names.latex, Py_EQ)) == 1;
}

nb::object format_formula(nb::handle formula, nb::handle notation, bool latex) {
    if (io::truthy(call1(global(names._is_falsum), formula))) return nb::str(latex ? "\\bot" : "_bot");
    if (io::truthy(call1(global(names._is_verum), formula))) return nb::str(latex ? "\\top" : "_top");
    return call_with_keyword(global(names.to_string), formula, names.notation, notation);
}

}  // namespace

nb::object new_record(nb::handle cls, std::initializer_list<PyObject*> fields,
                      std::initializer_list<nb::handle> values) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    nb::object record = io::steal(type->tp_alloc(type, 0));
    const nb::handle* value = values.begin();
    for (PyObject* field : fields) {
        io::check(PyObject_GenericSetAttr(record.ptr(), field, (value++)->ptr()));
    }
    return record;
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
        io::check(PyList_Append(parts.ptr(), format_formula(formula, notation, latex).ptr()));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    nb::object succedent = io::attr(self, names.succedent);
    nb::object succ_str = format_formula(succedent, notation, latex);
    nb::object ant_str = io::steal(PyUnicode_Join(nb::str(", ").ptr(), parts.ptr()));
    nb::object turnstile = nb::str(latex ? " \\vdash " : " ==> ");
    nb::object head = io::steal(PyUnicode_Concat(ant_str.ptr(), turnstile.ptr()));
    return io::steal(PyUnicode_Concat(head.ptr(), succ_str.ptr()));
}

nb::object node_to_dict(nb::handle self) {
    io::RecursionGuard guard(" in ZarnProofNode.to_dict");
    nb::object sequent = io::attr(self, names.sequent);
    nb::object text = call_method0(sequent, names.to_string);
    nb::object rule = io::attr(self, names.rule);
    nb::object premises = io::attr(self, names.premises);
    nb::object children = io::steal(PyList_New(0));
    nb::object iterator = io::steal(PyObject_GetIter(premises.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        nb::object premise = nb::steal(raw);
        nb::object child = call_method0(premise, names.to_dict);
        io::check(PyList_Append(children.ptr(), child.ptr()));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    nb::dict result;
    result["sequent"] = text;
    result["rule"] = rule;
    result["premises"] = children;
    return result;
}

}  // namespace veltrin::zarn
