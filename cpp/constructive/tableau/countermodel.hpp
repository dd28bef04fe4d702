// Filling the countermodel read off an open branch.
//
// The model is made by calling the bound `KripkeModel` and filled through its
// add_world / add_relation / add_valuation methods. When the bound class is
// still the Kripke module's own (class and all four methods identical to the
// ones found at import, and its containers the built-in types), the writer
// fills the model's containers directly with what those methods would store:
// the engine hands over each world once, each pair once and each atom once
// per world, so none of the methods' duplicate checks would ever apply.
#pragma once

#include <unordered_map>
#include <vector>

#include "tableau.hpp"

namespace veltrin::tableau {

class CountermodelWriter {
public:
    CountermodelWriter();

    void add_world(nb::handle world);
    void add_relation(nb::handle source, nb::handle target);
    void add_valuation(nb::handle world, nb::handle atom);
    nb::object model() const { return model_; }

    // Remembers the Kripke module's own model class, at import.
    static void remember_own_class(nb::handle cls);

private:
    nb::object key_of(nb::handle world) const;  // (id, name)

    nb::object model_;
    bool direct_ = false;
    nb::object worlds_, relations_, valuation_, known_, pairs_;
    mutable std::unordered_map<PyObject*, nb::object> keys_;
    std::unordered_map<PyObject*, nb::object> atoms_;  // world -> its valuation list
};

}  // namespace veltrin::tableau
