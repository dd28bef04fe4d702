// See text_lines.hpp.
#include "text_lines.hpp"

#include <algorithm>
#include <cstring>

namespace veltrin::tableau {

namespace {

std::size_t length_of(nb::handle text) {
    if (!text.is_valid()) return 0;
    return static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()));
}

Py_UCS4 max_char_of(nb::handle text) {
    if (!text.is_valid()) return 0;
    return PyUnicode_MAX_CHAR_VALUE(text.ptr());
}

void ensure_ready(nb::handle text) {
#if PY_VERSION_HEX < 0x030C0000
    // Before 3.12 a str made through the legacy API may still need its
    // canonical form computed before its kind and data can be read.
    if (text.is_valid()) io::check(PyUnicode_READY(text.ptr()));
#else
    (void)text;
#endif
}

// Copies all of `text` into `out` at `position`; returns the position after it.
std::size_t copy_text(nb::handle out, std::size_t position, nb::handle text) {
    std::size_t length = length_of(text);
    if (length == 0) return position;
    if (PyUnicode_CopyCharacters(out.ptr(), static_cast<Py_ssize_t>(position), text.ptr(), 0,
                                 static_cast<Py_ssize_t>(length)) < 0)
        throw nb::python_error();
    return position + length;
}

}  // namespace

// The stored lead_length is the whole lead, not just this line's part: the full lead of from_line,
// plus text, plus piece. For example, a from_line lead of 4, a text of 2 code points and a
// 3-character piece give 9. from_line must be an index already added, since its entry is read
// here.
std::size_t TextLines::add(Lead lead, nb::object content) {
    ensure_ready(lead.text);
    ensure_ready(content);
    std::size_t piece_length = std::strlen(lead.piece);
    std::size_t lead_length = (lead.from_line == kNoLine ? 0 : lines_[lead.from_line].lead_length) +
                              length_of(lead.text) + piece_length;
    lines_.push_back({lead.from_line, std::move(lead.text), lead.piece, piece_length, std::move(content),
                      lead_length});
    return lines_.size() - 1;
}

nb::object TextLines::lead_text(std::size_t line) const {
    // The chain is gathered from the line outward and then walked in reverse, so the outermost
    // lead's parts come first.
    std::vector<std::size_t> chain;  // from `line` up to the line that repeats no other
    for (std::size_t at = line; at != kNoLine; at = lines_[at].from_line) chain.push_back(at);
    nb::object parts = io::steal(PyList_New(0));
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        const Line& part = lines_[*at];
        if (part.text.is_valid()) io::append(parts, part.text);
        if (part.piece_length) io::append(parts, io::text(part.piece));
    }
    nb::object empty = io::text("");
    return io::steal(PyUnicode_Join(empty.ptr(), parts.ptr()));
}

nb::object TextLines::join() const {
    // One line feed goes between each pair of lines, so an empty list yields a total of 0 and an
    // empty str.
    std::size_t total = lines_.empty() ? 0 : lines_.size() - 1;  // the line feeds
    // The width starts at 127 so that an all-ASCII result uses one byte per code point. Only text
    // and content can raise it, because pieces are ASCII.
    Py_UCS4 max_char = 127;
    for (const Line& line : lines_) {
        total += line.lead_length + length_of(line.content);
        max_char = std::max({max_char, max_char_of(line.text), max_char_of(line.content)});
    }
    // PyUnicode_New takes a Py_ssize_t, so a larger total is reported as a MemoryError rather than
    // wrapping.
    if (total > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
        PyErr_NoMemory();
        throw nb::python_error();
    }
    nb::object out = io::steal(PyUnicode_New(static_cast<Py_ssize_t>(total), max_char));
    int kind = PyUnicode_KIND(out.ptr());
    void* data = PyUnicode_DATA(out.ptr());
    auto* bytes = static_cast<char*>(data);
    // kind equals the bytes per code point (1, 2 or 4), so code-point positions are scaled by unit
    // to get byte offsets.
    auto unit = static_cast<std::size_t>(kind);

    // Records where each line's lead begins in out, so a later line can copy its repeated lead
    // from there.
    std::vector<std::size_t> starts(lines_.size());
    std::size_t position = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (i > 0) PyUnicode_WRITE(kind, data, static_cast<Py_ssize_t>(position++), '\n');
        starts[i] = position;
        if (line.from_line != kNoLine) {
            // The repeated lead is already written, on an earlier line.
            std::size_t length = lines_[line.from_line].lead_length;
            // The source lies wholly before position on an earlier, finished line, so the two
            // ranges never overlap.
            std::memcpy(bytes + position * unit, bytes + starts[line.from_line] * unit, length * unit);
            position += length;
        }
        // PyUnicode_CopyCharacters needs out to be at least as wide as text. The first pass over
        // max_char guarantees this.
        position = copy_text(out, position, line.text);
        for (std::size_t k = 0; k < line.piece_length; ++k)
            PyUnicode_WRITE(kind, data, static_cast<Py_ssize_t>(position++), static_cast<Py_UCS4>(line.piece[k]));
        position = copy_text(out, position, line.content);
    }
    return out;
}

}  // namespace veltrin::tableau
