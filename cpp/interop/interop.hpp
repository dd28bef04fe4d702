// The internal library shared by the veltrin extension modules.
#pragma once

#include "interop/calls.hpp"
#include "interop/classes.hpp"
#include "interop/functions.hpp"
#include "interop/imports.hpp"
#include "interop/module.hpp"
#include "interop/names.hpp"
#include "interop/recursion.hpp"
#include "interop/refs.hpp"
#include "interop/signals.hpp"
