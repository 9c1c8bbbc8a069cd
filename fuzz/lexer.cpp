// Lexes arbitrary bytes: no crash, tokens in strictly increasing order and
// within the text, the end-of-file token last and at the text's end, and at
// most 100 notes, each inside the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "analyzer/lexer.h"
#include "analyzer/names.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"

using namespace analyzer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  source src = source::from("fuzz.quorel", std::string_view(reinterpret_cast<const char*>(data), size));
  names n = names::new_();
  syntax store = syntax::new_();
  std::vector<note> notes;
  lexer l = lexer::new_(src, n, 0, notes);
  l.tokenize_all(store);

  u32 count = store.token_count();
  u32 text = static_cast<u32>(src.text.size());
  if (count == 0 || store.token_kinds[count - 1] != tk::eof || store.token_offsets[count - 1] != text) std::abort();
  for (u32 t = 0; t < count; ++t) {
    tk kind = store.token_kinds[t];
    if (kind == tk::unknown || kind >= tk::count) std::abort();
    if (kind == tk::eof && t + 1 != count) std::abort();
    if (t > 0 && store.token_offsets[t] <= store.token_offsets[t - 1]) std::abort();
    if (u64(store.token_offsets[t]) + store.token_length(t, n) > text) std::abort();
    if (kind != tk::eof && store.token_length(t, n) == 0) std::abort();
  }
  if (notes.size() > lexer::note_limit) std::abort();
  for (const note& x : notes)
    if (!x.lexed || u64(x.offset) + x.length > text || x.length == 0) std::abort();
  for (const comment& c : store.comments)
    if (c.token >= count || u64(c.offset) + c.length > text) std::abort();
  return 0;
}
