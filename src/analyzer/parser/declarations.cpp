// Declarations: imports and modules, `extern`, functions, variables, types,
// enumerations, aliases, and the members of structs, unions and traits.
#include "analyzer/parser/parser.h"

namespace analyzer {

// `pub` after the attributes, with attributes after `pub` joined to them.
// False when a second `pub` makes the declaration unreadable.
bool parser::take_pub(lead& ld, std::string_view late_attrs) {
  // No `pub` is the ordinary case and counts as success, with `ld` left as it was.
  if (kind != tk::kw_pub) return true;
  advance();
  ld.exported = true;
  // Late attributes are reported but still read and joined, so `@a pub @b def f` ends with both
  // `@a` and `@b` in `ld.attrs`. If reading them panics, the result is still true, which is why
  // `declaration` and `member` look at `panic` again after this call.
  if (kind == tk::attr) {
    report(index, late_attrs);
    u32 more = attributes();
    ld.attrs = join_runs(ld.attrs, more);
    if (panic) return true;
  }
  // The second `pub` is not consumed. `fail` sets `panic`, and the caller answers false with an
  // error node that keeps the attributes read so far.
  if (kind == tk::kw_pub) {
    fail(ec::token, "A declaration is `pub` once.");
    return false;
  }
  return true;
}

u32 parser::declaration() {
  lead ld;
  ld.start = index;
  // A failed declaration's start too, so that a parse in place begins
  // again where its tokens do, before its attributes.
  auto started = [&](u32 node) {
    // An error node whose own token is already the start needs no entry, because its start can be
    // told from the node itself.
    if (node != 0 && (kind_of(node) != nk::error || ld.start != syn->node_tokens[node])) syn->starts.set(node, ld.start);
    return node;
  };
  if (kind == tk::attr) ld.attrs = attributes();
  if (panic) return started(error_with(ld.attrs));
  if (!take_pub(ld, "Attributes are written before `pub`, as `@name pub def f(): void {}`."))
    return started(error_with(ld.attrs));
  if (panic) return started(error_with(ld.attrs));
  return started(declaration_form(ld));
}

// Dispatches on the first token after the attributes and `pub`. The first switch only reports a
// misplaced prefix and does not stop the parse, so the declaration is still read in full by the
// second.
u32 parser::declaration_form(lead& ld) {
  switch (kind) {
    case tk::kw_imp:
    case tk::kw_mod:
    case tk::kw_extern:
    case tk::kw_when:
      // `pub` is looked at first, so a declaration with both `pub` and attributes gets one note
      // rather than two.
      if (ld.exported)
        report(index, "Only a declaration of a name can be `pub`, and this declares none.");
      else if (ld.attrs != 0)
        report(index, "Attributes describe a declaration of a name, and this declares none.");
      break;
    default: break;
  }
  switch (kind) {
    case tk::kw_imp: return path_decl(nk::import_decl);
    case tk::kw_mod: return path_decl(nk::module_decl);
    case tk::kw_extern: return extern_decl();
    case tk::kw_const:
      // `const` begins both a constant function and a constant. For `const def` the `const` is
      // consumed here, since `function` begins by stepping over one token and expects that to be
      // `def`.
      if (peek(1) == tk::kw_def) {
        advance();
        return function(ld, true, place::top);
      }
      return variable(ld, place::top);
    case tk::kw_var:
    case tk::kw_val: return variable(ld, place::top);
    case tk::kw_def: return function(ld, false, place::top);
    case tk::kw_type: return alias(ld);
    case tk::kw_enum: return enumeration(ld);
    case tk::kw_struct: return aggregate(ld, nk::struct_decl);
    case tk::kw_union: return aggregate(ld, nk::union_decl);
    case tk::kw_trait: return aggregate(ld, nk::trait_decl);
    case tk::kw_when: return when_block(true);
    default:
      // Nothing is consumed here. `panic` is set, and the loop in `declarations` skips ahead with
      // `synchronize` and makes sure that the parse moves on.
      fail(ec::decl, "Expected an import, module, `extern`, `when`, function, struct, enum, trait, type, variable, or constant.");
      return error_here();
  }
}

u32 parser::path_decl(nk k) {
  u32 t = index;
  advance();
  u32 p = path();
  u32 cond = 0;
  // Only a module takes a `when` condition here. After an import's path a `when` is left unread,
  // so the missing `;` is what gets noted.
  if (k == nk::module_decl && accept(tk::kw_when)) cond = condition();
  expect(tk::semicolon, "Expected `;` after the path.");
  return make_node(k, t, p, cond);
}

u32 parser::extern_decl() {
  // The node's token is `extern` itself in both forms below, and the node kind tells them apart. A
  // condition of 0 means that no `when` was written.
  u32 t = index;
  advance();
  if (kind == tk::kw_mod) {
    advance();
    u32 p = path();
    u32 cond = accept(tk::kw_when) ? condition() : 0;
    expect(tk::semicolon, "Expected `;` after the path.");
    return make_node(nk::extern_module, t, p, cond);
  }
  if (kind == tk::kw_imp) {
    advance();
    if (kind != tk::string) {
      fail(ec::token, "Expected the library, as `\"libvulkan.so.1\"` or `\"kernel32.dll\"`.");
      return error_here();
    }
    // The library is a string node of its own in the left slot, which leaves the right slot for
    // the condition.
    u32 s = index;
    advance();
    u32 lib = make_node(nk::string, s, 0, 0);
    u32 cond = accept(tk::kw_when) ? condition() : 0;
    expect(tk::semicolon, "Expected `;` after the library.");
    return make_node(nk::extern_import, t, lib, cond);
  }
  fail(ec::token,
       "Expected `import` or `module` after `extern`: `extern import \"library\";` names a library, and `extern "
       "module path when ...;` begins C's declarations.");
  return error_here();
}

u32 parser::alias(const lead& ld) {
  advance();
  declared d = decl_name(true);
  expect(tk::assign, "Expected `=` followed by the aliased type.");
  u32 type = type_expr();
  // Zero stands where `function` passes its receiver. The clause is read before the record is made
  // because it is given `d.params`, which the record stores.
  u32 none = 0;
  where_clause(d.params, none);
  // `type t = A | B;` reads `A` and stops at `|`. The two operators are tested ahead of the `;` so
  // that the note says what to write instead. The alias node is still made from the type read so
  // far, and the leftover tokens are skipped by the caller's recovery.
  if (kind == tk::bitor_)
    fail(ec::token, "A value that is one of several types is a `union`, as `union name { var a: A; var b: B; }`.");
  else if (kind == tk::bitand_)
    fail(ec::token, "Types are combined as the fields of a `struct`, as `struct name { var a: A; var b: B; }`.");
  else
    expect(tk::semicolon, "Expected `;` after the type.");
  u32 rec = make_record(ri::alias::items{
      .attrs = ld.attrs, .receiver = d.receiver, .type_params = d.params, .flags = ld.exported ? nf::exported : 0u});
  return make_node(nk::alias, d.name, rec, type);
}

u32 parser::enumeration(const lead& ld) {
  advance();
  // Tested before `decl_name`, so that an enumeration without a name becomes an error node and no
  // record is made for it.
  if (kind != tk::name) {
    fail(ec::ident, "Expected the name of the enumeration.");
    return error_here();
  }
  declared d = decl_name(true);
  // A report and not a failure, so the members are still read. The type parameters go no further:
  // the record has no place for them.
  if (d.params != 0) report(d.name, "An enum is never generic, though it may be nested in a type that is.");
  u32 base = accept(tk::colon) ? type_expr() : 0;
  u32 rec = make_record(ri::enumeration::items{
      .attrs = ld.attrs, .receiver = d.receiver, .base = base, .flags = ld.exported ? nf::exported : 0u});
  // Stays 0 when `{` is missing. An empty list gives 0 too, since `make_run` returns 0 when
  // nothing was pushed.
  u32 members = 0;
  if (accept(tk::lbrace))
    members = list(item::enumerator, tk::rbrace, "Expected `,` between the members, or `}` to close them.");
  else
    fail(ec::token, "Expected `{` to begin the members.");
  return make_node(nk::enumeration, d.name, rec, members);
}

// Reads structs, unions and traits by one path. `k` picks the node kind, and only a trait changes
// how members are read and where recovery stops.
u32 parser::aggregate(const lead& ld, nk k) {
  bool trait = k == nk::trait_decl;
  advance();
  declared d = decl_name(true);
  u32 bases = accept(tk::colon) ? named_types() : 0;
  u32 none = 0;
  where_clause(d.params, none);
  u32 members = 0;
  if (accept(tk::lbrace)) {
    // The member state belongs to the body being read, so the enclosing values are saved and put
    // back after the loop. A struct or union body clears both, even when the enclosing state had
    // them set.
    bool saved_in = in_members;
    u32 saved_params = member_params;
    in_members = trait;
    member_params = trait ? d.params : 0;
    u32 m = mark();
    // A word that only begins a declaration outside every body ends the
    // members: their `}` is missing, and the declaration is read after them.
    while (kind != tk::rbrace && kind != tk::eof && !outside_only() && !(kind == tk::kw_when)) {
      // Remembered so that the end of the loop can tell whether this round consumed anything.
      u32 before = index;
      u32 node = member(trait);
      if (node != 0) push(node);
      // Panic ends here either way, as `synchronize` clears it too. It must, because `fail_at` is
      // silent during a panic and a missing `}` after the loop would go unreported.
      if (panic) {
        if (kind == tk::eof)
          panic = false;
        else
          synchronize(trait ? scope::members : scope::fields);
      }
      // `member` can fail without consuming, and `synchronize` may stop at that same token.
      // Without this step the loop would then repeat forever. A `}` or the end of input is left
      // for the loop's own test.
      if (index == before && kind != tk::rbrace && kind != tk::eof) advance();
    }
    in_members = saved_in;
    member_params = saved_params;
    members = make_run(m);
    expect(tk::rbrace, "Expected `}` to close the members.");
  } else {
    fail(ec::token, "Expected `{` to begin the members.");
  }
  // Structs, unions and traits keep their records alike.
  u32 rec = make_record(ri::struct_decl::items{.attrs = ld.attrs,
                                                .receiver = d.receiver,
                                                .type_params = d.params,
                                                .bases = bases,
                                                .flags = ld.exported ? nf::exported : 0u});
  return make_node(k, d.name, rec, members);
}

// One member of a struct, union or trait body; 0 when nothing stands for it.
u32 parser::member(bool trait) {
  lead ld;
  // Taken before the attributes, so that the recorded start covers them and not just the name.
  ld.start = index;
  if (kind == tk::attr) ld.attrs = attributes();
  if (panic) return error_with(ld.attrs);
  u32 node = 0;
  if (!trait) {
    if (!take_pub(ld, "Attributes are written before `pub`, as `@name pub var x: T;`.")) return error_with(ld.attrs);
    if (panic) return error_with(ld.attrs);
    if (kind == tk::kw_var || kind == tk::kw_val) {
      node = variable(ld, place::field);
    } else {
      fail(ec::token, "Expected a field declared with `var` or `val`.");
      // Attributes already read are kept under an error node. With none there is nothing to keep,
      // and 0 tells `aggregate` to push nothing.
      return ld.attrs != 0 ? error_with(ld.attrs) : 0;
    }
  } else {
    switch (kind) {
      case tk::kw_pub:
        fail(ec::token, "A trait's members are as visible as the trait, so they are never `pub`.");
        return ld.attrs != 0 ? error_with(ld.attrs) : 0;
      case tk::kw_const:
        if (peek(1) == tk::kw_def) {
          advance();
          node = function(ld, true, place::member);
        } else {
          node = variable(ld, place::member);
        }
        break;
      case tk::kw_var:
      case tk::kw_val: {
        // The keyword is remembered because `variable` moves past it, and the note below should
        // point at the keyword rather than at what follows the declaration.
        u32 kw = index;
        u32 v = variable(ld, place::member);
        if (kind_of(v) != nk::property) {
          fail_at(kw, ec::token,
                  "A trait declares a property with its accessors, as `val area: int { get; }`, and a constant with "
                  "`const`.");
          // The misplaced variable stays in the tree as the single child of an error node: the run
          // written is the count 1 followed by `v`.
          u32 m = mark();
          push(v);
          return make_node(nk::error, kw, make_run(m), 0);
        }
        node = v;
        break;
      }
      case tk::kw_def: node = function(ld, false, place::member); break;
      case tk::kw_type: node = asked_type(ld); break;
      default:
        fail(ec::token,
             "Expected a method signature declared with `def`, a property with `var` or `val`, a constant with "
             "`const`, or a type with `type`.");
        return ld.attrs != 0 ? error_with(ld.attrs) : 0;
    }
  }
  // Error nodes get no entry here, unlike in `declaration`, which may record one for them too.
  if (node != 0 && kind_of(node) != nk::error) syn->starts.set(node, ld.start);
  return node;
}

u32 parser::asked_type(const lead& ld) {
  advance();
  if (kind != tk::name) {
    fail(ec::ident, "Expected the name of the type the trait asks for.");
    return error_here();
  }
  u32 n = index;
  advance();
  // The optional parts have a fixed order: `...`, then bounds after `:`, then a fallback after
  // `=`, as in `type T...: A = B;`. The fallback goes in the node's right slot and the rest in its
  // record.
  u32 flags = accept(tk::spread) ? nf::packed : 0u;
  u32 bounds = accept(tk::colon) ? named_types() : 0;
  u32 fallback = accept(tk::assign) ? type_expr() : 0;
  expect(tk::semicolon, "Expected `;` after the type the trait asks for.");
  return make_node(nk::assoc_type, n, make_record(ri::assoc_type::items{.attrs = ld.attrs, .bounds = bounds, .flags = flags}), fallback);
}

u32 parser::function(const lead& ld, bool constant, place where) {
  advance();
  declared d = decl_name(where != place::member);
  signature sig = params(false, where == place::member || d.receiver != 0);
  u32 bounds = where_clause(d.params, d.receiver);
  u32 body = 0;
  // A `;` in place of a block leaves `body` at 0, which is how a signature alone is recorded.
  if (!accept(tk::semicolon)) body = block();
  // These flags go in the node's right slot, whereas an alias or a struct keeps its flags in the
  // record.
  u32 flags = (ld.exported ? nf::exported : 0u) | (constant ? nf::constant : 0u);
  u32 rec = make_record(ri::function::items{.attrs = ld.attrs,
                                             .receiver = d.receiver,
                                             .type_params = d.params,
                                             .params = sig.params,
                                             .result = sig.result,
                                             .body = body,
                                             .bounds = bounds});
  return make_node(nk::function, d.name, rec, flags);
}

// Splits a declared name into receiver, name and type parameters. For `a::b<T>::c<U>` the name is
// `c`, the parameters are `<U>` and the receiver is a type name over the segments `a` and `b<T>`.
// A plain `a` has no receiver.
parser::declared parser::decl_path(bool qualified) {
  declared d;
  if (kind != tk::name) {
    fail(ec::ident, "Expected a name for the declaration.");
    // The name still points at a token, the one found in its place, and nothing is consumed.
    d.name = index;
    return d;
  }
  u32 m = mark();
  u32 first = index;
  u32 last_end = index;
  u32 provisional = 0;
  u32 provisional_height = 0;
  d.name = index;
  advance();
  if (kind == tk::less) d.params = type_params();
  if (qualified) {
    while (kind == tk::scope) {
      // The token just before `::` ends the segment: the name itself, or the end of its type
      // parameters.
      u32 seg_end = index - 1;
      advance();
      if (kind != tk::name) {
        fail(ec::ident, "Expected a name after `::`.");
        break;
      }
      // A name becomes a segment only once another name follows its `::`. After `a::` with no
      // name, `a` therefore remains the declared name.
      push(make_node_to(nk::segment, d.name, d.params, 0, seg_end));
      last_end = seg_end;
      d.name = index;
      d.params = 0;
      advance();
      if (kind == tk::less) {
        // The receiver is made before the name's own type parameters, so
        // that its nodes stay in a range of their own; another `::` after
        // them makes it again.
        u32 run = make_run(m);
        // `make_run` has taken the segments off the scratch stack, so they are pushed back from
        // the run just written, in case another `::` follows and a longer receiver is needed.
        for (u32 i = 0; i < syn->extras[run]; ++i) push(syn->extras[run + 1 + i]);
        provisional = make_node_to(nk::type_name, first, run, 0, last_end);
        provisional_height = mark();
        d.params = type_params();
      }
    }
  }
  // An unchanged height means that no segment was pushed since the receiver was made. For
  // `a::b<T>` it fits as it is. For `a::b<T>::c` the height has grown by one, so the branch below
  // makes a receiver over both segments. Either way the scratch stack returns to `m`, or the
  // leftovers would end up in a run that the caller is building.
  if (provisional != 0 && mark() == provisional_height) {
    // No segment came after the receiver made before the type parameters.
    drop(m);
    d.receiver = provisional;
  } else if (mark() > m) {
    u32 run = make_run(m);
    d.receiver = make_node_to(nk::type_name, first, run, 0, last_end);
  }
  return d;
}

}  // namespace analyzer
