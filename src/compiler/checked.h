// The checked program as lowering reads it: the one door from lowering into
// the checker. Lowering asks its questions here and never touches the
// checker's record, so the checker's inside can change without reaching the
// lowering. A query that lowering needs and this door lacks is added here,
// with its one-line contract.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/checker/decls.h"
#include "analyzer/checker/types.h"
#include "analyzer/keyed.h"
#include "analyzer/names.h"

namespace analyzer {
struct checker;
struct source;
struct frame;
}  // namespace analyzer

namespace compiler {

class frame_keep;

using analyzer::bt;
using analyzer::df;
using analyzer::dk;
using analyzer::ty;
using analyzer::word;

class checked {
 public:
  explicit checked(analyzer::checker& c) : c_(&c) {}

  // Names: one id per text, the same in every question.
  uint32_t intern(std::string_view text);
  std::string_view name_text(uint32_t name) const;

  // Types, read from the checker's type table; kinds are `ty`.
  uint8_t type_kind(uint32_t type) const;
  uint32_t type_first(uint32_t type) const;
  uint32_t type_second(uint32_t type) const;
  uint32_t part_count(uint32_t type) const;
  uint32_t part_at(uint32_t type, uint32_t i) const;
  std::vector<uint32_t> parts_of(uint32_t type) const;
  // A pack whose element types are still open.
  bool is_open_pack(uint32_t type) const;
  // The function type of a result and parameters, hash-consed.
  uint32_t function_type(uint32_t result, std::span<const uint32_t> params, bool variadic);
  // The type with its aliases chased; 0, after the checker's note, when the
  // chain does not end within 32 steps.
  uint32_t unalias(uint32_t type);
  // The default type of an untyped constant type; other types unchanged.
  uint32_t settle(uint32_t type);
  // A member's type written for the type arguments of the owner's type.
  uint32_t instantiated(uint32_t member_type, uint32_t owner_decl, uint32_t owner_type);
  // The standard library's span of the element type; 0 without one.
  uint32_t span_of(uint32_t element);
  // The standard library's declaration of a fixed word; 0 when none.
  uint32_t std_decl(uint32_t word_id);
  // Appends the type's text as messages write it.
  void describe_into(uint32_t type, std::string& text, uint32_t depth) const;
  // Appends one type argument: a closed pack element by element, ", "
  // before every item once `separated` is set (and sets it).
  void describe_arg(uint32_t type, std::string& text, bool& separated) const;

  // Declarations; kinds are `dk`, flags `df`.
  uint8_t decl_kind(uint32_t decl) const;
  uint32_t decl_name(uint32_t decl) const;
  bool decl_has(uint32_t decl, uint32_t flag) const;
  uint32_t decl_file(uint32_t decl) const;
  uint32_t decl_module(uint32_t decl) const;
  uint32_t decl_owner(uint32_t decl) const;
  uint32_t decl_type(uint32_t decl) const;
  // Its member declarations, in declaration order.
  std::vector<uint32_t> decl_children(uint32_t decl) const;
  // Settles the declaration: kind, flags, type and members are valid after.
  void resolve(uint32_t decl);
  // The type parameters the declaration declares itself.
  uint32_t own_param_count(uint32_t decl) const;
  // An enum's integer type, resolving the enum unless it is resolving now.
  uint32_t enum_base(uint32_t enum_decl);
  // An enum member's value as a 64-bit integer; 0 for a real or no value.
  uint64_t enum_integer(uint32_t member) const;
  // Whether the field is spread into its owner.
  bool is_spread(uint32_t field) const;

  // Modules: module 0 is the program's root.
  uint32_t module_name(uint32_t module) const;
  uint32_t module_parent(uint32_t module) const;

  // The `extern import` declarations, in the order checking met them.
  std::span<const analyzer::file_node> libraries() const;
  // The result table of a whole file.
  uint32_t file_table(uint32_t file) const;
  // The source of a file (its path and line starts); null for a number no
  // file has.
  const analyzer::source* source_of(uint32_t file) const;

  // Results and nodes, read in the current result table.
  void use_table(uint32_t table);
  uint32_t left_of(uint32_t node) const;
  // The written text of the node's own token.
  std::string_view text_of(uint32_t node) const;
  // Appends the bytes a text literal's body stands for, escapes decoded.
  static void decode_text(std::string_view raw, std::string& out);

 private:
  friend class frame_keep;
  analyzer::checker* c_;
};

// Keeps the checker's current position and puts it back when it ends, so a
// question that switches result tables leaves the checker where it was.
class frame_keep {
 public:
  explicit frame_keep(checked& q);
  ~frame_keep();
  frame_keep(const frame_keep&) = delete;
  frame_keep& operator=(const frame_keep&) = delete;

 private:
  analyzer::checker* c_;
  std::unique_ptr<analyzer::frame> saved_;
};

}  // namespace compiler
