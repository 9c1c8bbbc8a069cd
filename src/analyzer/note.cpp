#include "analyzer/note.h"

#include "analyzer/source.h"

namespace analyzer {

std::string note::message(const source& src) const {
  std::string text = detail;
  if (found) {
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

}  // namespace analyzer
