// Multi-line texts whose lines repeat the indentation of the lines above.
//
// In the ASCII tree and the forest markup every line begins with the
// indentation of its parent's line plus a few more characters, so the text
// grows with the square of the depth. Building each node's text from its
// children's texts would copy it once per level. `TextLines` instead records
// each line as its lead (described by reference: the lead of an earlier line,
// then a text, then a fixed ASCII piece) and its content, and writes the
// joined text once, in one string of the exact size, copying each lead from
// the line it repeats.
#pragma once

#include <cstddef>
#include <vector>

#include "tableau.hpp"

namespace veltrin::tableau {

class TextLines {
public:
    static constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

    // A line's lead: the lead of line `from_line` (if any), then `text` (a
    // str, if set), then the ASCII `piece`.
    struct Lead {
        std::size_t from_line = kNoLine;
        nb::object text;
        const char* piece = "";
    };

    // Adds a line (`content` must be a str); returns its index.
    std::size_t add(Lead lead, nb::object content);

    // The lead of a line as a str.
    nb::object lead_text(std::size_t line) const;

    // "\n".join(lead + content of every line).
    nb::object join() const;

private:
    struct Line {
        std::size_t from_line;
        nb::object text;
        const char* piece;
        std::size_t piece_length;
        nb::object content;
        std::size_t lead_length;  // in code points
    };
    std::vector<Line> lines_;
};

}  // namespace veltrin::tableau
