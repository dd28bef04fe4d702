// Per-module state.
//
// A module keeps what it looks up once at import (classes, functions,
// keyword-name tuples) in one struct of owning references (nb::object) and
// reaches it as `module_state<State>()`. The struct is made on first use and
// never destroyed: destroying it at process exit would release references
// after the interpreter has finalized.
#pragma once

namespace veltrin::interop {

template <class State>
State& module_state() {
    static State* const state = new State();
    return *state;
}

}  // namespace veltrin::interop
