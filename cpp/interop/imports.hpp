// `from <module> import <names>` for module initialisation.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>

#include "interop/refs.hpp"

namespace veltrin::interop {

// Imports `module_name` and binds each of `names` as an attribute of `target`,
// in order. A missing name raises ImportError worded like the interpreter's.
// Returns the imported module.
nb::object import_from(nb::handle target, const char* module_name,
                       std::initializer_list<const char*> names);

}  // namespace veltrin::interop
