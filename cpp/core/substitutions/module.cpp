#include "interop/interop.hpp"

namespace nb = nanobind;
namespace io = veltrin::interop;

namespace {
nb::object hello(io::Call& call) {
    auto [x, y] = call.parse<2>("hello", {"x", "y"}, 1);
    return nb::make_tuple(nb::borrow(x), y ? nb::borrow(y) : nb::none());
}
}  // namespace

NB_MODULE(substitutions, m) {
    io::add_function(m, "hello", "hello(x, y=None)\n--\n\nSays hello.\n", io::wrap<hello>);
    io::ClassBody body(m, "Rec", "A record.");
    body.method("twice", "twice(self)\n--\n\nTwice.", io::wrap<hello>);
    std::vector<io::FieldSpec> fields{{"a", nb::str("str")}, {"b", nb::str("int"), nb::int_(3)}};
    m.attr("Rec") = io::make_dataclass(body, fields, {.frozen = true, .slots = true});
}
