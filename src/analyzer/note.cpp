/*
 * Builds a note's text on demand, quoting the passed source by the note's offset and length.
 */
#include "analyzer/note.h"

#include "analyzer/source.h"

namespace analyzer {

std::string note::message(const source& src) const {
  std::string text = detail;
  if (found) {
    // With `found` set, a zero length stands for the end of the file, so no lexeme is made.
    if (length == 0) {
      text += " Found the end of the file.";
    } else {
      text += " Found `";
      text += src.make_lexeme(offset, length);
      text += "`.";
    }
  }
  return text;
}

std::string note_text(const note& n, const source& src) {
  std::string text = n.message(src);
  if (!n.instance.empty()) {
    text += " (";
    text += n.instance;
    text += ")";
  }
  return text;
}

}  // namespace analyzer
