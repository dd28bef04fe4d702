// The package's `normalize_formula`, natively, for `prove`.
//
// `prove` normalises the target and every premise through the module's bound
// `normalize_formula`. While that name is still the package's own function
// and nothing it relies on in `veltrin.constructive.common` was rebound,
// this walk gives the very same result without running Python code for each
// node: `Not(A)` becomes `A -> FALSUM`, `Iff(A, B)` becomes
// `(A -> B) & (B -> A)`, a connective or quantifier whose parts change is
// rebuilt positionally with its own class, one whose parts stay the same
// objects is kept, and the verum unit laws are applied at each rebuilt or
// kept connective, bottom-up. Every node the Python code would normalise
// must be a `Formula`: the first one that is not raises the TypeError that
// `normalize_formula` raises for it, before anything else is read from it.
// New nodes are made by calling the classes, so they are the same objects
// the Python code makes; nothing is shared that the Python code would build
// twice. The class tests run once per Python type (a negative `isinstance`
// is costly). The walk keeps its own stack, so deep formulas need no C stack.
#include <vector>

#include "interop/collector.hpp"
#include "interop/signals.hpp"
#include "zarn.hpp"

namespace veltrin::zarn {

namespace {

#define COMMON_NAMES(X)                                                                   \
    X(normalize_formula) X(_simplify) X(_is_verum) X(_require_formula) X(Formula) X(Not)  \
    X(Iff) X(And) X(Or) X(Implies) X(Forall) X(Exists) X(FALSUM) X(VERUM)

struct CommonSnapshot {
#define ZARN_SNAPSHOT_MEMBER(n) nb::object n;
    COMMON_NAMES(ZARN_SNAPSHOT_MEMBER)
#undef ZARN_SNAPSHOT_MEMBER
    nb::object dict;
    std::vector<std::pair<PyObject*, PyObject*>> bound;  // (name, object) pairs
    bool usable = false;  // every name was found at import
};

CommonSnapshot& snapshot() {
    static CommonSnapshot& s = *new CommonSnapshot();  // lives for the process
    return s;
}

enum class Shape : std::uint8_t { Leaf, Not, Iff, Connective, Quantifier };

struct Frame {
    nb::object formula;
    Shape shape;
    nb::object first, second;       // parts read from the formula
    nb::object first_n, second_n;   // their normal forms
    int done = 0;                   // parts normalised so far
};

class Normalizer {
public:
    explicit Normalizer(const CommonSnapshot& c) : c_(c), verum_hash_(PyObject_Hash(c.VERUM.ptr())) {
        if (verum_hash_ == -1) throw nb::python_error();
    }

    nb::object run(nb::handle formula) {
        std::vector<Frame> stack;
        push(stack, formula);
        nb::object result;
        while (true) {
            interrupts_.tick();
            Frame& top = stack.back();
            const int parts = part_count(top.shape);
            if (top.done < parts) {
                nb::object part = top.done == 0 ? top.first : top.second;
                push(stack, part);
                continue;
            }
            result = finish(top);
            stack.pop_back();
            if (stack.empty()) return result;
            Frame& parent = stack.back();
            (parent.done == 0 ? parent.first_n : parent.second_n) = result;
            ++parent.done;
        }
    }

private:
    static int part_count(Shape shape) {
        switch (shape) {
            case Shape::Leaf: return 0;
            case Shape::Not:
            case Shape::Quantifier: return 1;
            default: return 2;
        }
    }

    void push(std::vector<Frame>& stack, nb::handle formula) {
        if (!tests_of(formula).formula) refuse(formula);
        Frame frame{nb::borrow(formula), shape_of(formula), {}, {}, {}, {}, 0};
        switch (frame.shape) {
            case Shape::Leaf: break;
            case Shape::Not: frame.first = io::attr(formula, names.operand); break;
            case Shape::Quantifier: frame.first = io::attr(formula, names.body); break;
            default:
                frame.first = io::attr(formula, names.left);
                frame.second = io::attr(formula, names.right);
        }
        stack.push_back(std::move(frame));
    }

    // normalize_formula's error for a value that is not a formula.
    [[noreturn]] static void refuse(nb::handle value) {
        nb::handle type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
        nb::object type_name = io::attr(type, nb::str("__name__").ptr());
        nb::object shown = io::steal(PyObject_Format(type_name.ptr(), nullptr));
        PyErr_Format(PyExc_TypeError, "normalize_formula() expects a formula, not %U", shown.ptr());
        throw nb::python_error();
    }

    // The class tests of one object, made once per Python type.
    struct TypeTests {
        nb::object keep;  // the type stays alive while it is cached
        PyTypeObject* type;
        Shape shape;
        bool formula, implies, conj, disj;
    };

    const TypeTests& tests_of(nb::handle f) {
        PyTypeObject* type = Py_TYPE(f.ptr());
        for (const TypeTests& known : types_) {
            if (known.type == type) return known;
        }
        if (types_.size() >= kMaxCachedTypes) types_.clear();
        TypeTests t{nb::borrow(reinterpret_cast<PyObject*>(type)), type, Shape::Leaf,
                    io::is_instance(f, c_.Formula), io::is_instance(f, c_.Implies),
                    io::is_instance(f, c_.And), io::is_instance(f, c_.Or)};
        if (io::is_instance(f, c_.Not)) {
            t.shape = Shape::Not;
        } else if (io::is_instance(f, c_.Iff)) {
            t.shape = Shape::Iff;
        } else if (t.conj || t.disj || t.implies) {
            t.shape = Shape::Connective;
        } else if (io::is_instance(f, c_.Forall) || io::is_instance(f, c_.Exists)) {
            t.shape = Shape::Quantifier;
        }
        types_.push_back(t);
        return types_.back();
    }

