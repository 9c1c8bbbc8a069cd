/*
 * Answers lowering's questions by calling on the one checker record behind `c_`, adding range
 * checks and copying lists out where the caller needs them. Answers about nodes depend on the
 * record's current position: use_table chooses the result table, and frame_keep puts the old
 * position back after a detour. Some questions only read, while others, such as resolve,
 * check_late and check_instance, make the checker do more work. Body rows also have a life cycle
 * here: lowering_reads and lowering_done bracket their use, and give_back_body and give_back_pages
 * may then move the rows that remain, after which the current position is brought up to date.
 */
#include "compiler/checked.h"

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/checker.h"
#include "analyzer/checker/constants/constants.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/knowns/knowns.h"
#include "analyzer/checker/reflection/reflection.h"
#include "analyzer/checker/declcheck/declcheck.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/traits/satisfy.h"
#include "analyzer/checker/traits/traits.h"
#include "analyzer/lines.h"

namespace compiler {

uint32_t checked::intern(std::string_view text) { return c_->nms->intern(text); }
std::string_view checked::name_text(uint32_t name) const { return c_->nms->text(name); }

std::vector<uint32_t> checked::parts_of(uint32_t type) const { return c_->types.parts_of(type); }
bool checked::is_open_pack(uint32_t type) const { return c_->types.is_open_pack(type); }

uint32_t checked::function_type(uint32_t result, std::span<const uint32_t> params, bool variadic) {
  return c_->types.function(result, params, variadic);
}

uint32_t checked::settle(uint32_t type) { return analyzer::settle(*c_, type); }

uint32_t checked::instantiated(uint32_t member_type, uint32_t owner_decl, uint32_t owner_type) {
  return analyzer::instantiated(*c_, member_type, owner_decl, owner_type);
}

uint32_t checked::span_of(uint32_t element) { return analyzer::span_of(*c_, element); }
uint32_t checked::std_decl(uint32_t word_id) { return analyzer::std_decl(*c_, word_id); }

void checked::describe_into(uint32_t type, std::string& text, uint32_t depth) const {
  analyzer::describe_into(*c_, type, text, depth);
}

// Packs are flattened by recursion, and `separated` is shared by reference through all levels, so
// the comma rule holds across pack borders. The arguments A, then a pack of B and C, come out as
// "A, B, C"; an empty pack adds neither text nor a comma and leaves `separated` as it was.
void checked::describe_arg(uint32_t type, std::string& text, bool& separated) const {
  if (c_->types.is_known_pack(type)) {
    for (uint32_t e : c_->types.parts_view(type)) describe_arg(e, text, separated);
    return;
  }
  if (separated) text += ", ";
  separated = true;
  analyzer::describe_type_into(*c_, type, text, 0);
}

const analyzer::source* checked::source_of(uint32_t file) const {
  return file < c_->units.size() ? c_->units[file].src : nullptr;
}

// The list is copied out, so the caller can go on asking questions while looping over it.
std::vector<uint32_t> checked::decl_children(uint32_t decl) const {
  return c_->decls.list_of(c_->decls.children[decl]);
}

void checked::resolve(uint32_t decl) { analyzer::resolve_decl(*c_, decl); }
uint32_t checked::own_param_count(uint32_t decl) const { return analyzer::own_param_count(*c_, decl); }
uint32_t checked::enum_base(uint32_t enum_decl) { return analyzer::enum_integer(*c_, enum_decl); }

// The constant is stored as a sign and a magnitude, and the result is its two's complement: -3 has
// word 3 and gives ~3 + 1, which is 0xFFFFFFFFFFFFFFFD. A result of 0 can thus mean the value 0, a
// missing value or a floating one.
uint64_t checked::enum_integer(uint32_t member) const {
  uint32_t id = c_->decl_value(member);
  if (id == 0 || id >= c_->consts.knowns.size()) return 0;
  const analyzer::constant& v = c_->consts.knowns[id].value;
  if (v.floating) return 0;
  return v.negative ? ~v.word + 1 : v.word;
}

bool checked::is_spread(uint32_t field) const { return analyzer::is_spread(*c_, field); }

uint32_t checked::decl_count() const { return c_->decls.count(); }

// The `depended` column may be shorter than the declaration list, so a declaration past its end
// counts as not reached.
bool checked::is_reached(uint32_t decl) const {
  return decl < c_->deps.depended.length() && c_->deps.depended[decl] != 0;
}

uint32_t checked::instance_kind(uint32_t instance) const {
  return instance < c_->generics.instances.size() ? c_->generics.instances[instance].kind : 0;
}
uint32_t checked::instance_table(uint32_t instance) const {
  return instance < c_->generics.instances.size() ? c_->generics.instances[instance].table : 0;
}
bool checked::instance_flawed(uint32_t instance) const {
  return instance < c_->generics.instances.size() && c_->generics.instances[instance].flawed;
}

uint32_t checked::called(uint32_t node) const { return analyzer::called_at(*c_, node); }

// An unknown instance gives an empty list, the same answer as an instance without type arguments.
std::vector<uint32_t> checked::instance_args(uint32_t instance) const {
  if (instance >= c_->generics.instances.size()) return {};
  return c_->types.parts_of(c_->generics.instances[instance].args);
}

uint32_t checked::owner_instance(uint32_t method, uint32_t receiver_type) {
  return analyzer::owner_instance(*c_, method, receiver_type, 0);
}

uint32_t checked::implementing_member(uint32_t type, uint32_t method, uint32_t trait_type) {
  return analyzer::implementing_member(*c_, type, method, trait_type);
}

uint32_t checked::param_count(uint32_t decl) const { return c_->decls.list_length(c_->decls.params[decl]); }

uint32_t checked::module_decl(uint32_t module, uint32_t name) const { return c_->modules.decl_of(module, name); }
uint32_t checked::module_child(uint32_t module, uint32_t name) const { return c_->modules.child(module, name); }

uint32_t checked::module_name(uint32_t module) const { return c_->modules.names[module]; }
uint32_t checked::module_parent(uint32_t module) const { return c_->modules.parents[module]; }

std::span<const analyzer::file_node> checked::libraries() const { return c_->libraries; }
uint32_t checked::file_table(uint32_t file) const { return c_->units[file].table; }

uint32_t checked::file_count() const { return static_cast<uint32_t>(c_->units.size()); }

// The view points into the source's own path, so it is valid only as long as that source is. A
// file number out of range and a file without a source both give an empty view.
std::string_view checked::file_path(uint32_t file) const {
  if (file >= c_->units.size() || c_->units[file].src == nullptr) return {};
  return c_->units[file].src->path;
}

analyzer::place checked::line_column(uint32_t file, uint32_t offset) const {
  if (file >= c_->units.size() || c_->units[file].src == nullptr) return {};
  return c_->units[file].src->place_of(offset);
}

bool checked::checks_off() const { return c_->checks_off; }
bool checked::contracts_off() const { return c_->contracts_off; }
// A target name id of 0 means the setting was not given, and the answer is then the empty text; os
// and arch below follow the same rule.
std::string_view checked::backend() const { return c_->target.backend == 0 ? "" : c_->nms->text(c_->target.backend); }
std::string_view checked::os() const { return c_->target.os == 0 ? "" : c_->nms->text(c_->target.os); }
std::string_view checked::arch() const { return c_->target.arch == 0 ? "" : c_->nms->text(c_->target.arch); }
void checked::describe_named(uint32_t type, std::string& text, bool qualified) const {
  analyzer::describe_type_into(*c_, type, text, 0, analyzer::name_style{.owned = false, .qualified = qualified});
}

void checked::use_table(uint32_t table) { c_->use_table(table); }

// Table 0 is never a candidate, and the scan goes up by table number, which yields the order of
// making. Base and count must both match exactly, so a table that covers only part of the range is
// left out.
std::vector<uint32_t> checked::child_tables(uint32_t base, uint32_t count) const {
  std::vector<uint32_t> out;
  const analyzer::result_store& r = c_->results;
  const std::vector<analyzer::rtable>& tables = r.tables;
  // A piece of a file's own rows stands for the file, as in keys: the
  // check may have been in another piece than the one lowering is in.
  auto key = [&](uint32_t t) { return r.giving_back ? r.key_table(t, c_->units[tables[t].file].table) : t; };
  // Both sides of the parent test go through `key`. If only one did, a loop checked in one piece
  // of a file and lowered in another would find none of its tables.
  const uint32_t here = key(c_->at.table);
  for (uint32_t t = 1; t < tables.size(); ++t)
    if (tables[t].base == base && tables[t].count == count && key(tables[t].parent) == here) out.push_back(t);
  return out;
}

uint32_t checked::chosen_arm(uint32_t node) const {
  return node == 0 ? 0 : c_->chosen_arms.get_or(c_->table_node_of(node), 0);
}
bool checked::is_place(uint32_t node) const { return analyzer::is_place(*c_, node); }
uint32_t checked::param_name(uint32_t node) const { return node == 0 ? 0 : c_->param_name(node); }
bool checked::target_holds(uint32_t node) { return analyzer::target_holds(*c_, node); }
std::string_view checked::text_of(uint32_t node) const { return c_->text_of(node); }

uint32_t checked::decl_node(uint32_t decl) const { return c_->decls.nodes[decl]; }
uint32_t checked::next_overload(uint32_t decl) const { return c_->decls.overloads[decl]; }
bool checked::has_body(uint32_t decl) const { return analyzer::has_body(*c_, decl); }
bool checked::trait_asks(uint32_t decl) const { return analyzer::trait_asks(*c_, decl); }
bool checked::typed_default(uint32_t decl) { return analyzer::typed_default(*c_, decl); }
uint32_t checked::decl_known(uint32_t decl) const { return c_->decl_value(decl); }

// Id 0 and an id past the end give a default value whose kind is kk::invalid, so callers test the
// kind before they use the rest.
known_value checked::known_at(uint32_t id) const {
  if (id == 0 || id >= c_->consts.knowns.size()) return {};
  const analyzer::known& k = c_->consts.knowns[id];
  return {k.kind, k.value, k.decl};
}

uint32_t checked::known_count(uint32_t id) const { return analyzer::known_count(*c_, id); }
uint32_t checked::known_part(uint32_t id, uint32_t i) const { return analyzer::known_part(*c_, id, i); }
std::string_view checked::known_text(uint32_t id) const { return analyzer::known_text(*c_, id); }

uint32_t checked::record_in(uint32_t decl, uint32_t i) const { return c_->record_in(decl, i); }

void checked::check_late(uint32_t decl) {
  analyzer::reach(*c_, decl);
  analyzer::check_decl(*c_, decl);
}

void checked::check_instance(uint32_t instance) { analyzer::check_instance(*c_, instance); }

void checked::report_constant(uint32_t file, uint32_t node, std::string_view text) {
  // The whole frame is saved, not just `instance`, so that any move report_place makes is undone
  // along with the cleared instance.
  analyzer::frame saved = c_->at;
  c_->at.instance = 0;
  c_->report_place(file, node, analyzer::ec::constant, text);
  c_->at = saved;
}

bool checked::failed() const { return c_->outcome.failed; }

// Several bodies can be open at once, when checking one leads into another, so the whole list is
// searched rather than its last entry.
bool checked::body_open(uint32_t decl) const {
  for (uint32_t d : c_->bodies_open)
    if (d == decl) return true;
  return false;
}

uint32_t checked::table_file(uint32_t table) const {
  return table < c_->results.tables.size() ? c_->results.tables[table].file : 0;
}

void checked::release_results() { c_->results.release_rows(); }

// Questions that read tokens or nodes, declared_text among them, have to be asked before this
// runs, since only the places stay behind. Units without a syntax tree are skipped.
void checked::release_syntax() {
  // The checker only reads the trees it is given; their owner made them
  // writable, and gives them up here through the one door.
  for (analyzer::unit& u : c_->units)
    if (u.syn != nullptr) const_cast<analyzer::syntax*>(u.syn)->keep_places_only();
}

bool checked::gives_back_rows() const { return c_->results.giving_back && c_->results.split; }
uint32_t checked::body_table_of(uint32_t decl) const { return c_->body_table_of(decl); }

// Body tables are numbered from first_body up to, but not including, split_tables: with 10 and 14,
// tables 10 to 13 can answer true. The range is tested before `body_tables` is indexed, and the
// answer stays true while lowering has the rows marked as in use.
bool checked::body_rows_kept(uint32_t table) const {
  const analyzer::result_store& r = c_->results;
  return table >= r.first_body && table < r.split_tables && r.body_tables[table] != analyzer::result_store::given_body;
}

// A table whose rows are gone, or a declaration whose rows will be read again, is refused before
// the table itself is looked at.
bool checked::rows_owned_by(uint32_t decl, uint32_t table) const {
  if (!body_rows_kept(table) || c_->rows_read_again(decl)) return false;
  // The table must end exactly at the body node, which has the highest id in its tree because
  // children have lower ids than their parent. With base 100 and count 21, the table ends before
  // 121 and matches a body node of 120. The sums are made in 64 bits so that they cannot wrap.
  const analyzer::rtable& t = c_->results.tables[table];
  // Declarations are made of a file's items and their members only (a
  // function within a body is a lambda), so nothing but what is lowered
  // from the body reads the rows of its own table.
  return t.file == c_->decls.files[decl] &&
         uint64_t(t.base) + t.count == uint64_t(c_->record_in(decl, ri::function::body)) + 1;
}

// Only a checked body changes state, so one already given back is not revived. The mark does not
// count its users: two calls here are ended by a single lowering_done.
void checked::lowering_reads(uint32_t table) {
  uint8_t& state = c_->results.body_tables[table];
  if (state == analyzer::result_store::checked_body) state = analyzer::result_store::lowered_body;
}

// Takes back only the mark that lowering_reads set; a body given back in between stays given back.
void checked::lowering_done(uint32_t table) {
  uint8_t& state = c_->results.body_tables[table];
  if (state == analyzer::result_store::lowered_body) state = analyzer::result_store::checked_body;
}

namespace {
// The current table reads its rows from where they are now.
void follow_moved(analyzer::checker& c) {
  // The current position holds its own copy of the table's row offset, and reads such as
  // quick_type_flags add node numbers to it. If the table's rows moved from 4000 to 2500, the old
  // copy would reach another body's rows, so the table is entered again. Tables outside the body
  // range are left alone.
  const analyzer::result_store& r = c.results;
  const uint32_t t = c.at.table;
  if (t >= r.first_body && t < r.split_tables && c.at.offset != r.tables[t].offset) c.use_table(t);
}
}  // namespace

// The position is refreshed only after the rows are given back, because the offset to compare with
// is the new one. Any other copy of an old offset is not updated here.
void checked::give_back_body(uint32_t table) {
  c_->results.give_back_body(table);
  follow_moved(*c_);
}

void checked::give_back_pages() {
  c_->results.give_back_pages();
  follow_moved(*c_);
}
uint32_t checked::table_count() const { return static_cast<uint32_t>(c_->results.tables.size()); }

uint64_t checked::notes_made() const { return c_->notes_made(); }
uint32_t checked::checked_globals() const { return c_->checked_globals; }

uint32_t checked::reference_to(uint32_t target, bool mutable_) { return c_->types.reference(target, mutable_); }
uint32_t checked::fixed_of(uint32_t element, uint32_t count) { return c_->types.fixed(element, count); }
// Type 0 stands for no type and is answered here with false, without asking the checker.
bool checked::closes(uint32_t type) { return type != 0 && analyzer::closes(*c_, type); }
uint32_t checked::read_type(uint32_t type) { return analyzer::read_type(*c_, type); }
uint32_t checked::reached(uint32_t type) { return analyzer::reached(*c_, type); }
uint32_t checked::strip(uint32_t type) { return analyzer::strip(*c_, type, 0); }
uint8_t checked::named_kind(uint32_t type) const { return analyzer::named_kind(*c_, type); }
bool checked::is_lanes_type(uint32_t type) { return analyzer::is_lanes_type(*c_, type); }
bool checked::is_byte_view(uint32_t type) { return analyzer::is_byte_view(*c_, type); }
uint32_t checked::united_field(uint32_t from, uint32_t to) { return analyzer::united_field(*c_, from, to); }
bool checked::satisfies(uint32_t type, uint32_t trait_type) { return analyzer::satisfies(*c_, type, trait_type); }
uint32_t checked::std_type(uint32_t word_id) { return analyzer::std_type(*c_, word_id, {}); }
uint32_t checked::find_member_of(uint32_t type, uint32_t name) {
  return analyzer::find_member_of(*c_, type, name, false).decl;
}
uint32_t checked::method_type(uint32_t method, uint32_t receiver) {
  return analyzer::method_type(*c_, method, receiver);
}
bool checked::has_method(uint32_t type, uint32_t name) { return analyzer::has_method(*c_, type, name); }
uint32_t checked::builtin_method(uint32_t type, uint32_t name) { return analyzer::builtin_method(*c_, type, name); }

// Walks the overload chain, passing over whatever is not a method, and returns at the first one
// whose `mut this` matches the loop. Without a match, the first method met is returned, so a
// mutable loop over a type with only a plain `iter` gets that one.
uint32_t checked::pick_iter(uint32_t type, bool mutable_) {
  uint32_t member = find_member_of(type, analyzer::word::iter);
  uint32_t first = 0;
  for (uint32_t d = member; d != 0; d = next_overload(d)) {
    if (decl_kind(d) != dk::function || !decl_has(d, df::method)) continue;
    // Flags are valid only once a declaration is resolved, so this has to come before the test of
    // `mut_this`.
    resolve(d);
    if (first == 0) first = d;
    if (decl_has(d, df::mut_this) == mutable_) return d;
  }
  return first;
}

std::vector<uint64_t> checked::member_order(uint32_t enum_type) { return analyzer::member_order(*c_, enum_type); }
uint64_t checked::member_flip(uint32_t enum_type) { return analyzer::member_flip(*c_, enum_type); }

std::string checked::written_text(uint32_t node) const {
  std::string text;
  c_->written_text(node, text);
  return text;
}

// Cuts the text straight out of the source, from the first token after the attributes to the end
// of the last token. It needs both the syntax and the source of the file; when either is absent,
// or the positions do not fit together, the result is empty.
std::string checked::declared_text(uint32_t decl) const {
  uint32_t node = decl_node(decl), file = decl_file(decl);
  if (node == 0 || file >= c_->units.size() || c_->units[file].syn == nullptr || c_->units[file].src == nullptr)
    return {};
  const analyzer::syntax& s = *c_->units[file].syn;
  // Both are token numbers, and `last` is included in the text. The loop below moves `first` past
  // the attribute that ends furthest on: one ending at token 14 makes it 15.
  uint32_t first = s.start_of(node), last = s.node_end(node);
  // The head begins after the attributes written before it.
  if (uint32_t run = s.attributes_of(node); run != 0)
    for (uint32_t a : s.run_view(run))
      if (a != 0 && s.node_kinds[a] == nk::attribute && s.node_end(a) + 1 > first) first = s.node_end(a) + 1;
  // Also catches a declaration whose attributes reach its last token, which leaves `first` beyond
  // `last`. The test comes before the token columns are indexed.
  if (last >= s.token_count() || first > last) return {};
  uint32_t begin = s.token_offsets[first];
  // The end is one past the last byte: a last token at offset 58 with length 1 gives 59, so a
  // start of 40 yields 19 bytes.
  uint32_t end = s.token_offsets[last] + s.token_length(last, *c_->nms);
  std::string_view text = c_->units[file].src->text;
  if (end <= begin || end > text.size()) return {};
  return std::string(text.substr(begin, end - begin));
}

uint32_t checked::default_instance(uint32_t method, uint32_t trait_type, uint32_t type) {
  return analyzer::default_instance(*c_, method, trait_type, type, {});
}

uint32_t checked::implemented(uint32_t type, uint32_t trait_decl) {
  return analyzer::implemented(*c_, type, trait_decl);
}
uint32_t checked::bound_for(uint32_t bound, uint32_t trait_decl) { return analyzer::bound_for(*c_, bound, trait_decl); }
uint32_t checked::trait_in_terms(uint32_t written, uint32_t trait_decl, uint32_t bound, uint32_t type) {
  return analyzer::trait_in_terms(*c_, written, trait_decl, bound, type);
}
uint32_t checked::trait_reached(uint32_t member, uint32_t type) {
  return analyzer::trait_reached(*c_, member, type);
}
uint32_t checked::property_reader(uint32_t property, bool mutable_) const {
  return analyzer::property_reader(*c_, property, mutable_);
}
uint32_t checked::property_setter(uint32_t property) const { return analyzer::property_setter(*c_, property); }

std::vector<uint32_t> checked::composed_of(uint32_t decl) {
  return c_->decls.list_of(analyzer::composed_of(*c_, decl));
}

checked::reflection checked::reflected(uint32_t node) const {
  reflection r;
  // no_run means that nothing was recorded on the node. A run that exists but has no items is a
  // different answer: `recorded` is then true and `ids` is empty.
  uint32_t run = analyzer::reflected_at(*c_, node);
  if (run == analyzer::no_run) return r;
  r.recorded = true;
  r.one = analyzer::reflected_kind(*c_, run) == analyzer::rk::one;
  auto items = analyzer::reflected_items(*c_, run);
  r.ids.assign(items.begin(), items.end());
  return r;
}

// The leading true is `found`, which tells a real descriptor from the default one returned for an
// id out of range.
checked::descriptor checked::descriptor_at(uint32_t id) const {
  if (id >= c_->reflection.descs.size()) return {};
  const analyzer::desc& d = c_->reflection.descs[id];
  return {true, d.decl, d.param, d.owner};
}

std::optional<uint64_t> checked::described_field(uint32_t decl, uint32_t param, std::string_view field) {
  return analyzer::described_field(*c_, decl, param, field);
}

std::vector<uint32_t> checked::attribute_types(uint32_t decl, uint32_t param) {
  return analyzer::attribute_types(*c_, decl, param);
}

uint32_t checked::attributes_at(uint32_t decl, uint32_t param) const {
  return analyzer::attributes_at(*c_, decl, param);
}

void checked::decode_text(std::string_view raw, std::string& out) { analyzer::decode_text(raw, out); }

// Holds the checker itself rather than the `checked` it came from, and a full copy of its
// position. That copy includes the row offset, so rows must not be given back while a keeper
// lives, or its end would restore an offset from before the move. Nested keepers unwind in reverse
// order, each to the position it found.
frame_keep::frame_keep(checked& q) : c_(q.c_), saved_(q.c_->at) {}
frame_keep::~frame_keep() { c_->at = saved_; }

}  // namespace compiler
