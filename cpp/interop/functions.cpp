#include "interop/functions.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace veltrin::interop {

namespace {

[[noreturn]] void type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw nb::python_error();
}

}  // namespace

// Qualified names of the functions made as methods, by entry point. Read only
// when an argument error is worded, so a plain map is fast enough.
static std::unordered_map<FastCFunction, std::string>& method_qualnames() {
    static auto* names = new std::unordered_map<FastCFunction, std::string>();
    return *names;
}

// The name an argument error gives the function: its qualified name when it
// was made as a method, else `fname`.
static std::string error_name(const char* fname, FastCFunction entry) {
    auto found = entry ? method_qualnames().find(entry) : method_qualnames().end();
    return (found != method_qualnames().end() ? found->second : std::string(fname)) + "()";
}

void Call::no_keywords(const char* fname) const {
    if (keyword_count() > 0) type_error(error_name(fname, entry) + " takes no keyword arguments");
}

// Quoted names joined as CPython does: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
static std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += "'" + names[i] + "'";
    }
    return out;
}

void Call::bind(const char* fname, const char* const* names, std::size_t n, std::size_t required,
                std::size_t max_positional, PyObject** out) const {
    // The name is needed only for an error message.
    auto f = [&] { return error_name(fname, entry); };
    auto given = static_cast<std::size_t>(nargs);
    if (given > max_positional) {
        std::size_t positional_required = required < max_positional ? required : max_positional;
        std::string expected = positional_required == max_positional
                                   ? std::to_string(max_positional)
                                   : "from " + std::to_string(positional_required) + " to " +
                                         std::to_string(max_positional);
        type_error(f() + " takes " + expected + " positional argument" +
                   (expected == "1" ? "" : "s") + " but " + std::to_string(given) +
                   (given == 1 ? " was" : " were") + " given");
    }
    for (std::size_t i = 0; i < given; ++i) out[i] = args[i];
    for (Py_ssize_t k = 0; k < keyword_count(); ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t slot = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) {
                slot = i;
                break;
            }
        }
        if (slot == n) {
            type_error(f() + " got an unexpected keyword argument '" +
                       PyUnicode_AsUTF8(key) + "'");
        }
        if (out[slot]) type_error(f() + " got multiple values for argument '" + names[slot] + "'");
        out[slot] = args[given + static_cast<std::size_t>(k)];
    }
    std::vector<std::string> missing_positional, missing_keyword;
    for (std::size_t i = 0; i < required; ++i) {
        if (out[i]) continue;
        (i < max_positional ? missing_positional : missing_keyword).push_back(names[i]);
    }
    for (auto* missing : {&missing_positional, &missing_keyword}) {
        if (missing->empty()) continue;
        const char* kind = missing == &missing_positional ? "positional" : "keyword-only";
        type_error(f() + " missing " + std::to_string(missing->size()) + " required " + kind +
                   " argument" + (missing->size() == 1 ? "" : "s") + ": " + quoted_list(*missing));
    }
}

nb::object make_function(const char* name, const char* doc, FastCFunction impl,
                         nb::handle module_name) {
    // Functions live as long as the process, and so must their definition.
    auto* def = new PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(impl)),
                                METH_FASTCALL | METH_KEYWORDS, doc};
    return steal(PyCFunction_NewEx(def, nullptr, module_name.ptr()));
}

nb::object make_method(const char* name, const char* doc, FastCFunction impl,
                       nb::handle module_name, const char* qualname) {
    if (qualname) method_qualnames().emplace(impl, qualname);
    nb::object function = make_function(name, doc, impl, module_name);
    return steal(PyInstanceMethod_New(function.ptr()));
}

}  // namespace veltrin::interop
