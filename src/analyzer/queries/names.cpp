/*
 * Answers what the name at an offset means, where it is declared, why it may not be renamed and
 * where else it is mentioned. Both name_at and refer_all start from seek_name, which turns a token
 * into a `meant`, and use declared_at to turn that into a place. refer_all then widens the meaning
 * to the family of methods tied together by traits and compares same-named tokens with it, keeping
 * those without a meaning in a separate list. Meaning lookups can move the checker, so query_file
 * brings it back after them, and each query is closed when its walk ends.
 */
#include "analyzer/queries/names.h"

#include <algorithm>

#include "analyzer/checker/steps.h"
#include "analyzer/checker/traits/traits.h"
#include "analyzer/queries/texts.h"

namespace analyzer {

namespace {

// How far trait composition is followed, how long an overload chain may be,
// and how high a local's node climbs to its top-level declaration.
constexpr u32 deepest_trait = 16;
constexpr u32 overload_budget = 256;
constexpr u32 top_climbs = 4096;

// Keeps the checker quiet while composed traits are resolved on demand.
struct quiet_checker {
  checker& c;
  // Raises a count instead of setting a flag, so holds can be nested; the destructor lowers it on
  // every way out of the scope.
  explicit quiet_checker(checker& held) : c(held) { ++c.outcome.quiet; }
  ~quiet_checker() {
    if (c.outcome.quiet > 0) --c.outcome.quiet;
  }
  // A copy would lower the count a second time, so copying is ruled out.
  quiet_checker(const quiet_checker&) = delete;
  quiet_checker& operator=(const quiet_checker&) = delete;
};

bool same(const meant& a, const meant& b) {
  return a.decl == b.decl && a.file == b.file && a.local == b.local && a.named_module == b.named_module &&
         a.is_module == b.is_module;
}

bool holds(const std::vector<meant>& family, const meant& m) {
  for (const meant& f : family)
    if (same(f, m)) return true;
  return false;
}

bool composes_traits(u8 kind) {
  return kind == dk::struct_type || kind == dk::union_type || kind == dk::trait_type;
}

// The trait declarations a declaration composes, in their written order.
std::vector<u32> composed_traits(checker& c, u32 decl) {
  std::vector<u32> traits;
  // A type out of range becomes 0 and keeps its place in the list, so callers have to treat 0 as
  // no trait.
  for (u32 t : c.decls.list_of(composed_of(c, decl))) traits.push_back(t < c.types.kinds.length() ? c.types.first_of(t) : 0);
  return traits;
}

// Whether a declaration is one the checker looked up by its fixed name.
bool compiler_names(const checker& c, u32 decl) {
  const keymap& known = c.memos.known_decls;
  // The map leads from a key to a declaration, so asking about a declaration means passing over
  // all of its slots.
  for (u64 slot = 0; slot < known.capacity(); ++slot)
    if (known.key_at(slot) != keymap::empty_key && known.value_at(slot) == decl) return true;
  return false;
}

bool in_runtime(const checker& c, u32 decl) {
  u32 m = c.decls.modules[decl];
  // Only a `runtime` module without a parent counts, and only for declarations directly in it; a
  // module of that name nested in another does not match.
  return m != 0 && c.modules.parents[m] == 0 && c.nms->text(c.modules.names[m]) == "runtime";
}

// The name token of a node in a unit.
u32 own_token(const checker& c, u32 file, u32 node) {
  const syntax& s = *c.units[file].syn;
  // The token count serves as the answer for no token, and callers compare against it before using
  // the result.
  if (node == 0 || node >= s.node_count()) return s.token_count();
  return s.node_tokens[node];
}

// A list of places that holds each file and offset once; the keys make
// adding a place constant work however many places a name has.
struct kept_places {
  // The caller's own list, filled in place. Places already in it are entered into `seen` at the
  // start, so they are not added again.
  std::vector<spot>& list;
  keymap seen;

