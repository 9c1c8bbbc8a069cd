// Calls of intrinsics, which the compiler gives their meaning by name. The
// first group takes its arguments as it needs them (some not evaluated at
// all); every other name has all its arguments lowered first.
#include <utility>

#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// The result of a call that gives no value: it has a type, but no address and no words.
operand nothing_of(uint32_t type) { return operand{type, 0, {0, 0}, 0}; }

}  // namespace

// Gives 0 both when the call has no instance and when the index is past its arguments, so callers
// must be ready for a missing type.
uint32_t emitter::type_argument(uint32_t call, uint32_t index) {
  uint32_t instance = c.called(call);
  if (instance == 0) return 0;
  std::vector<uint32_t> args = q().instance_args(instance);
  return index < args.size() ? args[index] : 0;
}

// A type that is no constant and a floating constant both give 0, which the caller cannot tell
// from a constant that is 0.
uint64_t emitter::constant_argument(uint32_t type) {
  if (type == 0 || q().type_kind(type) != ty::value) return 0;
  constant v = q().known_at(q().type_second(type)).value;
  return v.floating ? 0 : v.word;
}

// Finds the node the program wrote for the first argument. While a default argument is being
// lowered, a name in it may stand for a parameter of the called function; it is then traced to the
// argument at the call. With a `skip` of 1, parameter 2 is written argument 1. A parameter with no
// written argument gives the name itself. The node must be read under the table returned in
// `table`.
uint32_t emitter::written_argument(uint32_t call, uint32_t& table) {
  uint32_t args = q().right_of(call);
  uint32_t a = q().run_length(args) != 0 ? q().run_at(args, 0) : 0;
  table = q().current_table();
  const default_site& site = defaulting;
  if (site.node == 0 || a == 0 || q().node_kind(a) != nk::name) return a;
  uint32_t ref = q().ref_at(a);
  if ((ref & ref_local) == 0) return a;
  uint32_t param = ref & ref_low;
  for (uint32_t i = 0; i < q().run_length(site.params); ++i) {
    if (q().run_at(site.params, i) != param) continue;
    if (i < site.skip) return a;
    uint32_t k = i - site.skip;
    frame_keep keep_frame(q());
    // `site.args` is a run in the call's own table, so that table has to be current before its
    // length or items are read.
    q().use_table(site.table);
    if (k >= q().run_length(site.args)) return a;
    table = site.table;
    return q().run_at(site.args, k);
  }
  return a;
}

// Inside a default argument the position is that of the call being completed, not of the default's
// own text. The record is built in a frame temporary and its fields are matched by name, so their
// order in the type does not matter.
operand emitter::call_site(uint32_t n, uint32_t type) {
  uint32_t site = defaulting.node != 0 ? defaulting.node : n;
  uint32_t file = defaulting.node != 0 ? defaulting.file : q().current_file();
  analyzer::place at = q().line_column(file, q().node_offset(file, site));
  layout l = shape(type);
  uint32_t temporary = temporary_of(type);
  // Cleared first, so a field whose name matches none of those below reads as zero.
  if (l.size != 0) build.clear(temporary, l.size);
  std::string signature;
  if (uint32_t decl = record().decl) c.signature_text(decl, signature);
  location base;
  base.kind = type;
  base.address = temporary;
  base.framed = true;
  for (uint32_t i = 0; i < l.count; ++i) {
    slot_field f = c.field_at(l, i);
    std::string_view name = q().name_text(f.name);
    location place = within(base, f.offset, f.type_id);
    if (name == "path")
      store(place, text_value(q().file_path(file), f.type_id));
    else if (name == "line")
      store(place, operand::one(f.type_id, build.word(at.line)));
    else if (name == "column")
      store(place, operand::one(f.type_id, build.word(at.column)));
    else if (name == "signature")
      store(place, text_value(signature, f.type_id));
  }
  return operand::at(type, temporary);
}

