// Bound checks on type arguments: each argument against every bound of the
// parameter it stands for, with a note per failure that says what the
// argument lacks.
#include <string>
#include <vector>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/traits/satisfy.h"

namespace analyzer {

namespace {

bool is_word(checker& c, u32 decl, u32 w) { return c.decls.names[decl] == w && std_decl(c, w) == decl; }

constexpr u32 value_words[] = {word::owning, word::attribute, word::integer, word::ordinal,  word::real,
                               word::closeable, word::zeroable, word::pointer, word::lockfree,
                               word::reference, word::array,    word::generic};

// Why a reference or pointer whose referent satisfies the bound does not
// itself; empty when there is no such reason.
std::string unlent(checker& c, u32 v, u32 b) {
  u32 u = unalias(c, v);
  if (u == 0) return {};
  u8 k = c.types.kind_of(u);
  if (k != ty::reference && k != ty::pointer) return {};
  if (!satisfies(c, c.types.first_of(u), b)) return {};
  if (k == ty::pointer) return "a pointer is an address, so what it points at is reached through `*p`";
  u32 e = c.types.first_of(b);
  if (is_word(c, e, word::owning)) return "it owns nothing it refers to, though `close` can be called through it";
  for (u32 w : value_words)
    if (is_word(c, e, w)) return "the trait says what a value itself is, not what it refers to";
  bool writes = c.types.second_of(u) != 0;
  u32 x = unreached(c, e, writes, 0);
  if (x == 0) return {};
  std::string reason = "`";
  reason += c.decl_text(x);
  if (c.decls.kind(x) == dk::function && c.decls.has(x, df::method)) {
    u32 ft = c.decls.types[x];
    u32 trait = c.decls.owners[x];
    u32 s = trait != 0 && c.decls.kind(trait) == dk::trait_type ? c.decls.types[self_decl(c, trait)] : 0;
    if (!writes && c.decls.has(x, df::mut_this))
      reason += "` takes `&mut this`, and the reference only reads";
    else if (s != 0 && ft != 0 && c.types.kind_of(ft) == ty::function && mentions(c, c.types.first_of(ft), s, 0))
      reason += "` gives `self`, and what it makes is not a reference";
    else
      reason += "` takes `self` by value, and a reference reaches only what takes it by reference";
  } else {
    reason += "` takes no `this`, so it is not reached through a reference";
  }
  return reason;
}

// The field of the named type u that keeps it from having a zero value, 0
// when none does: a struct's first field without a default whose type has
// none, a union's first field when its type has none.
u32 lacking_field(checker& c, u32 u) {
  u32 d = c.types.first_of(u);
  u8 kind = c.decls.kind(d);
  if (kind != dk::struct_type && kind != dk::union_type) return 0;
  // Read by index: resolving a field may add lists, which moves the store.
  const u32 list = c.decls.children[d];
  const u32 n = c.decls.list_length(list);
  for (u32 i = 0; i < n; ++i) {
    u32 f = c.decls.list_at(list, i);
    if (c.decls.kind(f) != dk::field) continue;
    if (kind == dk::struct_type && c.record_in(f, ri::field::init) != 0) continue;
    resolve_decl(c, f);
    bool lacks = !has_zero(c, instantiated(c, c.decls.types[f], d, u), 0);
    if (lacks || kind == dk::union_type) return lacks ? f : 0;
  }
  return 0;
}

// Where a type that is not `zeroable` lacks its zero value: followed down
// through arrays and the fields that lack one, the path of those fields and
// what the last of them holds.
std::string zero_lacking(checker& c, u32 v) {
  std::string path;
  u32 u = unalias(c, v);
  for (int step = 0; step < 8 && u != 0; ++step) {
    u8 k = c.types.kind_of(u);
    if (k == ty::fixed) {
      u = unalias(c, c.types.first_of(u));
      continue;
    }
    u32 f = k == ty::named ? lacking_field(c, u) : 0;
    if (f == 0) break;
    if (!path.empty()) path += '.';
    path += c.decl_text(f);
    u32 owner = c.types.first_of(u);
    u = unalias(c, instantiated(c, c.decls.types[f], owner, u));
  }
  u8 k = u == 0 ? u8(ty::error) : c.types.kind_of(u);
  bool is_enum = named_kind(c, u) == dk::enum_type;
  bool is_param = k == ty::param || k == ty::pack;
  std::string text;
  if (!path.empty()) {
    text = "its field `" + path + "` holds `";
    describe_into(c, u, text, 0);
    if (is_enum) return text + "`, no member of which has the value 0";
    if (is_param) return text + "`, which has a zero value only where its bounds say it is `zeroable`";
    return text + "`, which has no zero value";
  }
  if (is_enum) {
    text = "no member of `";
    describe_into(c, u, text, 0);
    return text + "` has the value 0";
  }
  if (is_param) return "a type parameter has a zero value only where its bounds say it is `zeroable`";
  if (k == ty::reference) return "a reference has no zero value";
  if (k == ty::function) return "a function has no zero value";
  text = "`";
  describe_into(c, u, text, 0);
  return text + "` has no zero value";
}

void report_unmet(checker& c, u32 decl, u32 param, u32 v, u32 b, u32 node) {
  std::string text = "`";
  describe_into(c, v, text, 0);
  if (is_word(c, c.types.first_of(b), word::zeroable)) {
    text += "` is not `zeroable`, which `";
    text += c.decl_text(param);
    text += "` of `";
    text += c.decl_text(decl);
    text += "` requires: ";
    text += zero_lacking(c, v);
    text += ".";
    c.report_text(node, ec::bound, text);
    return;
  }
  text += "` does not implement `";
  describe_into(c, b, text, 0);
  std::string reason = unlent(c, v, b);
  if (!reason.empty()) {
    text += "`, though what it refers to does: ";
    text += reason;
    text += ". `";
    text += c.decl_text(param);
    text += "` of `";
    text += c.decl_text(decl);
    text += "` requires it.";
  } else {
    text += "`, which `";
    text += c.decl_text(param);
    text += "` of `";
    text += c.decl_text(decl);
    text += "` requires.";
  }
  c.report_text(node, ec::bound, text);
}

}  // namespace

bool check_bounds_of(checker& c, u32 decl, std::span<const u32> params, std::span<const u32> args, u32 node) {
  if (params.empty()) return true;
  bool ok = true;
  std::vector<u32> from(params.begin(), params.end());
  std::vector<u32> to(args.begin(), args.end());
  to.resize(from.size(), 0);
  for (size_t i = 0; i < params.size() && i < args.size(); ++i) {
    u32 p = params[i], a = args[i];
    if (a == 0) continue;
    std::vector<u32> values;
    if (c.types.is_known_pack(a))
      values = c.types.parts_of(a);
    else
      values.push_back(a);
    resolve_decl(c, p);
    // Copied: satisfaction may resolve declarations, which can move lists.
    std::vector<u32> bounds = c.decls.list_of(c.decls.children[p]);
    for (u32 b0 : bounds) {
      u32 b = c.types.substitute(b0, from, to);
      for (u32 v : values) {
        if (satisfies(c, v, b)) continue;
        ok = false;
        if (node != 0) report_unmet(c, decl, p, v, b, node);
      }
    }
  }
  return ok;
}

bool check_args_bounds(checker& c, u32 decl, u32 params, std::span<const u32> args, u32 node) {
  std::vector<u32> list = c.decls.list_of(params);
  return check_bounds_of(c, decl, list, args, node);
}

}  // namespace analyzer
