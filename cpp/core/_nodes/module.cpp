// veltrin.core._nodes: registers the node and clause classes with the native
// support of interop/nodes.hpp and publishes its registry to the other
// modules. ast.py, ast_ext.py and clausifier.py call it as they define their
// classes; nothing else should.
#include <cstring>

#include "interop/interop.hpp"
#include "interop/nodes.hpp"

namespace {

namespace nb = nanobind;
namespace io = veltrin::interop;
namespace setup = veltrin::interop::nodes::setup;
using setup::Check;

// Maps a Python text to its construction check by a linear scan of kChecks, so 'binary' gives
// Check::Binary. Anything that is not a str (bytes such as b'binary' fail PyUnicode_Check), or a
// str matching no entry, raises ValueError quoting the object's repr.
Check check_named(nb::handle name) {
    static constexpr struct {
        const char* name;
        Check check;
    } kChecks[] = {
        {"none", Check::None},           {"python", Check::Python},
        {"variable", Check::Variable},   {"constant", Check::Constant},
        {"function_app", Check::FunctionApp}, {"predicate_app", Check::PredicateApp},
        {"equality", Check::Equality},   {"not", Check::Not},
        {"binary", Check::Binary},       {"quantifier", Check::Quantifier},
    };
    // PyUnicode_AsUTF8 returns null with an error set for a str that cannot be encoded as UTF-8;
    // such a name then falls through to the ValueError below like an unknown one.
    const char* text = PyUnicode_Check(name.ptr()) ? PyUnicode_AsUTF8(name.ptr()) : nullptr;
    if (text)
        for (const auto& entry : kChecks)
            if (std::strcmp(entry.name, text) == 0) return entry.check;
    // Drops any error left by the UTF-8 conversion, so the ValueError set next is the only error
    // pending.
    PyErr_Clear();
    PyErr_Format(PyExc_ValueError, "unknown construction check %R", name.ptr());
    throw nb::python_error();
}

// Hands the four parsed arguments unchanged to setup::register_bases and returns None.
nb::object py_register_bases(io::Call& call) {
    auto [node, term, formula, compared_fields] = call.parse<4>(
        "register_bases", {"node", "term", "formula", "compared_fields"}, 4);
    setup::register_bases(node, term, formula, compared_fields);
    return nb::none();
}

// The name is turned into a Check before install_node runs, so an unknown name raises ValueError
// and leaves the class as it was.
nb::object py_install_node(io::Call& call) {
    auto [cls, check] = call.parse<2>("install_node", {"cls", "check"}, 2);
    setup::install_node(cls, check_named(check));
    return nb::none();
}

// Only `classes` is checked here; PyDict_Check also accepts dict subclasses. The result is
// whatever setup::register_roles returns, which the doc string gives as the native
// (free_variables, bound_variables).
nb::object py_register_roles(io::Call& call) {
    auto [classes, free_variables, bound_variables] =
        call.parse<3>("register_roles", {"classes", "free_variables", "bound_variables"}, 3);
    if (!PyDict_Check(classes)) io::raise(PyExc_TypeError, "register_roles() needs a dict of classes");
    return setup::register_roles(classes, free_variables, bound_variables);
}

// The Python keyword is "namespace", bound to namespace_dict because namespace is a reserved word
// in C++.
nb::object py_install_clauses(io::Call& call) {
    auto [literal, clause, namespace_dict] =
        call.parse<3>("install_clauses", {"literal", "clause", "namespace"}, 3);
    setup::install_clauses(literal, clause, namespace_dict);
    return nb::none();
}

// Each doc string opens with "name(params)\n--\n\n", the form CPython reads as the function's
// __text_signature__, so inspect.signature can show the parameters.
constexpr const char* kRegisterBasesDoc =
    "register_bases(node, term, formula, compared_fields)\n--\n\n"
    "Register the node base classes and the function naming a class's compared fields.";
// The names listed in this text must stay in step with the kChecks table in check_named.
constexpr const char* kInstallNodeDoc =
    "install_node(cls, check)\n--\n\n"
    "Make the node class `cls` construct, hash and compare natively. `check` names its\n"
    "construction check: 'none', 'python', 'variable', 'constant', 'function_app',\n"
    "'predicate_app', 'equality', 'not', 'binary' or 'quantifier'.";
constexpr const char* kRegisterRolesDoc =
    "register_roles(classes, free_variables, bound_variables)\n--\n\n"
    "Name the registered classes by their part ({'Variable': Variable, ...}) and take the\n"
    "Python walks; returns the native (free_variables, bound_variables).";
constexpr const char* kInstallClausesDoc =
    "install_clauses(literal, clause, namespace)\n--\n\n"
    "Make Literal and Clause construct, hash and compare natively, and the clause methods\n"
    "native; `namespace` is the clausifier's globals.";

}  // namespace

// Besides the four functions, the module publishes the capsule from setup::registry_capsule() as
// _registry, through which the other modules reach the same registry.
VELTRIN_MODULE(_nodes, m) {
    m.doc() = "Native construction, hashing, equality and walks of the syntax-tree and clause classes.";
    io::add_function(m, "register_bases", kRegisterBasesDoc, io::wrap<py_register_bases>);
    io::add_function(m, "install_node", kInstallNodeDoc, io::wrap<py_install_node>);
    io::add_function(m, "register_roles", kRegisterRolesDoc, io::wrap<py_register_roles>);
    io::add_function(m, "install_clauses", kInstallClausesDoc, io::wrap<py_install_clauses>);
    m.attr("_registry") = setup::registry_capsule();
}
