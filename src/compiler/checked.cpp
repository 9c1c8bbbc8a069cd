#include "compiler/checked.h"

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/checker.h"
#include "analyzer/checker/constants/constants.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/steps.h"

namespace compiler {

uint32_t checked::intern(std::string_view text) { return c_->nms->intern(text); }
std::string_view checked::name_text(uint32_t name) const { return c_->nms->text(name); }

uint8_t checked::type_kind(uint32_t type) const { return c_->types.kind_of(type); }
uint32_t checked::type_first(uint32_t type) const { return c_->types.first_of(type); }
uint32_t checked::type_second(uint32_t type) const { return c_->types.second_of(type); }
uint32_t checked::part_count(uint32_t type) const { return c_->types.part_count(type); }
uint32_t checked::part_at(uint32_t type, uint32_t i) const { return c_->types.part_at(type, i); }
std::vector<uint32_t> checked::parts_of(uint32_t type) const { return c_->types.parts_of(type); }
bool checked::is_open_pack(uint32_t type) const { return c_->types.is_open_pack(type); }

uint32_t checked::function_type(uint32_t result, std::span<const uint32_t> params, bool variadic) {
  return c_->types.function(result, params, variadic);
}

uint32_t checked::unalias(uint32_t type) { return analyzer::unalias(*c_, type); }
uint32_t checked::settle(uint32_t type) { return analyzer::settle(*c_, type); }

uint32_t checked::instantiated(uint32_t member_type, uint32_t owner_decl, uint32_t owner_type) {
  return analyzer::instantiated(*c_, member_type, owner_decl, owner_type);
}

uint32_t checked::span_of(uint32_t element) { return analyzer::span_of(*c_, element); }
uint32_t checked::std_decl(uint32_t word_id) { return analyzer::std_decl(*c_, word_id); }

void checked::describe_into(uint32_t type, std::string& text, uint32_t depth) const {
  analyzer::describe_into(*c_, type, text, depth);
}

void checked::describe_arg(uint32_t type, std::string& text, bool& separated) const {
  if (c_->types.is_known_pack(type)) {
    for (uint32_t e : c_->types.parts_view(type)) describe_arg(e, text, separated);
    return;
  }
  if (separated) text += ", ";
  separated = true;
  analyzer::describe_type_into(*c_, type, text, 0);
}

uint8_t checked::decl_kind(uint32_t decl) const { return c_->decls.kind(decl); }
uint32_t checked::decl_name(uint32_t decl) const { return c_->decls.names[decl]; }
bool checked::decl_has(uint32_t decl, uint32_t flag) const { return c_->decls.has(decl, flag); }
uint32_t checked::decl_file(uint32_t decl) const { return c_->decls.files[decl]; }

const analyzer::source* checked::source_of(uint32_t file) const {
  return file < c_->units.size() ? c_->units[file].src : nullptr;
}
uint32_t checked::decl_module(uint32_t decl) const { return c_->decls.modules[decl]; }
uint32_t checked::decl_owner(uint32_t decl) const { return c_->decls.owners[decl]; }
uint32_t checked::decl_type(uint32_t decl) const { return c_->decls.types[decl]; }

std::vector<uint32_t> checked::decl_children(uint32_t decl) const {
  return c_->decls.list_of(c_->decls.children[decl]);
}

void checked::resolve(uint32_t decl) { analyzer::resolve_decl(*c_, decl); }
uint32_t checked::own_param_count(uint32_t decl) const { return analyzer::own_param_count(*c_, decl); }
uint32_t checked::enum_base(uint32_t enum_decl) { return analyzer::enum_integer(*c_, enum_decl); }

uint64_t checked::enum_integer(uint32_t member) const {
  uint32_t id = c_->decl_value(member);
  if (id == 0 || id >= c_->consts.knowns.size()) return 0;
  const analyzer::constant& v = c_->consts.knowns[id].value;
  if (v.floating) return 0;
  return v.negative ? ~v.word + 1 : v.word;
}

bool checked::is_spread(uint32_t field) const { return analyzer::is_spread(*c_, field); }

uint32_t checked::module_name(uint32_t module) const { return c_->modules.names[module]; }
uint32_t checked::module_parent(uint32_t module) const { return c_->modules.parents[module]; }

std::span<const analyzer::file_node> checked::libraries() const { return c_->libraries; }
uint32_t checked::file_table(uint32_t file) const { return c_->units[file].table; }

void checked::use_table(uint32_t table) { c_->use_table(table); }
uint32_t checked::left_of(uint32_t node) const { return c_->left_of(node); }
std::string_view checked::text_of(uint32_t node) const { return c_->text_of(node); }

void checked::decode_text(std::string_view raw, std::string& out) { analyzer::decode_text(raw, out); }

frame_keep::frame_keep(checked& q) : c_(q.c_), saved_(std::make_unique<analyzer::frame>(q.c_->at)) {}
frame_keep::~frame_keep() { c_->at = *saved_; }

}  // namespace compiler
