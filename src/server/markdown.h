#pragma once
// Doc comments turned into the Markdown that editors show.

#include <string>
#include <string_view>

#include "server/json.h"

namespace lsp {

// Appends the Markdown of one doc comment: wrapped lines joined into
// paragraphs, tag lines ("@param x ...") as emphasized paragraphs of their own.
void append_markdown(std::string& out, std::string_view comment);

// Writes {"kind":"markdown","value":TEXT}.
void write_markdown(json_writer& w, std::string_view text);

}  // namespace lsp
