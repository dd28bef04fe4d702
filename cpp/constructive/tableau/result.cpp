// The proof result as a dictionary and as the multi-line proof report.
//
// Optional parts (target, premises, countermodel) are shown when they pass
// the interpreter's truth test. Formulas are printed by the module's bound
// printer in its default notation; the tree and the model render themselves
// through their own methods. Nothing here changes the result.
#include "tableau.hpp"

namespace veltrin::tableau {

namespace {

nb::object printed(nb::handle formula) { return call(global(global_names.printer), {formula}); }

// [to_string(p) for p in premises], over a snapshot of the premises taken
// first, so that a printer that changes the caller's list cannot pull an item
// from under the loop.
nb::object printed_list(nb::handle premises) {
    nb::object snapshot = io::steal(PySequence_Tuple(premises.ptr()));
    nb::object out = io::steal(PyList_New(0));
    for (nb::handle formula : nb::borrow<nb::tuple>(snapshot))
        io::append(out, printed(formula));
    return out;
}

}  // namespace

nb::object result_to_dict(nb::handle result) {
    nb::object is_valid = io::attr(result, names.is_valid);
    nb::object target = io::attr(result, names.target);
    nb::object target_text = io::truthy(target) ? printed(target) : nb::none();
    nb::object premises = printed_list(io::attr(result, names.premises));
    nb::object tree = call_method(io::attr(result, names.tree), names.to_dict, {});
    nb::object model = io::attr(result, names.countermodel);
    nb::object model_dict = io::truthy(model) ? call_method(model, names.to_dict, {}) : nb::none();
    nb::object out = io::steal(PyDict_New());
    io::check(PyDict_SetItemString(out.ptr(), "is_valid", is_valid.ptr()));
    io::check(PyDict_SetItemString(out.ptr(), "target", target_text.ptr()));
    io::check(PyDict_SetItemString(out.ptr(), "premises", premises.ptr()));
    io::check(PyDict_SetItemString(out.ptr(), "tree", tree.ptr()));
    io::check(PyDict_SetItemString(out.ptr(), "countermodel", model_dict.ptr()));
    return out;
}

nb::object result_to_string(nb::handle result) {
    nb::object lines = io::steal(PyList_New(0));
    io::append(lines, io::text("=== Intuitionistic Kripke Tableau Proof (IPC) ==="));
    nb::object target = io::attr(result, names.target);
    if (io::truthy(target)) io::append(lines, io::concat({io::text("Target: "), formatted(printed(target))}));
    nb::object premises = io::attr(result, names.premises);
    if (io::truthy(premises)) {
        nb::object separator = io::text(", ");
        nb::object joined = io::steal(PyUnicode_Join(separator.ptr(), printed_list(premises).ptr()));
        io::append(lines, io::concat({io::text("Premises: "), joined}));
    }
    bool valid = io::truthy(io::attr(result, names.is_valid));
    io::append(lines, io::text(valid ? "Status: VALID (Intuitionistically Proven)"
                           : "Status: UNPROVABLE (Countermodel Found)"));
    nb::object tree = io::attr(result, names.tree);
    nb::object size = call_method(tree, names.get_size, {});
    nb::object depth = call_method(tree, names.get_depth, {});
    io::append(lines, io::concat({io::text("Tree Size: "), formatted(size), io::text(" nodes, Depth: "),
                                  formatted(depth)}));
    io::append(lines, io::text("\n--- Derivation Tree ---"));
    io::append(lines, call_method(tree, names.to_string, {}));
    nb::object model = io::attr(result, names.countermodel);
    if (io::truthy(model)) {
        io::append(lines, io::text("\n--- Falsifying Kripke Countermodel ---"));
        io::append(lines, call_method(model, names.to_string, {}));
    }
    return io::join_lines(lines);
}

nb::object result_str(nb::handle self) {
    return call_method(self, names.to_string, {});
}

}  // namespace veltrin::tableau
