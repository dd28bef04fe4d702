// The internal library shared by the veltrin extension modules.
//
// Why the modules mostly bypass nanobind's binding layer: the Python face of
// every module is fixed to the letter (each function's signature as
// `inspect.signature` shows it, its docstring, the interpreter's own wording
// of argument errors, records that are real `dataclasses` data classes with
// `fields()`, `replace()` and frozenness, classes whose methods bind like
// Python functions and may be overridden by subclasses). nanobind's
// `def`/`class_` produce nanobind function and instance types with their own
// signatures, error texts and no data-class machinery. So functions are made
// from PyMethodDef entries with the interpreter's text-signature header
// (functions.hpp), classes by calling `type` or `dataclasses` at import
// (classes.hpp), and nanobind is used for what it does well underneath: owning
// references (`nb::object`/`nb::handle`), exceptions that carry a Python error
// (`nb::python_error`), and the module entry (module.hpp).
//
// One way for each task:
//   refs.hpp       reference ownership, attribute access, raising
//   calls.hpp      calls with positional and keyword arguments, module globals
//   imports.hpp    module-body imports with the interpreter's ImportError
//   functions.hpp  functions and argument binding (`Call::parse`)
//   classes.hpp    classes and data classes made at import; type lookups
//   collector.hpp  pausing the cyclic garbage collector around bulk work
//   names.hpp      interned attribute names
//   recursion.hpp  recursion and C-stack guards
//   signals.hpp    answering Ctrl-C inside long loops (per step or per work)
//   state.hpp      per-module state of owning references
//   text.hpp       texts and lists of lines
//   module.hpp     the module entry point
//   nodes.hpp      the package's syntax-tree and clause values, built and read natively
#pragma once

#include "interop/calls.hpp"
#include "interop/classes.hpp"
#include "interop/collector.hpp"
#include "interop/dict_watch.hpp"
#include "interop/functions.hpp"
#include "interop/imports.hpp"
#include "interop/module.hpp"
#include "interop/names.hpp"
#include "interop/nodes.hpp"
#include "interop/recursion.hpp"
#include "interop/refs.hpp"
#include "interop/signals.hpp"
#include "interop/state.hpp"
#include "interop/text.hpp"