  explicit kept_places(std::vector<spot>& held) : list(held) {
    for (const spot& s : held) seen.insert(key(s), 1);
  }
  // File in the high half, offset in the low half; the length plays no part, so two spots at one
  // offset are the same place.
  static u64 key(const spot& s) { return (u64(s.file) << 32) | s.offset; }
  void add(const spot& s) {
    if (seen.insert(key(s), 1)) list.push_back(s);
  }
};

meant declared(u32 decl) {
  meant m;
  m.decl = decl;
  return m;
}

// Traits composed by `decl` (directly or further down) that have a member
// of the name. A trait already expanded at a depth no deeper is not
// expanded again: diamonds of composition stay linear.
void add_asking(checker& c, u32 decl, u32 name, std::vector<u32>& list, u32 depth, keymap& expanded) {
  if (depth > deepest_trait || decl == 0 || decl >= c.decls.count() || !composes_traits(c.decls.kind(decl))) return;
  // The depth matters because of the limit: a trait first met at depth 10 could be followed only 6
  // levels further, so meeting it again at depth 3 is worth another expansion.
  if (std::optional<u32> seen = expanded.get(decl); seen && *seen <= depth) return;
  expanded.set(decl, depth);
  for (u32 trait : composed_traits(c, decl)) {
    if (trait == 0 || trait >= c.decls.count() || c.decls.kind(trait) != dk::trait_type) continue;
    // A trait that has the member is still searched further, since the traits it composes may ask
    // for the same name.
    if (c.decls.member(trait, name) != 0 && std::find(list.begin(), list.end(), trait) == list.end())
      list.push_back(trait);
    add_asking(c, trait, name, list, depth + 1, expanded);
  }
}

bool composes_at(checker& c, u32 a, u32 b, u32 depth, keymap& tried) {
  // Comes before the limit and kind checks, so a declaration always reaches itself.
  if (a == b) return true;
  if (depth > deepest_trait || a == 0 || a >= c.decls.count() || c.decls.kind(a) != dk::trait_type) return false;
  // A trait that composes nothing leading to b at a shallower depth leads
  // nowhere from deeper either.
  if (std::optional<u32> seen = tried.get(a); seen && *seen <= depth) return false;
  // Recorded before descending, so a cycle of traits that returns here at a greater depth stops at
  // the check above.
  tried.set(a, depth);
  for (u32 t : composed_traits(c, a))
    if (composes_at(c, t, b, depth + 1, tried)) return true;
  return false;
}

void add_family(checker& c, u32 owner, u32 name, std::vector<meant>& family) {
  // Takes the whole overload chain of the name, not just its first member, and stores what
  // standing_for gives for each, once.
  overload_walk walk = c.decls.walk_overloads(c.decls.member(owner, name));
  walk.budget = overload_budget;
  for (u32 d = walk.next(); d != 0; d = walk.next()) {
    meant m = declared(standing_for(c, d));
    if (!holds(family, m)) family.push_back(m);
  }
}

// The asked meaning, and for a method the same-named members of the
// traits asking for it and of everything composing those traits.
void widen(checker& c, const meant& asked, std::vector<meant>& family) {
  u32 d = asked.decl;
  // Anything but a function with an owner has no family, and the asked meaning stays alone in the
  // list.
  if (d == 0 || d >= c.decls.count() || c.decls.kind(d) != dk::function || c.decls.owners[d] == 0) return;
  std::vector<u32> traits = traits_asking(c, d);
  if (traits.empty()) return;
  u32 name = c.decls.names[d];
  add_family(c, c.decls.owners[d], name, family);
  // If structs `A` and `B` both compose a trait asking for `size`, starting from the `size` of `A`
  // gathers that of `A`, of the trait and of `B`. Each trait costs a pass over all declarations,
  // as nothing here leads from a trait to what composes it.
  for (u32 t : traits) {
    add_family(c, t, name, family);
    for (u32 a = 1; a < c.decls.count(); ++a) {
      if (!composes_traits(c.decls.kind(a))) continue;
      for (u32 trait : composed_traits(c, a)) {
        if (trait == t || trait_composes(c, trait, t, 0)) {
          add_family(c, a, name, family);
          break;
        }
      }
    }
  }
}

u32 top_of(const tree_walk& walked, u32 node) {
  for (u32 climbs = 0; climbs < top_climbs; ++climbs) {
    u32 parent = walked.parent(node);
    // Stops just below the root, so two nodes within the same top-level declaration give the same
    // result.
    if (parent == 0 || walked.parent(parent) == 0) break;
    node = parent;
  }
  return node;
}

// Mentions of a type or constant parameter as `where P:` in the head it is
// declared in.
void refer_bounds(const checker& c, u32 file, u32 token, u32 name, kept_places& places) {
  const syntax& s = *c.units[file].syn;
  u32 count = s.token_count();
  u32 depth = 0;
  bool clause = false;
  // Works on tokens, beginning after the parameter's own. The bound leaves one token after `i` for
  // the colon test, and `i - 1` is never before `token`.
  for (u32 i = token + 1; u64(i) + 1 < count; ++i) {
    tk k = s.token_kinds[i];
    if (k == tk::lparen || k == tk::lbracket || k == tk::less) {
      ++depth;
    } else if (k == tk::rparen || k == tk::rbracket || k == tk::more) {
      // The scan starts inside the parameter list, so its closing `>` arrives at depth 0 and must
      // not take the depth below it. From `T` in `f<T>(a: T) where T: X {`, the `>` leaves 0, the
      // parentheses go to 1 and back, and the clause is then seen at 0.
      if (depth > 0) --depth;
    } else if (k == tk::rshift) {
      // `>>` closes two angle brackets, as in `a<b<T>>`.
      depth = depth > 2 ? depth - 2 : 0;
    }
    if (depth == 0) {
      // Outside brackets, `{` or `;` ends the head, so names in the body are not read as bounds.
      if (k == tk::lbrace || k == tk::semicolon) break;
      if (k == tk::kw_where) clause = true;
    }
    if (!clause || k != tk::name || s.name_at(i) != name) continue;
    tk before = s.token_kinds[i - 1];
    // Only a name that opens a bound counts: after `where` or a comma, and before a colon. A
    // mention on the right of the colon is not taken here.
    if (s.token_kinds[i + 1] == tk::colon && (before == tk::kw_where || before == tk::comma))
      places.add(spot_of(c, file, i));
  }
}

// Whether a node without a meaning spells a name the checker would have
// resolved had it read the code.
bool unresolved_kind(const checker& c, u32 file, u32 node) {
  const syntax& s = *c.units[file].syn;
  switch (s.node_kinds[node]) {
    case nk::name:
    case nk::member:
    case nk::segment: return true;
    case nk::type_name: return s.node_lefts[node] == 0;
    case nk::field_init: return (s.flags_at(node) & nf::named) != 0;
    default: return false;
  }
}

}  // namespace

spot spot_of(const checker& c, u32 file, u32 token) {
  const syntax& s = *c.units[file].syn;
  if (token >= s.token_count()) return {file, 0, 0};
  return {file, s.token_offsets[token], s.token_length(token, *c.nms)};
}

// Returns the node that carries the name, or 0. `out` is written only on success, so on failure
// the caller's value is unchanged.
u32 seek_name(checker& c, u32 file, u32 offset, meant& out) {
  if (file >= c.units.size()) return 0;
  query q = begin_query(c, file);
  const syntax& s = *c.units[file].syn;
  auto named_by = [&](u32 token) -> u32 {
    if (token >= s.token_count() || s.token_kinds[token] != tk::name) return 0;
    for (u32 n : q.walked.order) {
      // Nodes can share a token, so those without a meaning are passed over until one has it.
      if (s.node_tokens[n] != token) continue;
      meant m = q.meaning_of(n);
      query_file(c, file);
      if (m.none()) continue;
      out = m;
      return n;
    }
    return 0;
  };
  u32 found = named_by(token_at(c, file, offset));
  // A cursor just behind a name belongs to the next token: with `abc(` at the start of a file,
  // offset 3 covers `(`, and trying offset 2 finds `abc`.
  if (found == 0 && offset >= 1) found = named_by(token_at(c, file, offset - 1));
  q.close();
  return found;
}

// Returns false and leaves `out` alone when there is no place to show, as for a builtin or a
// declaration without a node.
bool declared_at(const checker& c, const meant& m, spot& out) {
  if (m.is_local()) {
    if (m.file >= c.units.size()) return false;
    u32 t = own_token(c, m.file, m.local);
    if (t >= c.units[m.file].syn->token_count()) return false;
    out = spot_of(c, m.file, t);
    return true;
  }
  if (m.is_module) {
    // A module may be declared by several files; the first unit whose top-level heads name it
    // supplies the place.
    for (u32 u = 0; u < c.units.size(); ++u) {
      const syntax& s = *c.units[u].syn;
      u32 root = c.units[u].root;
      if (root == 0 || root >= s.node_count()) continue;
      for (u32 item : s.run_view(s.node_lefts[root])) {
        nk k = s.node_kinds[item];
        if (k != nk::module_decl && k != nk::extern_module) continue;
        u32 path = s.node_lefts[item];
        if (path == 0 || module_named(c, u, path, 0xFFFFFFFFu) != m.named_module) continue;
        u32 run = s.node_lefts[path];
        // The place is the last segment of the path, so `a::b` points at `b`.
        u32 last = run != 0 && s.run_length(run) > 0 ? s.run_at(run, s.run_length(run) - 1) : path;
        out = spot_of(c, u, own_token(c, u, last));
        return true;
      }
    }
    return false;
  }
  u32 d = m.decl;
  if (d == 0 || d >= c.decls.count() || c.decls.kind(d) == dk::builtin || c.decls.nodes[d] == 0) return false;
  u32 file = c.decls.files[d];
  if (file >= c.units.size()) return false;
  const syntax& s = *c.units[file].syn;
  u32 t = own_token(c, file, c.decls.nodes[d]);
  // The token must spell the declaration's name; otherwise it is not a place where that name is
  // written.
  if (t >= s.token_count() || s.name_at(t) != c.decls.names[d]) return false;
  out = spot_of(c, file, t);
  return true;
}

// An empty result means nothing speaks against renaming. The order of the checks decides which
// reason is given when several apply, and the texts are literals, so the returned view outlives
// the call.
std::string_view refusal_of(checker& c, const meant& m) {
  if (m.is_module) return "A module is named by every file that declares or imports it, which renaming does not change.";
  if (m.is_local()) {
    if (local_text(c, m.file, m.local) == "this") return "`this` is what every method calls its receiver.";
    const syntax& s = *c.units[m.file].syn;
    if (m.local < s.node_count() && s.node_kinds[m.local] == nk::param && (s.flags_at(m.local) & nf::implied) != 0)
      return "`value` is what every `set` calls what it is given.";
    return {};
  }
  u32 d = m.decl;
  if (d == 0 || d >= c.decls.count()) return {};
  u8 k = c.decls.kind(d);
  u32 name = c.decls.names[d];
  if (k == dk::builtin || c.decls.nodes[d] == 0) return "It is built into the language.";
  if (k == dk::type_param && name == fixed::self) return "`self` is what implements the trait it is written within.";
  if (k == dk::function && c.decls.has(d, df::intrinsic))
    return "An `@intrinsic` function is bound to what implements it by its name.";
  if (k == dk::function && c.decls.has(d, df::foreign) && !has_body(c, d))
    return "A function without a body in an `extern module` is the C function of its name.";
  if (k == dk::union_type && c.decls.has(d, df::foreign))
    return "A union of an `extern module` is C's: every field begins where it does, and nothing says which it holds.";
  if (k == dk::struct_type && c.decls.has(d, df::foreign)) return "A struct of an `extern module` is laid out as C lays it out.";
  if (compiler_names(c, d)) {
    if (k == dk::struct_type || k == dk::union_type || k == dk::enum_type || k == dk::alias_type)
      return "The compiler finds it by its name, as a type it makes values of.";
    if (k == dk::trait_type)
      return "The compiler finds it by its name, as a trait whose methods it calls or whose meaning it decides.";
    return "The compiler finds it by its name.";
  }
  // Fields are exempt, so a field of a `runtime` struct can pass this check.
  if (k != dk::field && in_runtime(c, d)) return "The compiler calls into `runtime` by name.";
  if (k != dk::function) return {};
  u32 owner = c.decls.owners[d];
  if (owner == 0 && c.decls.modules[d] == 0 && name == word::main) return "A program begins at the function named `main`.";
  if (owner != 0) {
    // A method is also held to its name when a trait asking for it is one the compiler looks up,
    // even if the method's own type is not.
    for (u32 t : traits_asking(c, d))
      if (compiler_names(c, t))
        return "The compiler calls it by its name, for every type implementing the trait asking for it.";
  }
  if (!c.decls.has(d, df::method)) return {};
  u32 type = c.decls.types[d];
  // Stays 0 when the type is not a resolved function type, so none of the operator rules below
  // apply.
  u32 parts = type != 0 && type < c.types.kinds.length() && c.types.kind_of(type) == ty::function ? c.types.part_count(type) : 0;
  if (parts == 1 && name == word::negate) return "The compiler calls it by its name, as the method `-x` is.";
  if (parts == 1 && name == word::bit_not) return "The compiler calls it by its name, as the method `~x` is.";
  // Name and part count must both match: `add` with three parts is an ordinary method here and is
  // not refused.
  if (parts == 2) {
    switch (name) {
      case word::add:
      case word::sub:
      case word::mul:
      case word::div:
      case word::rem:
      case word::bit_and:
      case word::bit_or:
      case word::bit_xor:
      case word::shift_left:
      case word::shift_right: return "The compiler calls it by its name, as the method an operator is, as `+` is `add`.";
      default: break;
    }
  }
  return {};
}

std::optional<referent> name_at(checker& c, u32 file, u32 offset) {
  meant m;
  u32 node = seek_name(c, file, offset, m);
  if (node == 0) return std::nullopt;
  referent r;
  r.at = spot_of(c, file, own_token(c, file, node));
  r.declared = declared_at(c, m, r.declaration);
  {
    // refusal_of can resolve composed traits through traits_asking, so the checker is held quiet
    // for just this call.
    quiet_checker quiet(c);
    r.refusal = refusal_of(c, m);
  }
  bool declared_decl = m.decl != 0 && m.decl < c.decls.count();
  // A type parameter has a declaration but counts as local, and for the same reason it is not
  // reported as a member even though it has an owner.
  r.local = m.is_local() || (declared_decl && c.decls.kind(m.decl) == dk::type_param);
  r.member = declared_decl && c.decls.owners[m.decl] != 0 && c.decls.kind(m.decl) != dk::type_param;
  return r;
}

std::vector<u32> traits_asking(checker& c, u32 decl) {
  std::vector<u32> list;
  if (decl == 0 || decl >= c.decls.count()) return list;
  u32 owner = c.decls.owners[decl];
  if (owner == 0) return list;
  // A method written in a trait is asked for by that trait itself, which therefore comes first in
  // the list.
  if (c.decls.kind(owner) == dk::trait_type) list.push_back(owner);
  keymap expanded;
  add_asking(c, owner, c.decls.names[decl], list, 0, expanded);
  return list;
}

bool trait_composes(checker& c, u32 a, u32 b, u32 depth) {
  // The memo records failures to reach this particular `b`, so it must start empty on each call
  // and cannot be shared between targets.
  keymap tried;
  return composes_at(c, a, b, depth, tried);
}

// Adds to both lists and sorts them, leaving them as they are when the offset names nothing or the
// meaning has no place of declaration. The sort covers entries the caller had already put in as
// well.
void refer_all(checker& c, u32 file, u32 offset, std::vector<spot>& places, std::vector<spot>& unresolved) {
  meant asked;
  if (seek_name(c, file, offset, asked) == 0) return;
  spot declaration;
  if (!declared_at(c, asked, declaration)) return;
  const syntax& declaring = *c.units[declaration.file].syn;
  u32 t = token_at(c, declaration.file, declaration.offset);
  if (t >= declaring.token_count()) return;
  // The name is taken from the declaring token. Comparing it first below means a meaning is looked
  // up only for tokens with the same spelling.
  u32 name = declaring.name_at(t);

  std::vector<meant> family{asked};
  {
    quiet_checker quiet(c);
    widen(c, asked, family);
  }

  kept_places found(places), left(unresolved);
  u32 first = 0, last = static_cast<u32>(c.units.size());
  u32 top = 0;
  // A local can be named only within its own top-level declaration, so one file is walked and
  // nodes under other declarations are skipped, including those that would otherwise land in the
  // second list.
  if (asked.is_local()) {
    first = asked.file;
    last = asked.file + 1;
    top = top_of(tree_of(c, asked.file), asked.local);
  }
  for (u32 u = first; u < last; ++u) {
    query q = begin_query(c, u);
    const syntax& s = *c.units[u].syn;
    for (u32 n : q.walked.order) {
      u32 token = s.node_tokens[n];
      if (token >= s.token_count() || s.token_kinds[token] != tk::name || s.name_at(token) != name) continue;
      if (asked.is_local() && top_of(q.walked, n) != top) continue;
      meant m = q.meaning_of(n);
      query_file(c, u);
      if (holds(family, m)) {
        found.add(spot_of(c, u, token));
        nk k = s.node_kinds[n];
        // The `where P:` mentions are searched by tokens, once the walk reaches the node declaring
        // the parameter. kept_places drops a place the walk finds as well.
        if (k == nk::type_param || k == nk::const_param) refer_bounds(c, u, token, name, found);
      } else if (m.none() && unresolved_kind(c, u, n)) {
        // Same spelling but no meaning: the place may or may not be a mention, so it is reported
        // apart from the certain ones.
        left.add(spot_of(c, u, token));
      }
    }
    q.close();
  }
  sort_places(c, places);
  sort_places(c, unresolved);
}

// Files are ordered by their path and not by their number, so the result does not depend on the
// order in which units were added. Where one path begins with the whole of another, the shorter
// comes first.
bool place_before(const checker& c, const spot& a, const spot& b) {
  if (a.file == b.file) return a.offset < b.offset;
  std::string_view pa = c.units[a.file].src->path;
  std::string_view pb = c.units[b.file].src->path;
  size_t shorter = std::min(pa.size(), pb.size());
  for (size_t i = 0; i < shorter; ++i)
    if (pa[i] != pb[i]) return static_cast<unsigned char>(pa[i]) < static_cast<unsigned char>(pb[i]);
  return pa.size() < pb.size();
}

void sort_places(const checker& c, std::vector<spot>& list) {
  std::stable_sort(list.begin(), list.end(), [&](const spot& a, const spot& b) { return place_before(c, a, b); });
}

}  // namespace analyzer
