// Contracts: pre-conditions and assertions checked where they stand,
// post-conditions registered with their scope and checked where it is left,
// with the `old` values they read taken where they stand. A failed check
// builds its sentence at run time and faults with it.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// The values index `prefixes`, so both must keep the same order.
enum class clause : uint8_t { expects = 0, asserts = 1, ensures = 2 };

constexpr std::string_view prefixes[] = {
    "A pre-condition failed: ",
    "An assertion failed: ",
    "A post-condition failed: ",
};

// Taken off the end of a message, because `report_contract` adds its own after the values.
constexpr uint8_t full_stop = '.';

}  // namespace

// Pre-conditions and assertions are checked on the spot as a statement of their own. Any other
// name is treated as a post-condition: its `old` values are taken now, and a local without a place
// is declared whose `checks` flag marks it for `check_ensures`.
void emitter::contract_statement(uint32_t node) {
  uint32_t name = q().node_name(node);
  if (name == analyzer::fixed::expects || name == analyzer::fixed::asserts) {
    statement_mark mark = begin_statement();
    check_contract(node);
    end_statement(mark);
    return;
  }
  keep_earlier(q().left_of(node));
  location none;
  uint32_t index = declare(node, none, true);
  locals[index].checks = true;
}

// Walks the condition with an explicit stack and evaluates what each `old` wraps at this point of
// the function. The walk does not go below an `old`, so one nested in another is not taken
// separately.
void emitter::keep_earlier(uint32_t condition) {
  std::vector<uint32_t> work{condition};
  std::vector<uint32_t> children;
  while (!work.empty()) {
    uint32_t n = work.back();
    work.pop_back();
    // A child that is absent is node 0.
    if (n == 0) continue;
    nk kind = q().node_kind(n);
    // A lambda's body runs later, and takes no `old` value here.
    if (kind == nk::lambda) continue;
    if (kind != nk::old_value) {
      children.clear();
      q().children(n, children);
      work.insert(work.end(), children.begin(), children.end());
      continue;
    }
    uint32_t t = q().type_at(n);
    statement_mark mark = begin_statement();
    operand v = value_as(q().left_of(n), t);
    adopt(v);
    // The value moves to a place of its own before the statement ends, so it outlasts the
    // temporaries used to compute it.
    location place = fresh_place(t);
    store(place, v);
    end_statement(mark);
    // Declared under the `old` node itself, which is the key `local_of` looks locals up by.
    declare(n, place, false);
  }
}

// Branches on the condition, fills the failing block with the report, and leaves the builder in
// the passing block, where the code that follows is appended. The source position is put back, so
// that code does not inherit the contract's.
void emitter::check_contract(uint32_t node) {
  uint64_t saved = build.pos;
  if (node != 0) at_node(node);
  uint32_t pass = build.new_block(), fail = build.new_block();
  branch_on(q().left_of(node), pass, fail);
  build.seal(fail);
  build.switch_to(fail);
  report_contract(node);
  build.seal(pass);
  build.switch_to(pass);
  build.pos = saved;
}

// Appends constant bytes to the text being formatted, so `open_text` must have come first.
void emitter::format_piece(std::string_view text) {
  build.effect(op::format_text, {}, c.text_datum(text), 0);
}

// For the condition `n > 0` with the message "n must be positive." and n at 0, the sentence reads
// "A pre-condition failed: n must be positive, with n = 0." Without a message, the condition as
// written takes its place.
void emitter::report_contract(uint32_t node) {
  statement_mark mark = begin_statement();
  uint32_t name = q().node_name(node);
  clause kind = name == analyzer::fixed::expects ? clause::expects : name == analyzer::fixed::asserts ? clause::asserts : clause::ensures;
  uint32_t condition = q().left_of(node);
  open_text(q().type_at(node));
  format_piece(prefixes[static_cast<uint8_t>(kind)]);
  uint32_t message = q().record(node, ri::contract::message);
  // A literal message is decoded and trimmed while compiling; any other message is known only at
  // run time, and `format_sentence` trims it there.
  if (message != 0 && q().node_kind(message) == nk::string) {
    std::string bytes;
    decode_literal(q().text_of(message), bytes);
    if (!bytes.empty() && bytes.back() == full_stop) bytes.pop_back();
    format_piece(bytes);
  } else if (message != 0) {
    format_sentence(message);
  } else {
    format_piece(q().written_text(condition));
  }
  write_values(condition, ", with ");
  format_piece(".");
  operand text = owned_text(q().type_at(node));
  adopt(text);
  layout l = shape(text.kind);
  // In a string of three or more fields, field 1 is the address of the bytes and field 2 their
  // count; a smaller layout is read as two words at 0 and 8.
  uint64_t data_at = l.count >= 2 ? c.field_at(l, 1).offset : 0;
  uint64_t length_at = l.count >= 3 ? c.field_at(l, 2).offset : 8;
  uint32_t words[2] = {build.load(access::i64, text.address, data_at),
                       build.load(access::i64, text.address, length_at)};
  build.effect(op::fault, words);
  // The failing block has to end here, as nothing joins it back to the passing one.
  if (!build.ended()) build.unreachable();
  drop_kept(mark);
}