    Shape shape_of(nb::handle f) { return tests_of(f).shape; }

    nb::object make(nb::handle cls, nb::handle a, nb::handle b) const {
        PyObject* args[2] = {a.ptr(), b.ptr()};
        return io::steal(PyObject_Vectorcall(cls.ptr(), args, 2, nullptr));
    }

    // f == VERUM. Nodes of the other formula classes never equal an atom:
    // their equality requires the same class, so no comparison is run; and
    // formulas hash consistently with equality, so a different hash means a
    // different formula.
    bool is_verum(nb::handle f) const {
        if (f.ptr() == c_.VERUM.ptr()) return true;
        if (Py_TYPE(f.ptr()) != Py_TYPE(c_.VERUM.ptr())) {
            for (const nb::object* cls : {&c_.Not, &c_.Iff, &c_.And, &c_.Or, &c_.Implies, &c_.Forall, &c_.Exists}) {
                if (reinterpret_cast<PyObject*>(Py_TYPE(f.ptr())) == cls->ptr()) return false;
            }
        }
        const Py_hash_t h = PyObject_Hash(f.ptr());
        if (h == -1) throw nb::python_error();
        if (h != verum_hash_) return false;
        return io::equal(f, c_.VERUM);
    }

    // The verum unit laws at the top of f (its parts are already normal).
    nb::object simplify(nb::object f) {
        const TypeTests t = tests_of(f);
        if (t.implies) {
            nb::object left = io::attr(f, names.left);
            if (is_verum(left)) return io::attr(f, names.right);
            if (is_verum(io::attr(f, names.right))) return c_.VERUM;
        } else if (t.conj) {
            nb::object right = io::attr(f, names.right);
            if (is_verum(right)) return io::attr(f, names.left);
            nb::object left = io::attr(f, names.left);
            if (is_verum(left)) return right;
        } else if (t.disj) {
            if (is_verum(io::attr(f, names.left)) || is_verum(io::attr(f, names.right))) return c_.VERUM;
        }
        return f;
    }

    nb::object finish(Frame& frame) {
        nb::handle cls = reinterpret_cast<PyObject*>(Py_TYPE(frame.formula.ptr()));
        switch (frame.shape) {
            case Shape::Leaf: return frame.formula;
            case Shape::Not: return simplify(make(c_.Implies, frame.first_n, c_.FALSUM));
            case Shape::Iff: {
                nb::object forward = simplify(make(c_.Implies, frame.first_n, frame.second_n));
                nb::object backward = simplify(make(c_.Implies, frame.second_n, frame.first_n));
                return simplify(make(c_.And, forward, backward));
            }
            case Shape::Connective:
                if (frame.first_n.ptr() == frame.first.ptr() && frame.second_n.ptr() == frame.second.ptr())
                    return simplify(frame.formula);
                return simplify(make(cls, frame.first_n, frame.second_n));
            case Shape::Quantifier:
                if (frame.first_n.ptr() == frame.first.ptr()) return frame.formula;
                return make(cls, io::attr(frame.formula, names.variable), frame.first_n);
        }
        return frame.formula;
    }

    static constexpr std::size_t kMaxCachedTypes = 64;

    const CommonSnapshot& c_;
    Py_hash_t verum_hash_;
    io::InterruptPoll interrupts_{256};
    static std::vector<TypeTests>& type_cache() {
        // Shared by all calls (under the interpreter lock), never destroyed.
        static std::vector<TypeTests>& cache = *new std::vector<TypeTests>();
        return cache;
    }
    std::vector<TypeTests>& types_ = type_cache();
};

}  // namespace

void init_native_normalize() {
    CommonSnapshot& s = snapshot();
    nb::object common = nb::module_::import_("veltrin.constructive.common");
    s.dict = io::borrow(PyModule_GetDict(common.ptr()));
    s.usable = true;
#define ZARN_SNAPSHOT_READ(n)                                                                  \
    if (PyObject* found = PyDict_GetItemString(s.dict.ptr(), #n)) { /* borrowed */            \
        s.n = nb::borrow(found);                                                              \
        s.bound.emplace_back(io::steal(PyUnicode_InternFromString(#n)).release().ptr(), found); \
    } else {                                                                                  \
        s.usable = false;                                                                     \
    }
    COMMON_NAMES(ZARN_SNAPSHOT_READ)
#undef ZARN_SNAPSHOT_READ
}

bool native_normalize_applies(nb::handle normalize) {
    const CommonSnapshot& s = snapshot();
    if (!s.usable || normalize.ptr() != s.normalize_formula.ptr()) return false;
    for (const auto& [name, object] : s.bound) {
        PyObject* now = PyDict_GetItemWithError(s.dict.ptr(), name);  // borrowed
        if (!now && PyErr_Occurred()) throw nb::python_error();
        if (now != object) return false;
    }
    return true;
}

nb::object native_normalize(nb::handle formula) {
    io::CollectorPause pause;
    return Normalizer(snapshot()).run(formula);
}

}  // namespace veltrin::zarn
