// Parameter lists, `this`, variables, fields and constants, properties with
// their accessors, and `where` clauses.
#include "analyzer/parser/parser.h"

namespace analyzer {

parser::signature parser::params(bool anonymous, bool this_allowed) {
  signature sig;
  if (!accept(tk::lparen)) {
    fail(ec::token, "Expected `(` to begin the parameters.");
    return sig;
  }
  u32 m = mark();
  // `open` says whether more parameters may follow. It turns false after `&this)`, so the loop is
  // skipped and the closing parenthesis is still there for `expect`.
  bool open = true;
  if (!anonymous && kind == tk::bitand_) {
    push(this_param(this_allowed));
    if (kind == tk::rparen)
      open = false;
    else if (!accept(tk::comma)) {
      fail(ec::token, "Expected `,` or `)` after `this`.");
      open = false;
    }
  }
  bool variadic_seen = false, default_seen = false;
  while (open && kind != tk::rparen && kind != tk::eof) {
    u32 attrs = 0;
    if (kind == tk::attr) {
      u32 at = index;
      attrs = attributes();
      if (anonymous) report(at, "An anonymous function's parameters take no attributes; a declared function's do.");
    }
    if (kind != tk::name) {
      fail(ec::ident, "Expected a parameter name.");
      // A bad parameter costs only itself: reading goes on after the next comma if `skip_item` can
      // get to one, and otherwise the list ends.
      if (kind == tk::eof || !skip_item(tk::rparen)) break;
      if (accept(tk::comma)) continue;
      break;
    }
    u32 n = index;
    advance();
    if (variadic_seen)
      report(n, "A variadic parameter takes every argument after the parameters before it, so it is the last.");
    u32 type = 0;
    // A declared function must write its parameter types, while an anonymous one may leave them
    // out, which leaves `type` at 0.
    if (!anonymous) {
      if (expect(tk::colon, "Expected `:` followed by the parameter type.")) type = type_expr();
    } else if (accept(tk::colon)) {
      type = type_expr();
    }
    u32 flags = 0;
    // `xs: T...` is variadic. The dots are consumed in an anonymous function too, after the
    // report, so that they do not cause a second error.
    if (type != 0 && kind == tk::spread) {
      if (anonymous) {
        report(index, "Only a function declared by name takes a variadic parameter; an anonymous function takes a `span<T>`.");
      } else {
        flags |= nf::variadic;
        variadic_seen = true;
      }
      advance();
    }
    u32 value = 0;
    if (kind == tk::assign) {
      if (flags & nf::variadic)
        report(index, "A variadic parameter takes no default value, since a call giving no arguments for it gives it none.");
      advance();
      value = expression();
      default_seen = true;
    } else if (!(flags & nf::variadic) && default_seen) {
      report(n, "A parameter after one with a default value is given one too, so a call leaving arguments out always leaves out the last.");
    }
    push(make_node(nk::param, n, type, make_record(ri::param::items{.init = value, .flags = flags, .attrs = attrs})));
    if (panic && !skip_item(tk::rparen)) break;
    if (!accept(tk::comma)) break;
  }
  sig.params = make_run(m);
  expect(tk::rparen, "Expected `)` to close the parameters.");
  // An anonymous function may leave out its result type, and then `sig.result` keeps its initial
  // value. A declared one must write it.
  if (anonymous && kind != tk::colon) return sig;
  if (expect(tk::colon, "Expected `:` followed by the return type.")) sig.result = type_expr();
  return sig;
}

u32 parser::this_param(bool allowed) {
  // The caller stands at `&`, which is skipped here. The forms accepted are `&this` and `&mut
  // this`.
  advance();
  bool mut = accept(tk::kw_mut);
  if (!at_word(fixed::this_)) {
    fail(ec::ident, "Expected `this`; other parameters are written `name: type`.");
    return error_here();
  }
  u32 n = index;
  advance();
  // The parameter is kept even where it is not allowed, so the list still holds what was written
  // and reading goes on.
  if (!allowed) report(n, "Only methods, declared as `type::name`, take `this`.");
  return make_node(nk::param, n, 0, make_record(ri::param::items{.flags = mut ? nf::mutable_ : 0u}));
}

// On entry `kind` is `var`, `val` or `const`, and it must be looked at before `advance` moves past
// it. `ld` carries what was read before that word, and `where` decides which forms are open:
// receivers, spread fields and properties.
u32 parser::variable(const lead& ld, place where) {
  bool mut = kind == tk::kw_var;
  bool constant = kind == tk::kw_const;
  nk k = where == place::field ? nk::field : nk::variable;
  advance();
  declared d;
  u32 type = 0;
  // Most read `name: type` with the type one name, before `=` or `;`: its
  // four tokens are read at once.
  u32 at = index;
  // For `x: i64 = 5` the four tokens are `x`, `:`, `i64` and `=`, and reading resumes at `=`. The
  // limit is tested before tokens ahead are looked at. At the nesting bound the ordinary path is
  // taken, so the refusal of one more level comes from there.
  if (kind == tk::name && at + 3 < limit && raw_kind(at + 1) == tk::colon && raw_kind(at + 2) == tk::name &&
      (raw_kind(at + 3) == tk::assign || raw_kind(at + 3) == tk::semicolon) && depth < max_depth) [[likely]] {
    d.name = at;
    type = make_leaf(nk::type_name, at + 2);
    index = at + 3;
    // `index` was moved by hand and not by `advance`, so `kind` has to be brought in step with it.
    kind = raw_kind(index);
  } else {
    d = decl_name(where == place::top);
    if (d.params != 0)
      report(d.name,
             "Only functions, types, and aliases take type parameters of their own; a member of a generic type is "
             "declared through it, as `box<T>::empty`.");
    expect(tk::colon, "Expected `:` after the name, followed by a type, `=`, or both.");
    // With `=` or `;` right after the colon no type was written. `type` stays 0, which means that
    // it is inferred from the value.
    if (kind != tk::assign && kind != tk::semicolon) {
      if (where == place::field && kind == tk::spread) {
        u32 s = index;
        advance();
        u32 named = type_name();
        u32 renames = 0;
        if (accept(tk::lbrace)) renames = list(item::rename, tk::rbrace, "Expected `}` to close the renames.");
        type = make_node(nk::spread, s, named, renames);
      } else {
        type = type_expr();
      }
    }
  }
  // A `{` after the type begins accessors, which take the place of the value and the `;`. Without
  // a type, or for a constant, the brace is left to fail at the `;` below.
  if ((where == place::top || where == place::member) && !constant && type != 0 && kind == tk::lbrace)
    return property(ld, where, d.name, d.receiver, type, mut);
  u32 value = 0;
  if (accept(tk::assign)) {
    // The word counts as the undefined value only when it is the whole initializer. If anything
    // but `;` follows, it is read as part of an ordinary expression.
    if (kind == tk::name && peek(1) == tk::semicolon && name_at(index) == fixed::undefined) {
      u32 u = index;
      advance();
      value = make_node(nk::undefined, u, 0, 0);
    } else {
      value = expression();
    }
  }
  // `x: ;` gives neither a type nor a value to take one from.
  if (type == 0 && value == 0) fail(ec::kind, "Expected a type or `=` followed by a value to infer it from.");
  expect(tk::semicolon, "Expected `;` after the declaration.");
  u32 flags = (ld.exported ? nf::exported : 0u) | (mut ? nf::mutable_ : 0u) | (constant ? nf::constant : 0u);
  u32 record = make_record(ri::variable::items{.attrs = ld.attrs, .receiver = d.receiver, .type = type, .init = value});
  return make_node_inline(k, d.name, record, flags);
}

u32 parser::property(const lead& ld, place where, u32 name, u32 receiver, u32 type, bool mut) {
  // Reported only; the accessors are still read, so that their own errors show and the text after
  // them is read from the right place.
  if (where == place::top && receiver == 0)
    report(name, "A property belongs to a type, so it is declared as `type::name`.");
  advance();
  u32 m = mark();
  accessors seen;
  bool stopped = false;
  while (kind != tk::rbrace && kind != tk::eof) {
    // An accessor can return true and still have left a panic behind, from its body for instance,
    // so both are tested.
    if (!accessor(where, receiver, mut, seen) || panic) {
      stopped = true;
      break;
    }
  }
  bool broken = stopped && panic;
  if (broken) {
    // Everything up to the closing brace of the list is dropped, and then the panic ends here. The
    // `expect` below finds that brace, and the declarations after the property are read normally.
    skip_accessors();
    panic = false;
  }
  u32 run = make_run(m);
  expect(tk::rbrace, "Expected `}` to close the accessors.");
  // A broken accessor list has been noted already; what it lacks is not.
  if (!seen.get && !seen.get_mut && !broken)
    report_at(name, ec::decl, "A property is read through `get`, or `get mut`, which it must declare.");
  u32 flags = (ld.exported ? nf::exported : 0u) | (mut ? nf::mutable_ : 0u);
  return make_node(nk::property, name,
                   make_record(ri::property::items{.attrs = ld.attrs, .receiver = receiver, .type = type, .flags = flags}),
                   run);
}

// Pushes one accessor node and returns true, or fails and returns false with nothing pushed.
// `seen` is updated only once the accessor has been read, so a refused one does not count.
bool parser::accessor(place where, u32 receiver, bool mut, accessors& seen) {
  u32 flags = 0;
  bool after_pub = false;
  if (kind == tk::kw_pub) {
    after_pub = true;
    if (where == place::member)
      report(index, "A trait's members are as visible as the trait, so its accessors are never `pub`.");
    else
      flags |= nf::exported;
    advance();
  }
  // `get` and `set` are ordinary names and not keywords, so they are matched by word.
  bool is_get = at_word(fixed::get), is_set = at_word(fixed::set);
  if (!is_get && !is_set) {
    fail(ec::token, after_pub ? "Expected `get` or `set` after `pub`, the accessors of a property."
                              : "Expected `get` or `set`, the accessors of a property.");
    return false;
  }
  // `get mut` is tracked apart from `get`, so a property may declare both, but neither of them
  // twice.
  bool get_mut = is_get && peek(1) == tk::kw_mut;
  std::string_view problem;
  if (get_mut && seen.get_mut)
    problem = "The property already has a `get mut`.";
  else if (is_get && !get_mut && seen.get)
    problem = "The property already has a `get`.";
  else if (is_set && seen.set)
    problem = "The property already has a `set`.";
  else if (get_mut && where == place::member)
    problem = "A trait asks for a property's `get` and `set`; a `get mut` is the implementer's own.";
  else if (is_set && !mut)
    problem = "A `val` property only reads, so it has no `set`; declare it with `var` to write it.";
  // The failure comes before the word is consumed, so the error stands at the `get` or `set` it is
  // about.
  if (!problem.empty()) {
    fail(ec::token, problem);
    return false;
  }
  u32 acc = index;
  advance();
  if (get_mut) advance();
  // Parameters come before the body and the accessor node after both, which keeps children ahead
  // of their parent.
  u32 prun = accessor_params(acc, is_get, is_set, get_mut, where, receiver);
  u32 body = accessor_body(is_get);
  push(make_node(nk::accessor, acc, prun, make_record(ri::accessor::items{.body = body, .flags = flags})));
  if (get_mut)
    seen.get_mut = true;
  else if (is_get)
    seen.get = true;
  else
    seen.set = true;
  return true;
}

u32 parser::accessor_params(u32 acc, bool is_get, bool is_set, bool get_mut, place where, u32 receiver) {
  u32 pm = mark();
  // This is the regular form. `get` is given one implied parameter, `this`; `get mut` makes it
  // mutable; `set` has a mutable `this` and a second one for the value. They have no text of their
  // own, so they stand at the accessor's word, and `nf::implied` marks them.
  if (kind != tk::lparen) {
    u32 this_flags = nf::implied | ((get_mut || is_set) ? nf::mutable_ : 0u);
    push(make_node_to(nk::param, acc, 0, make_record(ri::param::items{.flags = this_flags}), acc));
    if (is_set) push(make_node_to(nk::param, acc, 0, make_record(ri::param::items{.flags = nf::implied}), acc));
    return make_run(pm);
  }
  // Written parameters are reported and then read all the same, so that the body after `)` can
  // still be parsed.
  report(index, is_get ? "A `get` takes no parameters written: it has `this`, as `get => this.w;` or `get { return this.w; }`."
                       : "A `set` takes no parameters written: it has `this`, and `value` of the property's type, as "
                         "`set => this.w = value;` or `set { this.w = value; }`.");
  advance();
  bool open = true;
  if (kind == tk::bitand_) {
    push(this_param(where == place::member || receiver != 0));
    if (kind == tk::rparen)
      open = false;
    else if (!accept(tk::comma)) {
      fail(ec::token, "Expected `,` or `)` after `this`.");
      open = false;
    }
  } else {
    report(index, is_get ? "A getter reads the value it belongs to, so it takes `&this`."
                         : "A setter changes the value it belongs to, so it takes `&mut this` and the value to store.");
  }
  while (open && kind != tk::rparen && kind != tk::eof) {
    if (kind != tk::name) {
      fail(ec::ident, "Expected a parameter name.");
      if (kind == tk::eof || !skip_item(tk::rparen)) break;
      if (accept(tk::comma)) continue;
      break;
    }
    u32 n = index;
    advance();
    u32 ptype = accept(tk::colon) ? type_expr() : 0;
    // This parameter has no record: its right slot is 0, unlike the parameters made in `params`.
    push(make_node(nk::param, n, ptype, 0));
    if (!accept(tk::comma)) break;
  }
  expect(tk::rparen, "Expected `)` to close the parameters of the accessor.");
  return make_run(pm);
}

u32 parser::accessor_body(bool is_get) {
  // `get => this.w;` becomes a block holding `return this.w;`, and `set => this.w = value;` a
  // block holding an expression statement, so the short form has the same shape as the one in
  // braces.
  if (kind == tk::arrow) {
    u32 a = index;
    advance();
    u32 e = expression();
    expect(tk::semicolon, "Expected `;` after the accessor's expression.");
    u32 st = make_node(is_get ? nk::return_stmt : nk::expr_stmt, a, e, 0);
    u32 bm = mark();
    push(st);
    return make_node(nk::block, a, make_run(bm), 0);
  }
  // A lone `;` declares the accessor without a body, which is recorded as 0.
  if (kind == tk::semicolon) {
    advance();
    return 0;
  }
  return block();
}

void parser::skip_accessors() {
  // `d` counts the braces opened on the way. In `x { y } }` it goes to 1 and back to 0, and the
  // last `}` ends the loop without being consumed, since `property` expects it.
  u32 d = 0;
  while (kind != tk::eof) {
    if (kind == tk::lbrace) {
      ++d;
    } else if (kind == tk::rbrace) {
      if (d == 0) break;
      --d;
    }
    advance();
  }
  if (at_limit()) cut = true;
}

// The extras position of the run item that holds the type parameter named
// `name` in `run`, and, for a parameter inside a pattern, where in the
// pattern it stands: 0 none, 1 the pattern's run (at `inner`), 2 the right
// slot, 3 the left slot.
namespace {
struct spot {
  u32 pos = 0;
  u32 where = 0;
  u32 inner = 0;
};
}  // namespace

static spot locate(const syntax& syn, u32 run, u32 name) {
  // Run 0 is the empty run. Item positions start after the count of a real run, so a `pos` of 0 is
  // free to mean that nothing was found.
  if (run == 0) return {};
  auto named = [&](u32 node) { return node != 0 && syn.name_at(syn.node_tokens[node]) == name; };
  // A run is stored as its count followed by its items: for a run at 10 with three items, the
  // count is at 10 and the nodes at 11 to 13.
  u32 n = syn.extras[run];
  for (u32 i = 0; i < n; ++i) {
    u32 pos = run + 1 + i;
    u32 node = syn.extras[pos];
    nk k = static_cast<nk::e>(static_cast<u8>(syn.node_kinds[node]));
    // The position returned is that of the whole pattern, even when the name is inside it. For
    // `def(Ts...): R`, `R` gives `where` 2 and `Ts` gives 1; for `L[N]`, `L` gives 3 and `N` gives
    // 2. The first match wins.
    if (k == nk::type_pattern) {
      u32 inner = syn.node_lefts[node];
      if (inner != 0)
        for (u32 j = 0; j < syn.extras[inner]; ++j)
          if (named(syn.extras[inner + 1 + j])) return {pos, 1, inner + 1 + j};
      if (named(syn.node_rights[node])) return {pos, 2, 0};
    } else if (k == nk::array_pattern) {
      if (named(syn.node_lefts[node])) return {pos, 3, 0};
      if (named(syn.node_rights[node])) return {pos, 2, 0};
    } else if (named(node)) {
      return {pos, 0, 0};
    }
  }
  return {};
}

static u32 spot_node(const syntax& syn, const spot& s) {
  if (s.pos == 0) return 0;
  u32 item = syn.extras[s.pos];
  switch (s.where) {
    case 1: return syn.extras[s.inner];
    case 2: return syn.node_rights[item];
    case 3: return syn.node_lefts[item];
    default: return item;
  }
}

u32 parser::find_in(u32 run, u32 name) const { return spot_node(*syn, locate(*syn, run, name)); }

// Gives the place in the run and not the node. For a name inside a pattern this is the slot of the
// pattern, where `find_in` gives the parameter itself.
u32 parser::find_slot(u32 run, u32 name) const { return locate(*syn, run, name).pos; }

// A copy of a whole subtree, numbered after every node made so far, children
// before parents.
u32 parser::deep_copy(u32 node) {
  if (node == 0) return 0;
  nk k = kind_of(node);
  const shape& sh = nk::shape(k);
  // The shape of the node kind says what each slot holds, so no kind needs code of its own here.
  // The lambda is handed itself as `self`, as it cannot call itself by name.
  auto copy_slot = [this](slot kind, u32 value, const slot_list& record, auto& self) -> u32 {
    switch (kind) {
      case slot::node: return deep_copy(value);
      case slot::run:
      case slot::bounds: {
        if (value == 0) return 0;
        u32 m = mark();
        u32 n = syn->extras[value];
        // Copying an item can append to `extras`, so the items are read afresh by index in each
        // round. The new run is made only after its items are complete.
        for (u32 i = 0; i < n; ++i) push(deep_copy(syn->extras[value + 1 + i]));
        return make_run(m);
      }
      case slot::extra: {
        if (value == 0) return 0;
        // Room for seven fields; a shape with a longer record needs a larger array here.
        u32 items[7] = {};
        for (u32 i = 0; i < record.size(); ++i)
          items[i] = self(record[i], record_item(syn->extras.p, value, i, record.size()), slot_list{}, self);
        return syn->add_record(std::span<const u32>(items, record.size()));
      }
      // Flags and other plain values are not references to nodes, so they are taken over as they
      // are.
      default: return value;
    }
  };
  // Both sides are copied before the parent is added, which gives the order promised above. The
  // copy keeps the token and end of the original, so it covers the same source text.
  u32 left = copy_slot(sh.left, syn->node_lefts[node], sh.record, copy_slot);
  u32 right = copy_slot(sh.right, syn->node_rights[node], sh.record, copy_slot);
  syn->take_nodes();
  return syn->add_node(k, syn->node_tokens[node], left, right, syn->node_end(node));
}

// Attaches bounds to three kinds of target: parameters in `own`, parameters in the segments of
// `receiver`, and, within members, those of the trait or `self`. The first two are changed in
// place. The last belong to an outer declaration, so new nodes are made for them and returned as a
// run. `receiver` is a reference because its node may be replaced.
u32 parser::where_clauses(u32 own, u32& receiver) {
  struct made_param {
    u32 name;
    u32 token;
    std::vector<u32> bounds;
  };
  std::vector<made_param> made;
  std::vector<u32> dirty;  // extras positions of own items whose bounds grew
  bool receiver_dirty = false;
  while (kind == tk::kw_where) {
    advance();
    if (kind != tk::name) {
      fail(ec::ident, "Expected the name of a type parameter to bound.");
      break;
    }
    u32 n = index;
    u32 id = name_at(n);
    spot own_spot = locate(*syn, own, id);
    spot seg_spot;
    // The declaration's own parameters are searched first and hide a receiver's parameter of the
    // same name. The receiver keeps its segments in its left slot, and a segment its type
    // arguments in the same way.
    if (own_spot.pos == 0 && receiver != 0) {
      u32 segs = syn->node_lefts[receiver];
      for (u32 i = 0; segs != 0 && i < syn->extras[segs]; ++i) {
        seg_spot = locate(*syn, syn->node_lefts[syn->extras[segs + 1 + i]], id);
        if (seg_spot.pos != 0) break;
      }
    }
    i64 made_at = -1;
    bool member_target = false;
    if (own_spot.pos == 0 && seg_spot.pos == 0 && in_members &&
        (id == fixed::self || find_in(member_params, id) != 0)) {
      member_target = true;
      // A name bounded before is found again, so `where self: A where self: B` fills one entry
      // with two bounds.
      for (size_t i = 0; i < made.size(); ++i)
        if (made[i].name == id) made_at = static_cast<i64>(i);
    }
    u32 target = own_spot.pos != 0 ? spot_node(*syn, own_spot) : seg_spot.pos != 0 ? spot_node(*syn, seg_spot) : 0;
    bool found = target != 0 || member_target;
    if (!found)
      report(n, in_members ? "Only the type parameters of the method, of its trait, and `self` are bounded here."
                           : "Only the type parameters of the declaration, and of its receiver, are bounded here.");
    advance();
    // The kind is tested before the flag, because the right slot holds flags in a `type_param` but
    // a type node in a `const_param`.
    bool packed_target = target != 0 && kind_of(target) == nk::type_param && (syn->node_rights[target] & nf::packed);
    if (accept(tk::spread)) {
      if (found && !packed_target) report(n, "Only a pack, declared `Ts...`, is bounded as `Ts...`.");
    } else if (packed_target) {
      report(n, "A pack's bounds are each of its types', written `where Ts...: Show`.");
    }
    u32 bounds = 0;
    // The bounds are read even for an unknown name, so the next `where` is reached; they are
    // dropped just after.
    if (expect(tk::colon, "Expected `:` followed by the bounds.")) bounds = named_types();
    if (!found) continue;
    if (member_target) {
      if (made_at < 0) {
        made.push_back({id, n, {}});
        made_at = static_cast<i64>(made.size() - 1);
      }
      for (u32 i = 0; bounds != 0 && i < syn->extras[bounds]; ++i) made[made_at].bounds.push_back(syn->extras[bounds + 1 + i]);
      continue;
    }
    syn->take_nodes();
    // Bounds add up: after `where T: A where T: B` the left slot of `T` holds a run of both.
    syn->node_lefts.put(target, join_runs(syn->node_lefts[target], bounds));
    if (own_spot.pos != 0) {
      bool seen = false;
      // A position is noted once, though several clauses may lead to it: `L` and `N` of one `L[N]`
      // share the pattern's slot, and one copy of the pattern covers both.
      for (u32 p : dirty) seen |= p == own_spot.pos;
      if (!seen) dirty.push_back(own_spot.pos);
    } else {
      receiver_dirty = true;
    }
  }
  // The bounded parameters are copied after their bounds, so that every node
  // still comes after its children and each subtree keeps a range of its own.
  for (u32 p : dirty) syn->extras[p] = deep_copy(syn->extras[p]);
  if (receiver_dirty) receiver = deep_copy(receiver);
  u32 m = mark();
  for (const made_param& p : made) {
    u32 bm = mark();
    // Bounds gathered from separate clauses are copied next to each other, right before the
    // parameter that owns them.
    for (u32 b : p.bounds) push(deep_copy(b));
    u32 run = make_run(bm);
    push(make_node_to(nk::type_param, p.token, run, 0, p.token));
  }
  return make_run(m);
}

}  // namespace analyzer
