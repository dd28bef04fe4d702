// What the substitution module tells the other modules about unification.
//
// The module publishes one UnificationApi in a capsule named
// kUnificationApiCapsule, bound in its namespace; a module that imports it
// checks `version` before using the entries.
#pragma once

#include <cstdint>

namespace veltrin::interop {

struct UnificationApi {
    std::uint32_t version;
    // Whether unifying terms of the package's own node classes now runs
    // without calling anything outside the package: the module's globals,
    // sort functions and traversal are its own, and the package's term
    // classes are built, hashed and compared natively. Never raises.
    bool (*runs_privately)();
};

inline constexpr const char* kUnificationApiCapsule = "veltrin.core.substitutions.__unification_api__";
inline constexpr std::uint32_t kUnificationApiVersion = 1;

}  // namespace veltrin::interop
