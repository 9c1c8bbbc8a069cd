// Parsing a file again after its text changed: whole, from the tokens the
// store holds, or in place, where only the top-level declarations that touch
// the changed tokens are parsed again and every other declaration keeps its
// nodes, so that what a checker holds of them stays valid.
#include <algorithm>
#include <cassert>

#include "analyzer/note.h"
#include "analyzer/parser/parser.h"

namespace analyzer {

namespace {

// A file's notes at most this many are carried over or made in place;
// beyond it the file is parsed whole.
constexpr u32 note_room = parser::note_limit;

// The notes of the old parse on either side of the replaced token range,
// their offsets behind it moved with the text.
struct kept_notes {
  std::vector<note> before, after;
};

kept_notes sort_notes(std::vector<note>& notes, u32 from_offset, u32 to_offset, u32 shift) {
  kept_notes kept;
  for (note& n : notes) {
    if (n.lexed) continue;
    if (n.offset < from_offset) {
      kept.before.push_back(std::move(n));
    } else if (n.offset >= to_offset) {
      n.offset += shift;
      kept.after.push_back(std::move(n));
    }
  }
  return kept;
}

// Moves the token arrays of the fresh store into the old one.
void take_tokens(syntax& old, syntax& fresh) {
  old.token_kinds = std::move(fresh.token_kinds);
  old.token_offsets = std::move(fresh.token_offsets);
  old.token_values = std::move(fresh.token_values);
  old.docs = std::move(fresh.docs);
  old.comments = std::move(fresh.comments);
}

// The declarations after the replaced range keep their nodes; their tokens
// move with the new token list. The column is filled anew, so that blocks
// the move splits take no more room than a fresh parse gives them.
void move_nodes(syntax& syn, u32 to, u32 delta) {
  escape_column moved;
  moved.reserve_anew(syn.node_count());
  for (u32 n = 0; n < syn.node_count(); ++n) {
    u32 t = syn.node_tokens[n];
    moved.append(n != 0 && t >= to ? t + delta : t);
  }
  moved.fit();
  syn.node_tokens = std::move(moved);
  syn.measure_nodes();
  for (u32& t : std::span<u32>(syn.starts.tokens.p, syn.starts.tokens.length()))
    if (t >= to) t += delta;
}

}  // namespace

bool syntax::same_token(const syntax& old, std::string_view old_text, u32 old_token, const syntax& fresh,
                        std::string_view new_text, u32 new_token, u32 shift) {
  tk kind = old.token_kinds[old_token];
  if (kind != fresh.token_kinds[new_token]) return false;
  if (old.name_at(old_token) != fresh.name_at(new_token)) return false;
  const u32 at = old.token_offsets[old_token], new_at = fresh.token_offsets[new_token];
  if (at + shift != new_at) return false;
  if (kind == tk::name || tk::width(kind) != 0) return true;
  const u32 length = old.literal_length(old_token);
  if (length != fresh.literal_length(new_token)) return false;
  // A literal of the same length may hold other bytes: `1` made `2` is a
  // change the tree must see.
  return old_text.substr(at, length) == new_text.substr(new_at, length);
}

u32 syntax::parse_again(const names& n, std::vector<note>& notes, u32 file) {
  reset();
  ++parses;
  auto first_parsed = std::find_if(notes.begin(), notes.end(), [](const note& x) { return !x.lexed; });
  notes.erase(first_parsed, notes.end());
  parser p = parser::new_(*this, n, file, notes);
  return p.parse();
}

u32 syntax::reparse(u32 root, std::string_view old_text, syntax& fresh, std::string_view new_text,
                    std::vector<note>& notes, std::vector<note>& fresh_notes, const names& n, u32 file,
                    text_change& change) {
  auto same = [&](u32 old_token, u32 new_token, u32 by) {
    return same_token(*this, old_text, old_token, fresh, new_text, new_token, by);
  };
  const u32 oc = token_count();
  const u32 nc = fresh.token_count();
  const u32 shift = fresh.token_offsets[nc - 1] - token_offsets[oc - 1];
  const u32 delta = nc - oc;

  u32 head = 0;
  while (head < oc - 1 && head < nc - 1 && same(head, head, 0)) ++head;
  u32 tail = 0;
  if (oc - 1 - head > 0)
    while (tail < nc - 1 - head && tail < oc - 1 - head && same(oc - 2 - tail, nc - 2 - tail, shift))
      ++tail;
  const u32 old_end = oc - 1 - tail;

  const u32 run = node_lefts[root];
  std::vector<u32> items;
  if (run != 0) items.assign(run_view(run).begin(), run_view(run).end());
  const u32 count = static_cast<u32>(items.size());
  // A declaration's parse looked at the token after its last one to see it
  // end (a body cut off by the end of the file ends before it), and one
  // that failed skipped the tokens after it up to the next declaration, or
  // to the end of the file, looking at the token it stopped at: the one
  // whose tokens up to there changed is parsed again, with what it skipped.
  auto next_start = [&](u32 k) { return k + 1 < count ? start_of(items[k + 1]) : oc - 1; };
  // A failure is told at the token after the declaration, the first of the
  // next one: a note there may be of either, so both are parsed again.
  auto noted_at = [&](u32 token) {
    const u32 at = token_offsets[token];
    return std::any_of(notes.begin(), notes.end(), [&](const note& x) { return !x.lexed && x.offset == at; });
  };
  u32 first = 0;
  while (first < count && next_start(first) < head) ++first;
  while (first > 0 && first < count && noted_at(start_of(items[first]))) --first;
  // What stands before the first declaration was skipped by the failure
  // of nothing kept: it is parsed again from the file's first token, and a
  // file without declarations whole.
  u32 last = count, from = 0, to = oc - 1;
  if (first < count) {
    // A declaration is kept after the range only when it begins with a
    // token that ends the skipping of a failed one before it, unconsumed,
    // as a fresh parse would come upon it.
    last = count - 1;
    for (u32 k = first + 1; k < count; ++k) {
      const u32 start = start_of(items[k]);
      if (start >= old_end && tk::has(token_kinds[start], tt::declares | tt::imports) && !noted_at(start)) {
        last = k - 1;
        break;
      }
    }
    from = first == 0 ? 0 : std::min(head, start_of(items[first]));
    to = next_start(last);
  }
  const u32 from_offset = token_offsets[from];
  // A note at the end of the file belongs to the declaration that ran into
  // it, which is parsed again whenever the range reaches the end.
  const u32 to_offset = to >= oc - 1 ? token_offsets[oc - 1] + 1 : token_offsets[to];

  change = {from_offset, to_offset, shift};
  kept_notes kept = sort_notes(notes, from_offset, to_offset, shift);
  notes = std::move(fresh_notes);
  fresh_notes.clear();
  for (note& x : kept.before) notes.push_back(std::move(x));

  move_nodes(*this, to, delta);
  take_tokens(*this, fresh);

  const u32 new_to = to + delta;
  parser p = parser::new_(*this, n, file, notes);
  p.sink.count = static_cast<u32>(kept.before.size() + kept.after.size());
  p.index = from;
  p.limit = new_to;
  p.kind = from < new_to ? p.raw_kind(from) : tk(tk::eof);
  for (u32 k = 0; k < first; ++k) p.push(items[k]);
  u32 fresh_run = p.declarations(new_to);
  if (p.cut || p.sink.count >= note_room) return parse_again(n, notes, file);

  for (note& x : kept.after) notes.push_back(std::move(x));
  if (fresh_run != 0)
    for (u32 i = 0, length = run_length(fresh_run); i < length; ++i) p.push(run_at(fresh_run, i));
  for (u32 k = last + 1; k < count; ++k) p.push(items[k]);
  // As many declarations as before take the old run's words, so that edits
  // inside bodies do not grow the store by the file's declaration count.
  if (run != 0 && p.mark() == count) {
    std::copy(p.scratch.begin(), p.scratch.end(), extras.p + run + 1);
    p.drop(0);
  } else {
    node_lefts.put(root, p.make_run(0));
  }
  set_node_end(root, nc - 1);
  if (node_count() > 2 * whole_nodes || extras.length() > 2 * whole_extras) return parse_again(n, notes, file);
  assert(well_numbered(*this, root));
  return root;
}

}  // namespace analyzer
