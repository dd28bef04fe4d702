/*
 * Builds the classes and functions a module creates at import. A ClassBody is filled by chained
 * calls that put methods, static methods, properties and plain attributes into one namespace dict,
 * which starts with the module name, the qualname and an optional docstring. That dict is then
 * handed to dataclasses.make_dataclass with field specs, or to type() for a plain class. The two
 * lookup helpers search a class's MRO directly, without calling descriptors.
 */
#include "interop/classes.hpp"

#include <string>

namespace veltrin::interop {

ClassBody::ClassBody(nb::handle module, const char* name, const char* doc)
    : name_(name), module_name_(interop::attr(module, nb::str("__name__").ptr())) {
    ns_["__module__"] = module_name_;
    ns_["__qualname__"] = nb::str(name);
    if (doc) ns_["__doc__"] = nb::str(doc);
}

ClassBody& ClassBody::method(const char* name, const char* doc, FastCFunction impl) {
    // The qualified name is "Class.method": a body named "Term" with method "apply" gives
    // "Term.apply".
    ns_[name] = make_method(name, doc, impl, module_name_, (std::string(name_) + "." + name).c_str());
    return *this;
}

ClassBody& ClassBody::static_method(const char* name, const char* doc, FastCFunction impl) {
    nb::object function = make_function(name, doc, impl, module_name_);
    // The staticmethod wrapper keeps the function from binding to an instance or class when looked
    // up.
    ns_[name] = steal(PyStaticMethod_New(function.ptr()));
    return *this;
}

ClassBody& ClassBody::property(const char* name, const char* doc, FastCFunction getter) {
    nb::object function = make_function(name, doc, getter, module_name_);
    nb::object builtins_property = borrow(PyDict_GetItemString(PyEval_GetBuiltins(), "property"));
    // A property with only a getter and no setter or deleter, so assigning the attribute raises
    // AttributeError.
    ns_[name] = builtins_property(function, nb::none(), nb::none(), nb::str(doc));
    return *this;
}

ClassBody& ClassBody::attr(const char* name, nb::handle value) {
    ns_[name] = value;
    return *this;
}

nb::object make_dataclass(ClassBody& body, const std::vector<FieldSpec>& fields,
                          DataclassOptions options, nb::handle bases) {
    nb::module_ dataclasses = nb::module_::import_("dataclasses");
    nb::list specs;
    for (const FieldSpec& f : fields) {
        // A factory wins when both defaults are set; a field with no default after one with a
        // default makes make_dataclass raise TypeError.
        if (f.default_factory.is_valid()) {
            nb::object field = dataclasses.attr("field")(nb::arg("default_factory") = f.default_factory);
            specs.append(nb::make_tuple(nb::str(f.name), f.annotation, field));
        } else if (f.default_value.is_valid()) {
            specs.append(nb::make_tuple(nb::str(f.name), f.annotation, f.default_value));
        } else {
            specs.append(nb::make_tuple(nb::str(f.name), f.annotation));
        }
    }
    // With no bases given, the empty tuple leaves object as the only base.
    nb::object base_tuple = bases.is_valid() ? nb::borrow(bases) : nb::object(nb::tuple());
    return dataclasses.attr("make_dataclass")(
        nb::str(body.name()), specs, nb::arg("bases") = base_tuple, nb::arg("namespace") = body.ns(),
        nb::arg("eq") = options.eq, nb::arg("frozen") = options.frozen,
        nb::arg("slots") = options.slots);
}

nb::object make_class(ClassBody& body, nb::handle bases) {
    nb::object base_tuple = bases.is_valid() ? nb::borrow(bases) : nb::object(nb::tuple());
    return steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyType_Type),
                                              nb::str(body.name()).ptr(), base_tuple.ptr(),
                                              body.ns().ptr(), nullptr));
}

void add_function(nb::handle module, const char* name, const char* doc, FastCFunction impl) {
    nb::object module_name = attr(module, nb::str("__name__").ptr());
    check(PyObject_SetAttrString(module.ptr(), name,
                                 make_function(name, doc, impl, module_name).ptr()));
}

PyObject* type_lookup(nb::handle cls, PyObject* name) {
    // The interpreter's own MRO lookup (with its method cache). It has no
    // public equivalent before 3.14 and keeps this signature in 3.10-3.13.
    return _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), name);
}

PyObject* lookup_on_type(nb::handle instance, PyObject* name) {
    // The lookup goes through the instance's type, so the instance's own __dict__ is never
    // consulted.
    return type_lookup(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr()))), name);
}

}  // namespace veltrin::interop
