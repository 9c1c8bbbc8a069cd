/*
 * Works out which calls surround the cursor, and what they accept, from code that may be half
 * written. A scan of the tokens yields the open calls, each with its callee's token and argument
 * index; that token is then matched to a checked syntax node, or looked up by name when no node
 * helps. From the declaration found, the overload chain is walked either to describe signatures or
 * to get one parameter's type. Both uses shift the index by one for a method called on a value,
 * since the receiver takes the first parameter.
 */
#include "analyzer/queries/calls.h"

#include <algorithm>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/steps.h"
#include "analyzer/queries/docs.h"
#include "analyzer/queries/texts.h"

namespace analyzer {

namespace {

// One bracket still open during the scan. Brackets that are not calls are stacked too, so that
// commas inside them are not counted for the call around them.
struct open_bracket {
  tk closes = tk::rparen;
  bool call = false;
  u32 name = 0;
  u32 argument = 0;
};

// Accepts 0 and out-of-range values, so the result of a failed lookup can be passed straight in.
bool is_function(const checker& c, u32 d) { return d != 0 && d < c.decls.count() && c.decls.kind(d) == dk::function; }

u32 arity_of(const checker& c, u32 d) {
  u32 f = c.decls.types[d];
  return f != 0 && c.types.kind_of(f) == ty::function ? c.types.part_count(f) : 0;
}

// At most 32 declarations of an overload chain are looked at.
overload_walk overloads_of(const checker& c, u32 d) {
  overload_walk walk = c.decls.walk_overloads(first_overload(c, d));
  walk.budget = 32;
  return walk;
}

}  // namespace

// Scans from the start of the file with a stack of open brackets. For `f(a, g(b, ` the result is f
// with argument 1, then g with argument 1.
std::vector<open_call> open_calls(const checker& c, u32 file, u32 offset) {
  const syntax& s = *c.units[file].syn;
  std::vector<open_bracket> stack;
  u32 last_name = 0;
  bool call_may_follow = false;
  bool after_scope = false;
  u32 count = s.token_count();
  for (u32 t = 0; t < count && s.token_offsets[t] < offset && s.token_kinds[t] != tk::eof; ++t) {
    tk k = s.token_kinds[t];
    switch (k) {
      case tk::lparen: stack.push_back({tk::rparen, call_may_follow, last_name, 0}); break;
      case tk::lbracket: stack.push_back({tk::rbracket, false, last_name, 0}); break;
      case tk::lbrace: stack.push_back({tk::rbrace, false, last_name, 0}); break;
      case tk::less:
        // `<` opens a bracket only straight after `::`; elsewhere it may be a comparison. In
        // `g(f::<a, b>` the comma therefore belongs to the type arguments and g stays at argument
        // 0.
        if (after_scope) stack.push_back({tk::more, false, 0, 0});
        break;
      case tk::rparen:
      case tk::rbracket:
      case tk::rbrace:
      case tk::more:
        // A closer that does not match the innermost bracket is ignored, so in `f(a]` the call to
        // f stays open.
        if (!stack.empty() && stack.back().closes == k) stack.pop_back();
        break;
      case tk::comma:
        if (!stack.empty() && stack.back().call) ++stack.back().argument;
        break;
      default: break;
    }
    if (k == tk::name) {
      last_name = t;
      call_may_follow = true;
    } else if (k != tk::scope && k != tk::less && k != tk::more && k != tk::dot) {
      // Other tokens end the chance of a call, which makes the parenthesis in `x + (y` mere
      // grouping. `::`, `.`, `<` and `>` leave the flag as it was, since they can stand between a
      // name and its arguments.
      call_may_follow = false;
    }
    after_scope = k == tk::scope;
  }
  std::vector<open_call> calls;
  for (const open_bracket& b : stack)
    if (b.call) calls.push_back({b.name, b.argument});
  return calls;
}

// Tries the syntax node that carries the callee's token first, then a plain lookup of the name.
// The lookup returns whatever declaration it finds, so callers must still test that it is a
// function.
u32 called_decl(checker& c, u32 file, u32 offset, const open_call& call, const tree_walk& walked,
                const keymap& decls, bool& method) {
  for (u32 n : walked.order) {
    if (c.token_of(n) != call.name) continue;
    nk k = c.kind_of(n);
    if (k != nk::name && k != nk::member && k != nk::segment && k != nk::path) continue;
    method = k == nk::member;
    meant m = meaning_of(c, n, walked, decls);
    if (is_function(c, m.decl)) return m.decl;
    if (k == nk::member) {
      meant member = member_meaning(c, c.type_at(c.left_of(n)), c.name_of(n));
      if (is_function(c, member.decl)) return member.decl;
    }
    // The callee may be a value rather than a function: its type's `invoke` member is then what
    // runs, and the value itself is the receiver. A typed value without such a function ends the
    // search.
    if (u32 t = c.type_at(n)) {
      found f = find_member_of(c, reached(c, t), word::invoke, false);
      if (is_function(c, f.decl)) {
        method = true;
        return f.decl;
      }
      return 0;
    }
    // A call that parses but did not check (an editor closes the bracket
    // before the arguments are written) recorded nothing for its name: the
    // name is looked up as for a call too broken to parse.
    if (k == nk::member || !m.none()) return 0;
    break;
  }
  const syntax& s = *c.units[file].syn;
  if (call.name >= s.token_count()) return 0;
  // The lookup depends on the home module, so it is set just for this call and cleared afterwards.
  c.at.home = home_at(c, file, offset);
  found f = lookup_named(c, s.name_at(call.name), 0);
  c.at.home = 0;
  return f.decl;
}

// Overloads are walked from the head of their chain, which is found again by name in the owner or
// the module. When that finds nothing, the declaration stands as its own head.
u32 first_overload(const checker& c, u32 d) {
  u32 first = 0;
  if (c.decls.owners[d] != 0)
    first = first_member(c, d);
  else
    first = c.modules.decl_of(c.decls.modules[d], c.decls.names[d]);
  return first == 0 ? d : first;
}

std::optional<calls> calls_at(checker& c, u32 file, u32 offset) {
  if (file >= c.units.size()) return std::nullopt;
  std::vector<open_call> open = open_calls(c, file, offset);
  if (open.empty()) return std::nullopt;
  query q = begin_query(c, file);
  u32 d = 0;
  calls answer;
  // Goes from the innermost call outwards until one resolves: in `f(1, g(` with g unknown, the
  // answer is about f, with parameter 1.
  for (size_t i = open.size(); i-- > 0;) {
    bool method = false;
    d = called_decl(c, file, offset, open[i], q.walked, q.decls, method);
    if (d == 0) continue;
    answer.parameter = open[i].argument;
    // The receiver fills parameter 0, so in `p.move(1, ` argument 1 is parameter 2. A function
    // reached through a value but not marked as a method is not shifted.
    if (method && d < c.decls.count() && c.decls.has(d, df::method)) ++answer.parameter;
    break;
  }
  if (!is_function(c, d)) return std::nullopt;
  overload_walk steps = overloads_of(c, d);
  while (u32 o = steps.next()) {
    if (c.decls.has(o, df::failed)) continue;
    resolve_decl(c, o);
    overload item;
    item.signature = signature_of(c, o);
    item.documentation = documentation_of(c, c.decls.files[o], c.decls.nodes[o]);
    item.contract = contract_of(c, o);
    item.arity = arity_of(c, o);
    item.variadic = c.decls.has(o, df::variadic);
    answer.overloads.push_back(std::move(item));
  }
  // The first overload with room for the current parameter moves to the front and the others keep
  // their order. With arities 1, 2, 3 and parameter 1, the order becomes 2, 1, 3.
  auto fits = std::find_if(answer.overloads.begin(), answer.overloads.end(),
                           [&](const overload& o) { return o.arity > answer.parameter || o.variadic; });
  if (fits != answer.overloads.end()) std::rotate(answer.overloads.begin(), fits, fits + 1);
  q.close();
  return answer;
}

// Looks at the innermost open call alone, unlike calls_at, because an outer call's parameter says
// nothing about the value being typed here.
u32 argument_type(checker& c, u32 file, u32 offset, const tree_walk& walked, const keymap& decls) {
  std::vector<open_call> open = open_calls(c, file, offset);
  if (open.empty()) return 0;
  bool method = false;
  u32 d = called_decl(c, file, offset, open.back(), walked, decls, method);
  if (!is_function(c, d)) return 0;
  u32 index = open.back().argument;
  if (method && c.decls.has(d, df::method)) ++index;
  overload_walk steps = overloads_of(c, d);
  while (u32 o = steps.next()) {
    // Resolving comes first because the type read on the next line may not have been worked out
    // yet.
    resolve_decl(c, o);
    u32 f = c.decls.types[o];
    if (f == 0 || c.types.kind_of(f) != ty::function) continue;
    u32 arity = c.types.part_count(f);
    if (index < arity) return c.types.part_at(f, index);
    // Arguments past the end of a variadic function take the last parameter's type: with arity 2,
    // index 5 gives part 1.
    if (c.decls.has(o, df::variadic) && arity > 0) return c.types.part_at(f, arity - 1);
  }
  return 0;
}

}  // namespace analyzer
