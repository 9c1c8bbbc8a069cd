// The candidates of completion from the names in scope at the cursor.
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/steps.h"
#include "analyzer/queries/completion.h"
#include "analyzer/queries/docs.h"
#include "analyzer/queries/texts.h"

namespace analyzer {

namespace {

// Caps the outward walk in `offer_scope` at 16 types, so that walk ends even if the owners form a
// cycle.
constexpr u32 scope_passes = 16;
// Caps the climb in `declaring_modules`. The steps count from 0 up to and including 64, so one
// declaration marks at most 65 modules.
constexpr u32 module_chain = 64;

// The filter used when only types are wanted. Modules pass it as well, since a type can be reached
// through one.
bool type_like(u8 kind) {
  return kind == symbol::namespace_ || kind == symbol::struct_type || kind == symbol::trait_type ||
         kind == symbol::enum_type || kind == symbol::type_name || kind == symbol::type_param;
}

// Node 0 stands for an absent node, so callers may ask without testing first. The flag is looked
// up by node number alone, so the checker must already be on the file the node belongs to.
bool marks_local(const checker& c, u32 node) { return node != 0 && c.has_flag(node, rf::local); }

// The value type a declaration gives, 0 for none.
u32 value_type(const checker& c, u32 d) {
  u32 t = c.decls.types[d];
  switch (c.decls.kind(d)) {
    // A function counts for what a call of it yields, so the first part of its function type is
    // compared with the expected type, not the function type itself.
    case dk::function: return t != 0 && c.types.kind_of(t) == ty::function ? c.types.first_of(t) : 0;
    case dk::variable:
    case dk::field:
    case dk::enum_member: return t;
    default: return 0;
  }
}

// The values of a name map whose key has the owner as its high half, in
// slot order.
std::vector<u32> owned_by(const keymap& map, u32 owner) {
  std::vector<u32> out;
  for (u64 slot = 0; slot < map.capacity(); ++slot) {
    u64 key = map.key_at(slot);
    // With owner 7, a key such as 0x0000000700000003 matches because its high half is 7. Nothing
    // indexes the map by owner, so each call scans every slot.
    if (key == keymap::empty_key || (key >> 32) != owner) continue;
    out.push_back(map.value_at(slot));
  }
  return out;
}

// Per module, whether some declaration belongs to it or to a module inside it.
std::vector<bool> declaring_modules(const checker& c) {
  std::vector<bool> declaring(c.modules.count(), false);
  for (u32 d = 1; d < c.decls.count(); ++d) {
    if (c.decls.kind(d) == dk::none) continue;
    u32 m = c.decls.modules[d];
    // The climb stops at a module already marked, because an earlier climb went on to its parents.
    // If one declaration in a.b.c has marked a.b.c, a.b and a, the next one in a.b stops at once.
    for (u32 steps = 0; m != 0 && m < declaring.size() && steps <= module_chain && !declaring[m]; ++steps) {
      declaring[m] = true;
      m = c.modules.parents[m];
    }
  }
  return declaring;
}

// Offers the names a match pattern binds among the arguments of a call pattern, looking through
// one reference around a name. The local flag tells a name bound here from one that refers to
// something else.
void offer_bindings(checker& c, offering& o, u32 file, u32 pattern) {
  const syntax& s = *c.units[file].syn;
  if (pattern == 0 || s.node_kinds[pattern] != nk::call) return;
  for (u32 arg : s.run_view(s.node_rights[pattern])) {
    if (arg != 0 && s.node_kinds[arg] == nk::reference) arg = s.node_lefts[arg];
    if (arg != 0 && s.node_kinds[arg] == nk::name && marks_local(c, arg)) offer_local(c, o, file, arg);
  }
}

// Patterns hold parameters within parameters; past 64 levels nothing more
// is offered.
void offer_params_in(checker& c, offering& o, u32 file, u32 run, u32 depth) {
  const syntax& s = *c.units[file].syn;
  if (run == 0 || depth > 64) return;
  for (u32 n : s.run_view(run)) {
    if (n == 0 || n >= s.node_count()) continue;
    // A pattern may have a name of its own in its right child, offered after the parameters inside
    // it. An array pattern instead carries up to two parameters directly, so it needs no deeper
    // call.
    if (s.node_kinds[n] == nk::type_pattern) {
      offer_params_in(c, o, file, s.node_lefts[n], depth + 1);
      if (s.node_rights[n] != 0) offer_type_param(c, o, file, s.node_rights[n]);
    } else if (s.node_kinds[n] == nk::array_pattern) {
      offer_type_param(c, o, file, s.node_lefts[n]);
      if (s.node_rights[n] != 0) offer_type_param(c, o, file, s.node_rights[n]);
    } else {
      offer_type_param(c, o, file, n);
    }
  }
}

// The key of a name in `seen`; the all-ones key marks an empty slot.
u64 name_key(std::string_view name) {
  u64 h = std::hash<std::string_view>{}(name);
  // The hash that equals the empty mark moves down by one and may then share a key with another
  // name. That is harmless, because `offered` compares the names themselves.
  return h == keymap::empty_key ? h - 1 : h;
}

}  // namespace

bool offering::offered(std::string_view name) const {
  std::optional<u32> at = seen.get(name_key(name));
  if (!at) return false;
  // `seen` holds positions in `items`, so items must not be reordered or removed while names are
  // still being offered.
  if (items[*at].name == name) return true;
  // Two names of one hash: rare enough to look through every item.
  for (const completion& item : items)
    if (item.name == name) return true;
  return false;
}

// The index must be the position the new item is about to take. `offer_name` passes the current
// size and appends right after; any other call in between could read past the end of `items`.
bool offering::take(std::string_view name, u32 index) {
  if (offered(name)) return false;
  // A name whose hash another holds keeps the other's entry; `offered`
  // finds it by the items.
  seen.insert(name_key(name), index);
  return true;
}

// The candidates in this file are added here, and the first of a name wins. Callers therefore
// offer inner scopes before outer ones, so that a shadowed name does not replace the one in force.
void offer_name(offering& o, std::string_view name, std::string signature, std::string documentation, u8 kind) {
  if (name.empty() || name == "_") return;
  if (o.types && !type_like(kind)) return;
  if (!o.take(name, static_cast<u32>(o.items.size()))) return;
  o.items.push_back({std::string(name), kind, std::move(signature), std::move(documentation), {}});
  // `fits` runs parallel to `items`, so both grow together. The entry starts false, and a caller
  // that knows the type sets it afterwards.
  o.fits.push_back(false);
}

void offer_decl(checker& c, offering& o, u32 d) {
  if (d == 0 || d >= c.decls.count() || c.decls.kind(d) == dk::none || c.decls.has(d, df::failed)) return;
  // An accessor gives way to its owner, so the accessors of one property lead to a single
  // candidate.
  d = standing_for(c, d);
  size_t before = o.items.size();
  std::string_view name = c.nms->text(c.decls.names[d]);
  // These tests repeat those of `offer_name` so that no signature or documentation is built for a
  // candidate that would be dropped.
  if (name.empty() || name == "_" || o.offered(name)) return;
  if (o.types && !type_like(symbol_of(c, d))) return;
  offer_name(o, name, signature_of(c, d), documentation_of(c, c.decls.files[d], c.decls.nodes[d]), symbol_of(c, d));
  // An unchanged size means nothing was added; going on would then overwrite the fit of an
  // unrelated last item.
  if (o.expected == 0 || o.items.size() == before) return;
  u32 got = value_type(c, d);
  got = got == 0 ? 0 : reached(c, got);
  u32 want = reached(c, o.expected);
  // Equal types fit, and so do two different types of one declaration and one kind, such as two
  // instances of the same generic type. A declaration without a value type never fits.
  bool fits = got != 0 && (got == want || (type_decl(c, got) != 0 && type_decl(c, got) == type_decl(c, want) &&
                                            c.types.kind_of(got) == c.types.kind_of(want)));
  o.fits.back() = fits;
}

void offer_local(checker& c, offering& o, u32 file, u32 node) {
  const syntax& s = *c.units[file].syn;
  if (node == 0 || node >= s.node_count()) return;
  u8 kind = s.node_kinds[node] == nk::param ? symbol::parameter : symbol::variable;
  std::string name = local_text(c, file, node);
  // A local is a value, so none is offered when only types are wanted.
  if (name.empty() || name == "_" || o.offered(name) || o.types) return;
  size_t before = o.items.size();
  offer_name(o, name, local_signature(c, file, node), documentation_of(c, file, node), kind);
  // `type_at` takes a node number without a file, so the checker is put back on this file before
  // the type is read.
  query_file(c, file);
  if (o.expected == 0 || o.items.size() == before) return;
  u32 got = c.type_at(node);
  got = got == 0 ? 0 : reached(c, got);
  u32 want = reached(c, o.expected);
  o.fits.back() = got != 0 && (got == want || (type_decl(c, got) != 0 && type_decl(c, got) == type_decl(c, want)));
}

// Only the text to insert changes: the name "push" with the suffix "(" inserts "push(", while
// duplicates are still found under "push".
void give_insert(offering& o, size_t index, std::string_view suffix) {
  if (index >= o.items.size()) return;
  o.items[index].insert = o.items[index].name + std::string(suffix);
}

// Offers the locals visible at the cursor, innermost scope first. `order` must list parents before
// their children, as the order from `tree_of` does; walking the nodes that hold the cursor
// backwards then goes from the inside out.
void offer_locals(checker& c, offering& o, u32 file, u32 offset, const std::vector<u32>& order) {
  const syntax& s = *c.units[file].syn;
  std::vector<u32> holders;
  for (u32 n : order)
    if (n != 0 && node_holds(c, file, n, offset)) holders.push_back(n);
  for (size_t h = holders.size(); h-- > 0;) {
    u32 n = holders[h];
    switch (s.node_kinds[n]) {
      case nk::block:
        for (u32 st : s.run_view(s.node_lefts[n])) {
          if (st == 0 || st >= s.node_count()) continue;
          u32 first = s.start_of(st);
          // Statements follow source order, so the first one starting at or after the cursor ends
          // the search of this block.
          if (first >= s.token_count() || s.token_offsets[first] >= offset) break;
          if (s.node_kinds[st] != nk::variable) continue;
          u32 last = s.node_end(st);
          if (last >= s.token_count()) continue;
          // A variable is offered only once its declaration has ended, so it is not a candidate
          // inside its own initializer. If its last token starts at 18 and is 2 long, offset 20
          // offers it and 19 does not.
          if (u64(s.token_offsets[last]) + s.token_length(last, *c.nms) <= offset && marks_local(c, st))
            offer_local(c, o, file, st);
        }
        break;
      case nk::function: {
        u32 params = record_of(s, n, ri::function::params);
        if (params != 0)
          for (u32 p : s.run_view(params)) offer_local(c, o, file, p);
        offer_type_params(c, o, file, record_of(s, n, ri::function::type_params));
        u32 path = record_of(s, n, ri::function::receiver);
        if (path != 0) {
          u32 run = s.node_lefts[path];
          if (run != 0 && s.run_length(run) > 0) {
            // The last segment of the receiver path can list type parameters that are in scope in
            // the function as well.
            u32 last = s.run_at(run, s.run_length(run) - 1);
            offer_type_params(c, o, file, s.node_lefts[last]);
          }
        }
        break;
      }
      case nk::lambda:
        for (u32 p : s.run_view(s.node_lefts[n])) offer_local(c, o, file, p);
        break;
      case nk::for_stmt: {
        u32 body = s.node_rights[n];
        // The loop's names exist only in its body, so a cursor in the loop header gets neither.
        if (body == 0 || !node_holds(c, file, body, offset)) break;
        for (u32 item : {record_of(s, n, ri::for_stmt::index), record_of(s, n, ri::for_stmt::item)})
          if (item != 0 && marks_local(c, item)) offer_local(c, o, file, item);
        break;
      }
      case nk::match_arm:
        for (u32 p : s.run_view(s.node_lefts[n])) offer_bindings(c, o, file, p);
        break;
      case nk::if_stmt: {
        u32 then = record_of(s, n, ri::if_stmt::then);
        // Names bound by the condition are offered in the `then` branch alone, not in the
        // condition or the other branch.
        if (then != 0 && node_holds(c, file, then, offset)) offer_tests(c, o, file, s.node_lefts[n]);
        break;
      }
      case nk::fallback: {
        u32 binding = record_of(s, n, ri::fallback::binding);
        u32 other = record_of(s, n, ri::fallback::other);
        if (binding != 0 && other != 0 && node_holds(c, file, other, offset) && marks_local(c, binding))
          offer_local(c, o, file, binding);
        break;
      }
      default: break;
    }
  }
}

void offer_tests(checker& c, offering& o, u32 file, u32 node) {
  const syntax& s = *c.units[file].syn;
  // Conditions nest as deeply as the source writes them: an explicit stack.
  std::vector<u32> todo{node};
  while (!todo.empty()) {
    u32 n = todo.back();
    todo.pop_back();
    if (n == 0 || n >= s.node_count()) continue;
    if (s.node_kinds[n] == nk::is_test) {
      u32 bound = record_of(s, n, ri::is_test::binding);
      if (bound != 0 && s.node_kinds[bound] == nk::reference) bound = s.node_lefts[bound];
      if (bound != 0 && marks_local(c, bound)) offer_local(c, o, file, bound);
    } else if (s.node_kinds[n] == nk::binary) {
      // The right side is pushed first, so the left is taken first and its binding wins when both
      // sides bind the same name.
      todo.push_back(s.node_rights[n]);
      todo.push_back(s.node_lefts[n]);
    }
  }
}

void offer_type_params(checker& c, offering& o, u32 file, u32 run) { offer_params_in(c, o, file, run, 0); }

void offer_type_param(checker& c, offering& o, u32 file, u32 node) {
  const syntax& s = *c.units[file].syn;
  if (node == 0 || node >= s.node_count()) return;
  bool constant_ = s.node_kinds[node] == nk::const_param;
  std::string signature = constant_ ? "constant parameter " : "type parameter ";
  param_text(c, file, node, signature);
  // A constant parameter is offered as a constant, which `type_like` rejects, so it disappears
  // when only types are wanted.
  offer_name(o, token_text(c, file, node), std::move(signature), {}, constant_ ? symbol::constant : symbol::type_param);
}

void offer_scope(checker& c, offering& o, u32 file, u32 offset, const keymap& decls) {
  const syntax& s = *c.units[file].syn;
  u32 root = c.units[file].root;
  if (root == 0 || root >= s.node_count()) return;
  u32 holder = 0;
  for (u32 item : s.run_view(s.node_lefts[root])) {
    u32 first = s.start_of(item);
    // The last top-level item starting at or before the cursor wins. With items at 0, 50 and 120,
    // offset 70 picks the one at 50, even if the cursor is already behind its end.
    if (first < s.token_count() && s.token_offsets[first] <= offset) holder = item;
  }
  if (holder == 0) return;
  u32 d = decls.get_or(holder, 0);
  if (d == 0) return;
  u32 scope = scope_of(c, d);
  query_file(c, file);
  for (u32 pass = 0; pass < scope_passes && scope != 0; ++pass) {
    u32 t = type_decl(c, scope);
    if (t == 0) break;
    std::vector<u32> collected = owned_by(c.decls.nested, t);
    // Of the members, only variables and enum members are taken; fields and methods are left out
    // of the names in scope.
    for (u32 m : owned_by(c.decls.members, t))
      if (c.decls.kind(m) == dk::variable || c.decls.kind(m) == dk::enum_member) collected.push_back(m);
    for (u32 m : collected)
      if (visible(c, m)) offer_decl(c, o, m);
    query_file(c, file);
    u32 owner = c.decls.owners[t];
    if (owner == 0) break;
    u8 k = c.decls.kind(owner);
    // The walk goes outward only while the owner is itself one of these types; any other owner
    // ends it.
    if (k != dk::builtin && k != dk::struct_type && k != dk::union_type && k != dk::enum_type) break;
    scope = c.decls.types[owner];
  }
}

// `inside` tells that the cursor is in this module, where its declarations are offered without
// asking whether they are visible.
void offer_module_decls(checker& c, offering& o, u32 m, bool inside) {
  std::span<const u32> listed = c.decls.by_module.of(m);
  // A module may hold tens of thousands of declarations: room for them at once.
  o.items.reserve(o.items.size() + listed.size());
  o.fits.reserve(o.fits.size() + listed.size());
  for (u32 d : listed) {
    if (c.decls.modules[d] != m || c.decls.owners[d] != 0) continue;
    switch (c.decls.kind(d)) {
      case dk::function:
      case dk::variable:
      case dk::struct_type:
      case dk::union_type:
      case dk::enum_type:
      case dk::trait_type:
      case dk::alias_type: break;
      default: continue;
    }
    if (c.modules.decl_of(m, c.decls.names[d]) == 0) continue;
    if (inside || visible(c, d)) offer_decl(c, o, d);
  }
}

void offer_modules(checker& c, offering& o, u32 parent) {
  // Module 0 is the root, so a count below 2 means there is no named module to offer.
  if (c.modules.count() < 2) return;
  std::vector<bool> declaring = declaring_modules(c);
  for (u32 h = 1; h < c.modules.count(); ++h)
    if (c.modules.parents[h] == parent && declaring[h]) offer_module(c, o, h);
}

void offer_module(checker& c, offering& o, u32 m) {
  if (m == 0 || m >= c.modules.count()) return;
  offer_name(o, c.nms->text(c.modules.names[m]), module_signature(c, m), {}, symbol::namespace_);
}

}  // namespace analyzer