// Accepts the message as a view in memory, with its address at 0 and length at 8, or as words,
// where a missing word counts as zero.
void emitter::format_sentence(uint32_t message) {
  operand v = value(message);
  uint32_t data, length;
  if (v.address != 0) {
    data = build.load(access::i64, v.address, 0);
    length = build.load(access::i64, v.address, 8);
  } else {
    data = v.count > 0 ? v.words[0] : build.word(0);
    length = v.count > 1 ? v.words[1] : build.word(0);
  }
  // A message that ends in a full stop loses that one byte.
  uint32_t n = build.variable(vt::word);
  build.assign(n, length);
  uint32_t check = build.new_block(), cut = build.new_block(), done = build.new_block();
  // An empty message skips the test, which would otherwise read the byte before its data.
  build.branch(build.binary(op::ne, length, build.word(0)), check, done);
  build.seal(check);
  build.switch_to(check);
  uint32_t last = build.binary(op::add, data, build.binary(op::sub, length, build.word(1)));
  uint32_t byte = build.load(access::u8, last, 0);
  build.branch(build.binary(op::eq, byte, build.word(full_stop)), cut, done);
  build.seal(cut);
  build.switch_to(cut);
  build.assign(n, build.binary(op::sub, length, build.word(1)));
  build.jump(done);
  // Sealed only now that all three edges into it exist: empty message, no full stop, and the stop
  // cut off.
  build.seal(done);
  build.switch_to(done);
  uint32_t words[2] = {data, build.read(n)};
  build.effect(op::format_bytes, words);
}

// Stands in for `end_statement` on a path that has faulted: it rewinds the lists of kept values
// and cells to the mark, so the code lowered next for the passing path does not see them.
void emitter::drop_kept(const statement_mark& mark) {
  // This path never goes on, so nothing is closed.
  while (kept.size() > mark.kept) {
    uint32_t cell = kept.back().cell;
    kept.pop_back();
    unhold(cell);
  }
  release(mark.cells);
}

void emitter::check_ensures(const local_info& local) {
  // The end of the scope cannot be reached from here, so there is nothing to check.
  if (build.ended()) return;
  uint32_t named = q().record(local.node, ri::contract::binding);
  // A post-condition that names the result applies only where a value is being returned, not where
  // its scope ends otherwise.
  if (named != 0 && !returning) return;
  statement_mark mark = begin_statement();
  uint64_t scope = scope_mark();
  if (named != 0) {
    location place = new_place(named, returned.kind, ck::local);
    store(place, returned);
    // Declared as not closing: the name is only a way to read the result.
    declare(named, place, false);
  }
  check_contract(local.node);
  end_statement(mark);
  forget_locals(scope);
}

// Views of one-byte elements and strings in memory are written as their bytes. Everything else,
// including references and views held in words, goes to the general formatter with its layout.
void emitter::format_value(const operand& v) {
  uint32_t t = unalias(v.kind);
  bool reference = c.is_reference_type(t);
  uint32_t element = reference ? 0 : c.viewed(t);
  if (element != 0 && v.address != 0) {
    layout e = shape(element);
    if (e.size == 1 && e.kind != lk::record) {
      uint32_t words[2] = {build.load(access::i64, v.address, 0), build.load(access::i64, v.address, 8)};
      build.effect(op::format_bytes, words);
      return;
    }
  }
  if (!reference && c.is_string(t) && v.address != 0) {
    layout l = shape(t);
    if (l.count >= 3) {
      uint32_t words[2] = {build.load(access::i64, v.address, c.field_at(l, 1).offset),
                           build.load(access::i64, v.address, c.field_at(l, 2).offset)};
      build.effect(op::format_bytes, words);
      return;
    }
  }
  std::vector<uint32_t> words;
  operand::args(words, v);
  build.effect(op::format_value, words, c.layout_of(t), 0);
}

// A comparison shows both sides, other operators show nothing, and any remaining condition shows
// itself. For `a < b` with 3 and 2 this adds ", with a = 3, b = 2"; for `a < 10` only `a` is
// shown.
void emitter::write_values(uint32_t condition, std::string_view prefix) {
  uint32_t parts[2] = {condition, 0};
  nk kind = q().node_kind(condition);
  if (kind == nk::binary && tk::compares(q().token_kind(condition))) {
    parts[0] = q().left_of(condition);
    parts[1] = q().right_of(condition);
  } else if (kind == nk::binary || kind == nk::unary) {
    return;
  }
  bool written = false;
  for (uint32_t part : parts) {
    if (part == 0) continue;
    nk k = q().node_kind(part);
    // A literal's text already gives its value.
    if (k == nk::number || k == nk::character || k == nk::string || k == nk::boolean || k == nk::null_lit) continue;
    // The prefix waits for the first part shown, so a comparison of two literals leaves no
    // dangling "with".
    if (!written && !prefix.empty()) format_piece(prefix);
    if (written) format_piece(", ");
    written = true;
    format_piece(q().written_text(part));
    format_piece(" = ");
    uint64_t mark = taken.size();
    format_value(value(part));
    // Cells taken for this part are free again before the next one is lowered.
    release(mark);
  }
}

}  // namespace compiler