// A known scalar is folded without looking at what the call refers to. Otherwise the declaration's
// kind decides how its value is made, and an enum member with no recorded constant counts as zero.
operand emitter::value_of_call(uint32_t n, uint32_t type) {
  if (q().has_flag(n, rf::known) && type != 0 && c.is_scalar_type(type)) return known(q().value_at(n), type);
  uint32_t d = q().ref_at(n);
  if (is_decl_ref(d)) {
    switch (q().decl_kind(d)) {
      case dk::enum_member: {
        uint32_t k = q().decl_known(d);
        return k == 0 ? zero_value(type) : known(q().known_at(k).value, type);
      }
      case dk::variable: return load(global_place(d));
      case dk::function: return function_value(n, d);
      case dk::attribute: return attribute_value(d);
      default: break;
    }
  }
  problem(n, "`value_of` reaches nothing lowering knows.");
  return zero_value(type);
}

// Every match returns, so the order of the tests matters: an intrinsic that must not evaluate its
// arguments has to be handled above the loop that fills `words`, as anything below it has already
// emitted their code.
operand emitter::intrinsic(uint32_t n, uint32_t d) {
  uint32_t t = q().type_at(n);
  std::string_view name = q().name_text(q().decl_name(d));
  uint32_t args = q().right_of(n);
  // The first group: what takes its arguments as it needs them.
  if (name == "size_of" || name == "align_of") {
    uint32_t of = type_argument(n, 0);
    if (of == 0) return operand::one(t, build.word(0));
    layout l = shape(of);
    return operand::one(t, build.word(name == "size_of" ? l.size : l.align));
  }
  if (name == "os") return text_value(q().os(), t);
  if (name == "arch") return text_value(q().arch(), t);
  if (name == "backend") return text_value(q().backend(), t);
  if (name == "call_site") return call_site(n, t);
  if (name == "contracts") return operand::one(t, build.word(q().contracts_off() ? 0 : 1));
  if (name == "source_of" || name == "values_of") {
    uint32_t table = 0;
    uint32_t a = written_argument(n, table);
    // The node may belong to the caller's table, so that one is made current before its text or
    // values are read.
    frame_keep keep_frame(q());
    q().use_table(table);
    if (name == "source_of") return text_value(a == 0 ? std::string() : q().written_text(a), t);
    default_site saved = defaulting;
    // The written argument belongs to the calling code. With the site cleared, names in it are not
    // traced as parameters again and a `call_site` in it reports its own position.
    defaulting = default_site{};
    open_text(t);
    if (a != 0) write_values(a, "");
    operand text = owned_text(t);
    defaulting = saved;
    return text;
  }
  if (name == "name_of" || name == "path_of") {
    std::string text;
    uint32_t named = q().type_at(q().left_of(n));
    if (named != 0) q().describe_named(named, text, name == "path_of");
    return text_value(text, t);
  }
  if (name == "value_of") return value_of_call(n, t);
  if (name == "attached") return attached(n, t);
  if (name == "declarations" || name == "decl_of" || name == "members_of" || name == "owner_of" ||
      name == "attributes_of" || name == "params_of")
    return reflected_value(n);
  if (name == "compile_error") {
    // Checking reports every `compile_error` it reaches, and a program with
    // notes is not lowered: one met here was missed, and is no trap to run
    // into. Code lowered to be evaluated while checking leaves it to the
    // checker.
    if (!c.options.evaluating) problem(n, "A `compile_error` is lowered that checking did not report.");
    // Only a block that is still open gets an ending; a second one must not follow the first.
    if (!build.ended()) build.unreachable();
    return nothing_of(t);
  }
  if (name == "lanes_have" || name == "lanes_apply") return lanes(n, name == "lanes_have", t);
  if (name == "lanes_held") {
    bool held = !c.options.evaluating && q().backend() == "native" && c.options.level >= 2;
    return operand::one(t, build.word(held ? 1 : 0));
  }
  if (name.starts_with("atomic_")) return atomic(n, name, t);
  if (name == "fault") {
    // With no message both words stay 0. A text held in memory has its data pointer at offset 0
    // and its length at offset 8; otherwise the two come as words.
    uint32_t data = build.word(0), length = build.word(0);
    if (q().run_length(args) != 0) {
      operand text = value(q().run_at(args, 0));
      if (text.address != 0) {
        data = build.load(access::i64, text.address, 0);
        length = build.load(access::i64, text.address, 8);
      } else if (text.count == 2) {
        data = text.words[0];
        length = text.words[1];
      }
    }
    uint32_t operands[2] = {data, length};
    build.effect(op::fault, operands);
    return nothing_of(t);
  }
  // The second group: every argument is lowered first, in written order.
  std::vector<uint32_t> words;
  // The words of all arguments are put in one flat list, so an argument of two words shifts the
  // positions of those after it.
  for (uint32_t i = 0; i < q().run_length(args); ++i) operand::args(words, value(q().run_at(args, i)));
  auto first_word = [&]() { return words.empty() ? build.word(0) : words[0]; };
  auto one = [&](op kind, std::span<const uint32_t> operands, uint32_t aux = 0) {
    return operand::one(t, build.value(kind, operands, vt::word, aux, 0));
  };
  auto none = [&](op kind, std::span<const uint32_t> operands) {
    build.effect(kind, operands);
    return nothing_of(t);
  };
  if (name == "rank_of" || name == "member_at") {
    uint32_t e = unalias(type_argument(n, 0));
    if (q().named_kind(e) != dk::enum_type) {
      problem(n, "`rank_of` and `member_at` count the members of an enum.");
      return zero_value(t);
    }
    uint32_t w = first_word();
    return operand::one(t, name == "rank_of" ? member_rank(w, e) : member_of_rank(w, e));
  }
  // The library passes an alignment too, which the heap's blocks meet
  // anyway: the instructions take only the words they name.
  auto leading = [&](size_t count) {
    while (words.size() < count) words.push_back(build.word(0));
    // Pads with zeros or cuts to `count`: a size and an alignment with a count of 1 leave just the
    // size. The span points into `words`, which must not grow while it is in use.
    return std::span<const uint32_t>(words.data(), count);
  };
  // The last argument is all that tells this from the zeroed allocation below.
  if (name == "raw_allocate") return one(op::allocate, leading(1), 1);
  if (name == "raw_allocate_zeroed") return one(op::allocate, leading(1), 0);
  if (name == "raw_release") return none(op::release, leading(1));
  // Closes the object at the given address as the type argument's type, without releasing its
  // memory. If the type or the address is absent, no closing code is emitted.
  if (name == "close_where_it_is") {
    uint32_t of = type_argument(n, 0);
    if (of != 0 && !words.empty()) {
      location place;
      place.kind = of;
      place.address = words[0];
      close(place);
    }
    return nothing_of(t);
  }
  if (name == "raw_resize") return one(op::resize, leading(2));
  // The arguments left out default to 0, and the instruction takes all six.
  if (name == "syscall") return one(op::syscall, leading(7));
  if (name == "frame") return one(op::frame, {});
  if (name == "executable") return one(op::image, {});
  if (name == "environ") return one(op::environ, {});
  if (name == "take_signals") return one(op::signals, {});
  if (name == "current") return one(op::current, {});
  // From here to `exit`, operands pass through as written, with no padding or cutting, so the call
  // must supply what the instruction takes.
  if (name == "start") return one(op::start, words);
  if (name == "clone_thread") return one(op::clone, words);
  if (name == "catch_signal") return one(op::catch_, words);
  if (name == "exit") return none(op::exit, words);
  if (name == "abort") return none(op::abort, {});
  if (name == "trap") {
    uint32_t w = first_word();
    std::span<const uint32_t> operands(&w, 1);
    build.results(op::trap, operands, {});
    return nothing_of(t);
  }
  if (name == "square_root") {
    uint32_t w = first_word();
    return operand::one(t, build.unary(op::fsqrt, w));
  }
  static constexpr std::pair<std::string_view, op> bits[] = {
      {"ones_in", op::ones}, {"zeros_leading", op::clz}, {"zeros_trailing", op::ctz}, {"bytes_reversed", op::bswap}};
  for (auto [text, kind] : bits)
    if (name == text) return operand::one(t, build.unary(kind, first_word()));
  // Reached by any name no test above took. The zero value lets lowering go on after the problem
  // is noted.
  problem(n, "The intrinsic is not lowered.");
  return zero_value(t);
}

}  // namespace compiler
