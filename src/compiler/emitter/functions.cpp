// Functions used as values (declared functions, their adapters, C functions
// and callbacks) and calls of intrinsics, which the compiler gives their
// meaning by name.
#include <utility>

#include "compiler/emitter/emitter.h"

namespace compiler {

operand emitter::function_value(uint32_t node, uint32_t decl) {
  uint32_t t = q().type_at(node);
  if (!is_decl_ref(decl)) {
    problem(node, "The name refers to nothing.");
    return zero_value(t);
  }
  if (q().decl_has(decl, df::foreign)) {
    uint32_t address = build.value(op::c_address, {}, vt::word, c.linked_of(decl), 0);
    return operand::one(t, address);
  }
  uint32_t cfn = q().std_decl(word::cfn);
  uint32_t u = unalias(t);
  if (q().decl_has(decl, df::callback) && cfn != 0 && q().type_kind(u) == ty::named && q().type_first(u) == cfn) {
    uint32_t f = c.function_of(decl, 0);
    return operand::one(t, build.value(op::callback, {}, vt::word, f, 0));
  }
  uint32_t f = c.function_of(decl, c.called(node));
  if (q().has_flag(node, rf::adapted)) {
    uint32_t to = q().converted(node);
    uint64_t key = uint64_t(q().current_table()) << 32 | node;
    uint32_t adapter;
    if (auto found = c.adapter_ids.find(key); found != c.adapter_ids.end()) {
      adapter = found->second;
    } else {
      std::string name = c.program.functions[f].name + " (adapted)";
      adapter = c.add_function(std::move(name), c.signature_of(to));
      compiler::function& a = c.program.functions[adapter];
      a.adapted = f + 1;
      a.node = node;
      a.table = q().current_table();
      a.file = q().current_file();
      a.offset = q().node_offset(a.file, node);
      a.taken = true;
      c.adapter_ids.emplace(key, adapter);
      c.want(adapter);
    }
    c.names(function, adapter);
    uint32_t index = build.word(adapter + 1);
    return operand::two(to, index, build.word(0));
  }
  c.program.functions[f].taken = true;
  c.names(function, f);
  uint32_t index = build.word(f + 1);
  return operand::two(t, index, build.word(0));
}

operand emitter::intrinsic(uint32_t n, uint32_t d) {
  uint32_t t = q().type_at(n);
  std::string_view name = q().name_text(q().decl_name(d));
  // The first group: what takes its arguments as it needs them.
  if (name == "size_of" || name == "align_of") {
    // Without a generic instance on the call there is no type to measure.
    const uint32_t instance = c.called(n);
    const std::vector<uint32_t> args = instance == 0 ? std::vector<uint32_t>{} : q().instance_args(instance);
    if (args.empty()) return operand::one(t, build.word(0));
    const layout l = shape(args[0]);
    return operand::one(t, build.word(name == "size_of" ? l.size : l.align));
  }
  if (name == "contracts") return operand::one(t, build.word(q().contracts_off() ? 0 : 1));
  if (name == "lanes_held") return operand::one(t, build.word(0));
  if (name == "compile_error") {
    build.unreachable();
    return operand{t, 0, {0, 0}, 0};
  }
  uint32_t args = q().right_of(n);
  if (name == "fault") {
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
    return operand{t, 0, {0, 0}, 0};
  }
  static constexpr std::string_view first_group[] = {
      "os", "arch", "backend", "call_site", "source_of", "values_of", "name_of", "path_of", "value_of",
      "attached", "lanes_have", "lanes_apply", "rank_of", "member_at"};
  for (std::string_view other : first_group) {
    if (name != other) continue;
    problem(n, "The intrinsic is not lowered.");
    return zero_value(t);
  }
  std::vector<uint32_t> words;
  if (!name.starts_with("atomic_")) {
    for (uint32_t i = 0; i < q().run_length(args); ++i) operand::args(words, value(q().run_at(args, i)));
  }
  auto first_word = [&]() { return words.empty() ? build.word(0) : words[0]; };
  auto one = [&](op kind, std::span<const uint32_t> operands, uint32_t aux = 0) {
    return operand::one(t, build.value(kind, operands, vt::word, aux, 0));
  };
  auto none = [&](op kind, std::span<const uint32_t> operands) {
    build.effect(kind, operands);
    return operand{t, 0, {0, 0}, 0};
  };
  // The machine's blocks are aligned for every type: the size and the
  // block are the operands, the alignment is not.
  std::span<const uint32_t> first(words.data(), words.empty() ? 0 : 1);
  if (name == "raw_allocate") return one(op::allocate, first, 1);
  if (name == "raw_allocate_zeroed") return one(op::allocate, first, 0);
  if (name == "raw_release") return none(op::release, first);
  if (name == "raw_resize") return one(op::resize, words);
  if (name == "syscall") return one(op::syscall, words);
  if (name == "frame") return one(op::frame, {});
  if (name == "executable") return one(op::image, {});
  if (name == "environ") return one(op::environ, {});
  if (name == "take_signals") return one(op::signals, {});
  if (name == "current") return one(op::current, {});
  if (name == "start") return one(op::start, words);
  if (name == "clone_thread") return one(op::clone, words);
  if (name == "catch_signal") return one(op::catch_, words);
  if (name == "exit") return none(op::exit, words);
  if (name == "abort") return none(op::abort, {});
  if (name == "trap") {
    uint32_t w = first_word();
    std::span<const uint32_t> operands(&w, 1);
    build.results(op::trap, operands, {});
    return operand{t, 0, {0, 0}, 0};
  }
  if (name == "square_root") {
    uint32_t w = first_word();
    return operand::one(t, build.unary(op::fsqrt, w));
  }
  static constexpr std::pair<std::string_view, op> bits[] = {
      {"ones_in", op::ones}, {"zeros_leading", op::clz}, {"zeros_trailing", op::ctz}, {"bytes_reversed", op::bswap}};
  for (auto [text, kind] : bits)
    if (name == text) return operand::one(t, build.unary(kind, first_word()));
  problem(n, "The intrinsic is not lowered.");
  return zero_value(t);
}

}  // namespace compiler
