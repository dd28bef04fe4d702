// Making the derivation's signed formulas and tree nodes.
//
// The engine makes two Python objects per step: a SignedFormula and a
// TableauNode. When the module's names still refer to the module's own
// classes with their generated constructors (checked by identity when a
// search starts), the instances are made directly and their fields set in
// declaration order, which is exactly what the generated constructors do;
// otherwise the bound classes are called by name, like Python code would.
#pragma once

#include "tableau.hpp"

namespace veltrin::tableau {

class NodeFactory {
public:
    NodeFactory();

    nb::object signed_formula(nb::handle sign, nb::handle formula, nb::handle world) const;
    nb::object node(nb::handle id, nb::handle signed_formula, nb::handle rule, nb::handle world) const;
    bool makes_signed_formulas_directly() const { return direct_signed_; }

private:
    nb::object signed_class_, node_class_;
    bool direct_signed_, direct_node_;
};

// A label text made once per process (immortal).
nb::handle fixed_label(const char* text);

}  // namespace veltrin::tableau
