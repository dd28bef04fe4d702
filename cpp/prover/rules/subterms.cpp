// Subterm enumeration and one-occurrence replacement.
//
// Every operation here walks a term in one pre-order: a term before the
// subterms of its arguments, arguments in increasing position, and in an
// equation the left side before the right. An occurrence is identified only by
// its place in that order. Replacement yields one new term (or atom) per
// occurrence of the target, in the same order, rebuilding just the nodes on the
// path to that occurrence and sharing everything else. Only `FunctionApp`
// nodes (and subclasses) have children; any other term is a leaf. The walk
// recurses once per level and holds a recursion guard per level, so input
// nested deeper than the interpreter allows ends in RecursionError.
#include "rules.hpp"

namespace veltrin::rules {

NodeClasses NodeClasses::from_globals() {
    return {global(names().FunctionApp), global(names().PredicateApp), global(names().Equality)};
}

namespace {

using FA = nodes::FunctionAppField;
using PA = nodes::PredicateAppField;
using EQ = nodes::BinaryField;

// A node's `args` as a tuple (a tuple is returned as it is).
nb::object as_tuple(nb::object args) {
    if (PyTuple_Check(args.ptr())) return args;
    return io::steal(PySequence_Tuple(args.ptr()));
}

// A copy of `args` with position `i` replaced by `value`.
nb::object with_arg(nb::handle args, Py_ssize_t i, nb::handle value) {
    Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
    nb::object copy = io::steal(PyTuple_New(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* item = k == i ? value.ptr() : PyTuple_GET_ITEM(args.ptr(), k);
        Py_INCREF(item);
        PyTuple_SET_ITEM(copy.ptr(), k, item);
    }
    return copy;
}

nb::object new_function_app(const NodeClasses& classes, nb::handle func, nb::handle arity,
                            nb::handle args, nb::handle return_sort) {
    return nodes::make_with(classes.function_app, Role::FunctionApp, {func, arity, args, return_sort});
}

nb::object new_predicate_app(const NodeClasses& classes, nb::handle pred, nb::handle arity,
                             nb::handle args) {
    return nodes::make_with(classes.predicate_app, Role::PredicateApp, {pred, arity, args});
}

nb::object new_equality(const NodeClasses& classes, nb::handle left, nb::handle right) {
    return nodes::make_with(classes.equality, Role::Equality, {left, right});
}

// For each argument position, each rewriting of that argument, in order.
template <class Emit>
void replace_in_args(nb::handle args, nb::handle target, nb::handle replacement,
                     const NodeClasses& classes, Emit&& emit) {
    Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        std::vector<nb::object> rewritten;
        replace_in_term(PyTuple_GET_ITEM(args.ptr(), i), target, replacement, classes, rewritten);
        for (const nb::object& r : rewritten) emit(with_arg(args, i, r));
    }
}

}  // namespace

void collect_subterms(nb::handle term, nb::handle function_app, std::vector<nb::object>& out) {
    io::RecursionGuard guard(" while listing subterms");
    tick();
    out.push_back(nb::borrow(term));
    if (!is_instance_of(term, function_app)) return;
    nb::object args = nodes::field(term, Role::FunctionApp, FA::args);
    for (const nb::object& arg : items_of(args)) collect_subterms(arg, function_app, out);
}

void collect_atom_subterms(nb::handle atom, const NodeClasses& classes,
                           std::vector<nb::object>& out) {
    if (is_instance_of(atom, classes.predicate_app)) {
        nb::object args = nodes::field(atom, Role::PredicateApp, PA::args);
        for (const nb::object& arg : items_of(args))
            collect_subterms(arg, classes.function_app, out);
    } else if (is_instance_of(atom, classes.equality)) {
        collect_subterms(nodes::field(atom, Role::Equality, EQ::left), classes.function_app, out);
        collect_subterms(nodes::field(atom, Role::Equality, EQ::right), classes.function_app, out);
    }
}

void replace_in_term(nb::handle term, nb::handle target, nb::handle replacement,
                     const NodeClasses& classes, std::vector<nb::object>& out) {
    io::RecursionGuard guard(" while replacing a subterm");
    tick();
    if (nodes::equal(term, target)) out.push_back(nb::borrow(replacement));
    if (!is_instance_of(term, classes.function_app)) return;
    nb::object func = nodes::field(term, Role::FunctionApp, FA::func);
    nb::object arity = nodes::field(term, Role::FunctionApp, FA::arity);
    nb::object args = as_tuple(nodes::field(term, Role::FunctionApp, FA::args));
    nb::object return_sort = nodes::field(term, Role::FunctionApp, FA::return_sort);
    replace_in_args(args, target, replacement, classes, [&](nb::handle new_args) {
        out.push_back(new_function_app(classes, func, arity, new_args, return_sort));
    });
}

void replace_in_atom(nb::handle atom, nb::handle target, nb::handle replacement,
                     const NodeClasses& classes, std::vector<nb::object>& out) {
    if (is_instance_of(atom, classes.predicate_app)) {
        nb::object pred = nodes::field(atom, Role::PredicateApp, PA::pred);
        nb::object arity = nodes::field(atom, Role::PredicateApp, PA::arity);
        nb::object args = as_tuple(nodes::field(atom, Role::PredicateApp, PA::args));
        replace_in_args(args, target, replacement, classes, [&](nb::handle new_args) {
            out.push_back(new_predicate_app(classes, pred, arity, new_args));
        });
    } else if (is_instance_of(atom, classes.equality)) {
        nb::object left = nodes::field(atom, Role::Equality, EQ::left);
        nb::object right = nodes::field(atom, Role::Equality, EQ::right);
        std::vector<nb::object> rewritten;
        replace_in_term(left, target, replacement, classes, rewritten);
        for (const nb::object& r : rewritten) out.push_back(new_equality(classes, r, right));
        rewritten.clear();
        replace_in_term(right, target, replacement, classes, rewritten);
        for (const nb::object& r : rewritten) out.push_back(new_equality(classes, left, r));
    }
}

}  // namespace veltrin::rules
