// Substitution functions and composition of substitutions.
//
// A substitution is a mapping from variables to terms. Every entry point
// checks the sorts of the whole mapping first (an exact dict of plain
// bindings is not looked through again while it stays unchanged), then hands
// the work to the traversal. Composition applies s2 first
// and then s1: x goes to s1(s2(x)); keys come in the order of s2, then the
// remaining keys of s1, and bindings that become identities are dropped.
#include "substitute.hpp"

#include "mapping.hpp"
#include "transformer.hpp"

namespace veltrin::subst {

// The last exact dict found plain: its version (new at every change of any
// dict, never given twice) and the snapshot of the globals it was checked
// under. While both are the same, the dict holds the very bindings found
// plain then, of immutable nodes, and they would be found plain again.
struct PlainMapping {
    std::uint64_t version = 0;
    std::uint64_t generation = 0;
};
PlainMapping last_plain;

// Every binding of an exact dict is plain: then validating it calls nothing.
bool every_binding_plain(const Env& env, nb::handle mapping) {
    if (!PyDict_CheckExact(mapping.ptr()) || !env.native_sorts()) return false;
    tick();  // calls made back to back from native code still answer Ctrl-C
    const std::uint64_t version = io::dict_version(mapping.ptr());
    if (version != 0 && version == last_plain.version && env.generation == last_plain.generation) return true;
    Py_ssize_t pos = 0;
    PyObject *var, *term;
    while (PyDict_Next(mapping.ptr(), &pos, &var, &term)) {
        tick();
        if (!plain_binding(env, var, term)) return false;
    }
    last_plain = {version, env.generation};
    return true;
}

bool validate_mapping_sorts(const Env& env, nb::handle mapping) {
    if (every_binding_plain(env, mapping)) return true;
    bool all_plain = true;
    for_each_item(mapping, [&](nb::handle var, nb::handle term) {
        // The usual entry, which the stand-in's functions accept at once.
        if (plain_binding(env, var, term)) return;
        all_plain = false;
        nb::object term_sort = sort_of(env, term);
        nb::object var_sort = io::attr(var, names.sort);
        if (compatible(env, var_sort, term_sort)) return;
        nb::object var_id = io::attr(var, names.id);
        nb::object message = io::format(
            "Sort mismatch in substitution: variable v%S has sort %S, but replacement term has sort %S.",
            var_id.ptr(), var_sort.ptr(), term_sort.ptr());
        raise_sort_mismatch(env, message, var_sort, term_sort);
    });
    return all_plain;
}

nb::object substitute(const Env& env, nb::handle node, nb::handle mapping, bool formula) {
    validate_mapping_sorts(env, mapping);
    return run_substitution(env, node, mapping, formula);
}

namespace {

namespace nodes = io::nodes;
using nodes::Role;

// A term made only of the package's variables, constants and applications
// (with tuple arguments), at most `depth` levels deep: substituting into it
// with the package's own traversal runs no Python code.
bool is_package_tree(nb::handle term, int depth = 32) {
    if (nodes::is_exact(term, Role::Variable) || nodes::is_exact(term, Role::Constant)) return true;
    PyObject* args = nodes::slot(term, Role::FunctionApp, nodes::FunctionAppField::args);
    if (!args || !PyTuple_CheckExact(args) || depth == 0) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i)
        if (!is_package_tree(PyTuple_GET_ITEM(args, i), depth - 1)) return false;
    return true;
}

}  // namespace

bool is_private(const Env& env) {
    return env.native_sorts() && env.native_free_variables && Traversal::can_detach(env) &&
           env.Variable.is(nodes::class_of(Role::Variable)) && env.Constant.is(nodes::class_of(Role::Constant)) &&
           env.FunctionApp.is(nodes::class_of(Role::FunctionApp)) && env.Term.is(state().ast_term);
}

nb::object compose(const Env& env, nb::handle s1, nb::handle s2) {
    validate_mapping_sorts(env, s1);
    validate_mapping_sorts(env, s2);
    nb::object result = io::steal(PyDict_New());
    // Each value of s2 gets s1 applied as substitute_term applies it, sorts
    // checked first. While s1 is plain and nothing but our own code has run
    // since it was last checked (private classes, exact dicts, terms of the
    // package's classes), checking it again would find the same.
    const bool may_skip = is_private(env) && PyDict_CheckExact(s1.ptr()) && PyDict_CheckExact(s2.ptr());
    bool s1_checked = false;
    for_each_item(s2, [&](nb::handle x, nb::handle t_x) {
        const bool own_code_only = may_skip && is_package_tree(t_x) && nodes::is_exact(x, Role::Variable);
        if (!(s1_checked && own_code_only)) s1_checked = validate_mapping_sorts(env, s1) && may_skip;
        nb::object t_x_prime = run_substitution(env, t_x, s1, false);
        if (!own_code_only) s1_checked = false;
        if (io::nodes::differ(x, t_x_prime))
            io::check(PyDict_SetItem(result.ptr(), x.ptr(), t_x_prime.ptr()));
    });
    for_each_item(s1, [&](nb::handle y, nb::handle t_y) {
        if (map_contains(s2, y)) return;
        if (io::nodes::differ(y, t_y))
            io::check(PyDict_SetItem(result.ptr(), y.ptr(), t_y.ptr()));
    });
    return result;
}

}  // namespace veltrin::subst
