// Calls: what is called (a declared function, an intrinsic, a builtin
// method, a function value), the arguments gathered in parameter order with
// their defaults, and the call instructions with their result cells.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// Turns a call node into call instructions in three stages: choosing what is called, gathering
// operands in parameter order, and flattening them into words. call picks the route; call_decl and
// gather fill a list with the receiver first, then the written arguments, then defaults or the
// variadic span. call_gathered and method_call choose between a direct call and one through a
// trait, and call_with emits the instruction and decides how the result comes back. Property reads
// and writes go through method_call as well.
constexpr uint32_t reference_levels = 16;
// Counts the declaration itself, so the walk looks at it and at no more than three owners above
// it.
constexpr uint32_t owner_steps = 4;

}  // namespace

// Gives 0 for a declaration that is called directly, which is how the callers choose between the
// two kinds of call. An accessor is owned by its property, so one more step is needed to reach the
// trait.
uint32_t emitter::trait_of(uint32_t d) {
  if (!q().trait_asks(d)) return 0;
  uint32_t owner = q().decl_owner(d);
  if (owner != 0 && q().decl_kind(owner) == dk::property) owner = q().decl_owner(owner);
  return owner;
}

uint32_t emitter::declaring_trait(uint32_t d) {
  for (uint32_t step = 0; step < owner_steps && d != 0; ++step, d = q().decl_owner(d))
    if (q().decl_kind(d) == dk::trait_type) return d;
  return 0;
}

// The order of the tests matters: a node flagged as invoking carries the method itself and its
// callee is the receiver, so it is taken first. Intrinsics and declared functions come next, then
// methods of builtin types, and whatever remains is called as a function value.
operand emitter::call(uint32_t n) {
  uint32_t callee = q().left_of(n);
  uint32_t d = q().ref_at(n);
  if (q().has_flag(n, rf::invokes) && is_decl_ref(d)) return call_decl(n, d, callee);
  nk callee_kind = q().node_kind(callee);
  if (d == 0 && callee_kind == nk::member_of) d = q().ref_at(callee);
  if (callee_kind == nk::name || callee_kind == nk::path) {
    uint32_t named_decl = q().ref_at(callee);
    if (is_decl_ref(named_decl) && q().decl_kind(named_decl) == dk::function &&
        q().decl_has(named_decl, df::intrinsic))
      return intrinsic(n, named_decl);
  }
  if (is_decl_ref(d) && q().decl_kind(d) == dk::function) {
    if (c.given_method(d) && callee_kind == nk::member) {
      uint32_t object = q().left_of(callee);
      // A literal receiver is a view of its settled type.
      uint32_t owner = unalias(q().settle(q().reached(q().type_at(object))));
      uint32_t ft = unalias(c.method_target(d, owner).kind);
      operand self = receiver(object, 0, d);
      std::vector<operand> rest;
      uint32_t args = q().right_of(n);
      // Part 0 of the method's type is the receiver, so written argument k is matched with part k
      // + 1. An argument beyond the parameters gets type 0.
      for (uint32_t k = 0; k < q().run_length(args); ++k)
        rest.push_back(argument(q().run_at(args, k), k + 1 < q().part_count(ft) ? q().part_at(ft, k + 1) : 0));
      return method_call(d, owner, self, rest);
    }
    if (q().decl_has(d, df::intrinsic)) return intrinsic(n, d);
    bool member = callee_kind == nk::member || callee_kind == nk::member_of;
    return call_decl(n, d, member && q().decl_has(d, df::method) ? q().left_of(callee) : 0);
  }
  uint32_t t = q().type_at(n);
  uint32_t callee_ref = q().ref_at(callee);
  if (callee_kind == nk::member && d == 0 && !(is_decl_ref(callee_ref) && q().decl_kind(callee_ref) == dk::field)) {
    uint32_t name = q().node_name(callee);
    uint32_t object = q().left_of(callee);
    uint32_t args = q().right_of(n);
    // Calling `invoke` on an object is the same as calling the function value it holds. The
    // declaration is passed as 0, so a parameter left out is reported rather than filled from a
    // default.
    if (name == word::invoke) {
      operand value_called = through_references(value_of_type(object));
      std::vector<operand> list;
      gather(n, 0, 0, called_type(value_called.kind), 0, list);
      return call_function_value(value_called, list);
    }
    uint32_t array = unalias(q().reached(q().type_at(object)));
    // A fixed array is hashed or compared element by element through addresses, so a held operand
    // is spilled to memory first. With no argument the array is compared with itself.
    if (q().type_kind(array) == ty::fixed) {
      location self = object_by(object, 16);
      uint32_t a = address_of(self.held ? spill(self) : self);
      if (name == word::hash) return operand::one(t, hash_elements(a, array));
      location other = q().run_length(args) != 0 ? object_by(q().run_at(args, 0), 16) : self;
      uint32_t b = address_of(other.held ? spill(other) : other);
      return operand::one(t, equal_elements(a, b, array));
    }
    operand self = through_references(value_of_type(object));
    operand other;
    if (q().run_length(args) != 0)
      other = convert(through_references(value_of_type(q().run_at(args, 0))), self.kind);
    return builtin_method(name, self, other, t);
  }
  operand value_called = through_references(value_of_type(callee));
  std::vector<operand> list;
  gather(n, 0, 0, called_type(value_called.kind), 0, list);
  return call_function_value(value_called, list);
}

operand emitter::call_decl(uint32_t n, uint32_t d, uint32_t r) {
  uint32_t instance = c.called(n);
  uint32_t trait = trait_of(d);
  uint32_t f = instance != 0 ? c.instance_type(instance) : q().decl_type(d);
  // Without an instance, the declared type still speaks in the trait's own terms. It is restated
  // for the receiver's type here, so that the arguments are converted to the types this receiver
  // really asks for.
  if (trait != 0 && r != 0 && instance == 0) {
    uint32_t receiver_type = unalias(q().reached(q().type_at(r)));
    q().resolve(d);
    f = q().trait_in_terms(q().decl_type(d), q().decl_owner(d), q().trait_reached(d, receiver_type), receiver_type);
  }
  f = unalias(f);
  // The list of this depth keeps the room of the calls before it, so that
  // no call takes and frees a list of its own.
  if (gathering == tables.arguments.size()) tables.arguments.emplace_back();
  // An argument may itself be a call, lowered while this list is still being filled. In g(f(x)), g
  // fills list 0 and f fills list 1; the depth drops back only after the call has read its list.
  std::vector<operand>& list = tables.arguments[gathering++];
  list.clear();
  if (r != 0) list.push_back(receiver(r, q().part_count(f) > 0 ? q().part_at(f, 0) : 0, d));
  gather(n, d, instance, f, r != 0 ? 1 : 0, list);
  operand made = call_gathered(d, instance, trait, f, r, list);
  --gathering;
  return made;
}

// Here p is the next parameter to fill and starts at skip, which is 1 when the receiver is already
// in the list. The list has to end with one operand for each parameter, since the later stages
// match them by position alone.
void emitter::gather(uint32_t n, uint32_t d, uint32_t instance, uint32_t f, uint32_t skip,
                     std::vector<operand>& list) {
  uint32_t args = q().right_of(n);
  uint32_t a_count = q().run_length(args);
  uint32_t count = q().part_count(f);
  bool variadic = q().type_second(f) != 0 && count != 0;
  uint32_t fixed = variadic ? count - 1 : count;
  uint32_t p = skip;
  bool variadic_done = false;
  auto param = [&](uint32_t i) { return i < count ? q().part_at(f, i) : 0; };
  for (uint32_t k = 0; k < a_count && !variadic_done; ++k) {
    uint32_t a = q().run_at(args, k);
    bool spread = q().node_kind(a) == nk::unary && q().token_kind(a) == tk::spread;
    uint32_t inner = spread ? q().left_of(a) : 0;
    uint32_t inner_type = spread ? unalias(q().reached(q().type_at(inner))) : 0;
    bool pack_spread = spread && q().type_kind(inner_type) == ty::pack;
    bool pack_variadic = pack_spread && q().type_second(inner_type) != 0;
    // Stops at the variadic parameter, whose arguments are collected into a span below, unless the
    // argument spreads a pack that is itself open. It also stops once every parameter is filled.
    if ((p >= fixed && variadic && !(pack_spread && pack_variadic)) || p >= count) break;
    if (!pack_spread) {
      list.push_back(argument(a, param(p)));
      ++p;
      continue;
    }
    uint32_t ref = q().ref_at(inner);
    uint32_t local = (ref & ref_local) != 0 ? local_of(ref & ref_low) : 0;
    // A pack without elements adds no operand and fills no parameter, so the next argument takes
    // the same position.
    if (local == 0 || locals[local - 1].count == 0) continue;
    local_info pack = locals[local - 1];
    for (uint32_t e = 0; e < pack.count; ++e) {
      location place = packs[pack.pack + e];
      operand element = load(place);
      // The last element of an open pack that meets the variadic parameter is passed on
      // unconverted. It fills that parameter, so no new span is built below.
      if (pack_variadic && variadic && e + 1 == pack.count && p + 1 == count) {
        list.push_back(element);
        p = count;
        variadic_done = true;
        break;
      }
      if (p >= count) break;
      // A closing value passed by value moves out of the pack, and its place is zeroed so that it
      // does not keep a second copy. A reference parameter leaves the place as it was.
      if (q().closes(element.kind) && !c.is_reference_type(param(p))) zero(place);
      list.push_back(convert(element, param(p)));
      ++p;
    }
  }
  if (variadic && !variadic_done) {
    // Fixed parameters that were left out get their defaults before the span is made, which keeps
    // the operands in parameter order.
    if (p < fixed) {
      defaults_of(d, instance, f, p, fixed, list, n, skip);
      p = fixed;
    }
    uint32_t element = param(count - 1);
    uint32_t span = q().span_of(element);
    // Turns a parameter position back into an argument position. With 3 parameters, the last
    // variadic, a receiver and 4 plain arguments, the loop stops at p = 2; first is then 1 and m
    // is 3, so arguments 1, 2 and 3 go into the span.
    uint32_t first = p - skip;
    uint32_t m = a_count > first ? a_count - first : 0;
    layout view = shape(span);
    uint32_t view_cell = 0;
    operand made;
    uint32_t only = m == 1 ? q().run_at(args, first) : 0;
    if (only != 0 && q().node_kind(only) == nk::unary && q().token_kind(only) == tk::spread) {
      uint32_t x = q().left_of(only);
      uint32_t xt = unalias(q().reached(q().type_at(x)));
      // Spreading one fixed array copies no elements: the span gets the address of the array and
      // its count. Any other spread value is converted to the span type.
      if (q().type_kind(xt) == ty::fixed) {
        view_cell = build.cell_address(temporary_for(view.size, view.align, false));
        location place = place_of(x);
        build.store(access::i64, view_cell, address_of(place.held ? spill(place) : place), 0);
        build.store(access::i64, view_cell, build.word(shape(xt).count), 8);
        made = operand::at(span, view_cell);
      } else {
        made = convert(through_references(value(x)), span);
      }
    } else {
      view_cell = build.cell_address(temporary_for(view.size, view.align, false));
      if (m == 0) {
        // No arguments give a span with address 0 and count 0.
        build.clear(view_cell, 16);
      } else {
        // The arguments are stored side by side in a temporary array that the span points to.
        // Three elements of 4 bytes go to offsets 0, 4 and 8, and the span then holds the array's
        // address at 0 and the count 3 at 8.
        uint32_t array = q().fixed_of(element, m);
        layout al = shape(array);
        uint32_t array_cell = build.cell_address(temporary_for(al.size, al.align, false));
        uint64_t size = shape(element).size;
        for (uint32_t k = 0; k < m; ++k) {
          operand v = value_as(q().run_at(args, first + k), element);
          adopt(v);
          location place;
          place.kind = element;
          place.address = array_cell;
          place.offset = k * size;
          place.framed = true;
          store(place, v);
        }
        build.store(access::i64, view_cell, array_cell, 0);
        build.store(access::i64, view_cell, build.word(m), 8);
        // The span holds just an address and a count, so it is the array with the elements in it
        // that is kept.
        keep(operand::at(array, array_cell));
      }
      made = operand::at(span, view_cell);
    }
    list.push_back(made);
    p = count;
  }
  if (p < count) defaults_of(d, instance, f, p, count, list, n, skip);
}

// A borrowed argument is passed as a reference to its place or to a held value; the others are
// evaluated straight to the parameter type.
operand emitter::argument(uint32_t a, uint32_t type) {
  if (q().has_flag(a, rf::borrowed)) return convert(reference_arg(a, type), type);
  return value_as(a, type);
}

// Tells whether a reference may point at the place itself. It gives false when the place has
// another type than the one referred to, is no reference itself and the target is no trait; the
// callers then read the value, convert it and refer to the converted copy.
bool emitter::lends_as_is(uint32_t place_type, uint32_t reference_type) {
  uint32_t r = unalias(reference_type);
  if (q().type_kind(r) != ty::reference || q().type_second(r) != 0) return true;
  uint32_t u = unalias(q().type_first(r)), t = unalias(place_type);
  if (u == t || q().named_kind(u) == dk::trait_type) return true;
  return q().type_kind(t) == ty::reference;
}

operand emitter::reference_arg(uint32_t a, uint32_t type) {
  operand v;
  if (q().is_place(a)) {
    location place = place_of(a);
    if (lends_as_is(place.kind, type)) return reference_to(type, place);
    // The place is read rather than lowered again, so the argument's code
    // runs once.
    v = load(place);
  } else {
    v = value_of_type(a);
  }
  uint32_t r = unalias(type);
  uint32_t u = r == 0 ? 0 : q().type_first(r);
  // For a trait the value keeps its own type, since the reference made below needs to know which
  // type stands behind the trait.
  if (q().named_kind(unalias(u)) != dk::trait_type) v = convert(v, u);
  return reference_to(type, hold(v));
}

// Differs from reference_arg in converting for trait targets too, and in keeping a value that came
// in words. Such a value has no memory until hold gives it a place, so whether it came in words is
// noted before that.
operand emitter::lent_arg(uint32_t a, uint32_t type) {
  operand v;
  if (q().is_place(a)) {
    location place = place_of(a);
    if (lends_as_is(place.kind, type)) return reference_to(type, place);
    v = load(place);
  } else {
    v = value(a);
  }
  uint32_t r = unalias(type);
  v = convert(v, r == 0 ? 0 : q().type_first(r));
  bool words = v.address == 0;
  location place = hold(v);
  if (words) keep(operand::at(v.kind, place.address));
  return reference_to(type, place);
}

// Fills parameters from up to, but not including, to. A default may contain a call that needs
// defaults of its own; the outermost call's site stays in defaulting through that nesting, and
// each level puts back what it found.
void emitter::defaults_of(uint32_t d, uint32_t instance, uint32_t f, uint32_t from, uint32_t to,
                          std::vector<operand>& list, uint32_t n, uint32_t skip) {
  default_site saved = defaulting;
  bool outermost = defaulting.node == 0;
  if (outermost) {
    defaulting.node = n;
    defaulting.file = q().current_file();
    defaulting.table = q().current_table();
    defaulting.args = q().right_of(n);
    defaulting.params = 0;
    defaulting.skip = skip;
  }
  auto param_type = [&](uint32_t i) { return i < q().part_count(f) ? q().part_at(f, i) : 0; };
  if (d == 0) {
    // A function value has no declaration to take defaults from.
    for (uint32_t i = from; i < to; ++i) {
      problem(n, "The parameter is left out and has no default.");
      // A zero value still takes the position after the problem is reported, so that the operands
      // behind it stay with their own parameters.
      list.push_back(zero_value(param_type(i)));
    }
    defaulting = saved;
    return;
  }
  frame_keep keep_frame(q());
  // Default expressions belong to the called declaration and are read through its table for this
  // instance. The caller's file and table are therefore recorded before this switch.
  q().use_table(c.body_table(d, instance));
  uint32_t node = q().decl_node(d);
  uint32_t params = q().decl_has(d, df::accessor) ? q().left_of(node) : q().record(node, ri::function::params);
  uint32_t count = q().run_length(params);
  uint64_t mark = scope_mark();
  if (outermost) defaulting.params = params;
  // Operands already gathered are declared under the callee's parameter names, because a default
  // may use earlier parameters. For f(a, b = a + 1, c = b) called as f(3), a is held as 3, b
  // becomes 4 and is declared in turn, and c becomes 4.
  for (uint32_t i = 0; i < from && i < list.size() && i < count; ++i) declare(q().run_at(params, i), hold(list[i]), false);
  for (uint32_t i = from; i < to; ++i) {
    if (i >= count) {
      // More parameters than nodes: what the type asks for still gets a value.
      list.push_back(zero_value(param_type(i)));
      continue;
    }
    uint32_t p = q().run_at(params, i);
    uint32_t e = q().record(p, ri::param::init);
    if (e == 0) {
      problem(p, "The parameter is left out and has no default.");
      list.push_back(zero_value(param_type(i)));
      continue;
    }
    operand v = value_as(e, param_type(i));
    list.push_back(v);
    declare(p, hold(v), false);
  }
  // The parameter names are meant for the defaults alone and must not be visible to the rest of
  // the caller's code.
  forget_locals(mark);
  defaulting = saved;
}

// Flattens operands in list order, and that order is the one in which the called function takes
// its words. Each operand is adopted as it is handed over, because the receiving function declares
// its closing parameters as its own to close.
void emitter::pass_args(std::span<const operand> list, std::vector<uint32_t>& words) {
  // An operand passes at most two words; one more for a result cell.
  words.reserve(words.size() + 2 * list.size() + 1);
  for (const operand& o : list) {
    adopt(o);
    operand::args(words, o);
  }
}

// A result that lives in memory is written to a temporary of the caller, whose address goes in as
// the last word; a result of size 0 passes no address. Other results come back as consecutive
// values, so word w is first + w.
operand emitter::call_with(op kind, uint32_t aux, uint64_t imm, std::vector<uint32_t>& words, uint32_t result_type) {
  layout l = shape(result_type);
  if (in_memory(l)) {
    uint32_t cell = build.cell_address(temporary_for(l.size, l.align, result_type != 0 && q().is_lanes_type(result_type)));
    if (l.size != 0) words.push_back(cell);
    build.effect(kind, words, aux, imm);
    return operand::at(result_type, cell);
  }
  // A result in registers takes at most two words.
  vt kinds[2] = {word_type(l), word_type(l)};
  uint32_t first = build.results(kind, words, std::span<const vt>(kinds, word_count(l)), aux, imm);
  operand o;
  o.kind = result_type;
  o.count = word_count(l);
  for (uint32_t w = 0; w < o.count; ++w) o.words[w] = first + w;
  return o;
}

operand emitter::call_function(std::span<const operand> list, uint32_t function_id, uint32_t result_type) {
  // One word list serves all these calls. It can be cleared here because the arguments have been
  // lowered to operands by now, including any calls among them.
  std::vector<uint32_t>& words = tables.words;
  words.clear();
  pass_args(list, words);
  return call_with(op::call, function_id, 0, words, result_type);
}

operand emitter::call_address(uint32_t address, uint32_t function_type, std::span<const operand> list,
                              uint32_t result_type) {
  std::vector<uint32_t> words{address};
  pass_args(list, words);
  return call_with(op::call_c, c.signature_of(function_type), 0, words, result_type);
}

// A `cfn` type carries its function type as part 0. Unwrapping it here lets callers read
// parameters and result the same way for both kinds of function value.
uint32_t emitter::called_type(uint32_t type) {
  uint32_t u = unalias(type);
  uint32_t cfn = q().std_decl(word::cfn);
  if (cfn != 0 && q().type_kind(u) == ty::named && q().type_first(u) == cfn && q().part_count(u) != 0)
    return unalias(q().part_at(u, 0));
  return u;
}

operand emitter::call_function_value(const operand& callee, std::span<const operand> list) {
  uint32_t f = called_type(callee.kind);
  uint32_t result_type = q().type_first(f);
  uint32_t own = unalias(callee.kind);
  uint32_t cfn = q().std_decl(word::cfn);
  // A `cfn` value is a bare address, loaded if the value lies in memory and 0 if it has no words.
  // Other function values go in ahead of the arguments, with two zero words when there is neither
  // a pair nor an address.
  if (cfn != 0 && q().type_kind(own) == ty::named && q().type_first(own) == cfn) {
    uint32_t address = callee.address != 0 ? build.load(access::i64, callee.address, 0)
                       : callee.count != 0 ? callee.words[0]
                                           : build.word(0);
    return call_address(address, f, list, result_type);
  }
  std::vector<uint32_t> words;
  if (callee.count == 2 || callee.address != 0) {
    operand::args(words, callee);
  } else {
    words.push_back(build.word(0));
    words.push_back(build.word(0));
  }
  pass_args(list, words);
  return call_with(op::call_value, c.signature_of(c.call_type(f)), 0, words, result_type);
}

// Calls through a slot of the receiver's table. The receiver must be first in the list, since its
// type decides which trait the slot is counted in: the trait type itself, the trait that owns
// `self`, or else the trait passed in.
operand emitter::call_trait(uint32_t m, uint32_t trait, std::span<const operand> list, uint32_t result_type) {
  std::vector<uint32_t> words;
  pass_args(list, words);
  uint32_t receiver_type = 0;
  if (!list.empty()) {
    uint32_t r = unalias(list[0].kind);
    receiver_type = r == 0 ? 0 : unalias(q().type_first(r));
  }
  uint32_t used = trait;
  if (q().named_kind(receiver_type) == dk::trait_type) {
    used = q().type_first(receiver_type);
  } else if (q().type_kind(receiver_type) == ty::param) {
    uint32_t p = q().type_first(receiver_type);
    uint32_t owner = q().decl_owner(p);
    if (q().decl_name(p) == analyzer::fixed::self && owner != 0 && q().decl_kind(owner) == dk::trait_type)
      used = owner;
  }
  uint32_t slot = c.dispatch_index(used, m);
  q().resolve(m);
  uint32_t mt = q().decl_type(m);
  // A receiver of trait type may bind the trait's parameters, so the method's type is restated in
  // terms of that bound before the signature is made.
  if (q().named_kind(receiver_type) == dk::trait_type) {
    uint32_t asked = trait_of(m);
    uint32_t b = q().bound_for(receiver_type, asked);
    mt = q().trait_in_terms(q().decl_type(m), q().decl_owner(m), b, receiver_type);
  }
  mt = unalias(mt);
  std::vector<uint32_t> params = q().parts_of(mt);
  // The signature names the trait rather than the receiver's own type, so different implementing
  // types share one signature for the slot.
  if (!params.empty()) params[0] = q().reference_to(q().decl_type(used), q().decl_has(m, df::mut_this));
  uint32_t ft = q().function_type(result_type, params, q().type_second(mt) != 0);
  return call_with(op::call_trait, c.signature_of(c.call_type(ft)), slot, words, result_type);
}

operand emitter::call_gathered(uint32_t d, uint32_t instance, uint32_t trait, uint32_t f, uint32_t r,
                               std::span<const operand> list) {
  uint32_t result_type = q().type_first(unalias(f));
  if (trait == 0) {
    // A foreign function without a body is called by its linked address; one with a body is called
    // like the program's other functions.
    if (q().decl_has(d, df::foreign) && !q().has_body(d)) {
      uint32_t address = build.value(op::c_address, {}, vt::word, c.linked_of(d), 0);
      return call_address(address, c.call_type(f), list, result_type);
    }
    return call_function(list, c.function_of(d, instance), result_type);
  }
  uint32_t receiver_type = r != 0 ? unalias(q().reached(q().type_at(r))) : 0;
  // Dispatch is needed when the concrete type is not known here, or when the method has no body to
  // call. Otherwise the default body is called directly.
  if (q().named_kind(receiver_type) == dk::trait_type || q().type_kind(receiver_type) == ty::param ||
      !q().has_body(d))
    return call_trait(d, trait, list, result_type);
  // A default body of a trait with parameters is lowered for each instance
  // of the trait; checking records the instance only where it is made for
  // each implementing type.
  if (instance == 0) instance = c.default_of(d, q().implemented(receiver_type, declaring_trait(d)), receiver_type);
  if (instance == 0 && q().typed_default(d)) {
    problem(r, "The default body's instance for the type is not made.");
    return zero_value(result_type);
  }
  return call_function(list, c.function_of(d, instance), result_type);
}

// Only self is converted here, so the operands in rest must already have the types of the
// parameters they fill. A target without a function id means that the call goes through the holder
// trait's table.
operand emitter::method_call(uint32_t m, uint32_t receiver_type, const operand& self, std::span<const operand> rest) {
  target goal = c.method_target(m, receiver_type);
  uint32_t ft = unalias(goal.kind);
  std::vector<operand> list;
  list.push_back(convert(self, q().part_count(ft) > 0 ? q().part_at(ft, 0) : 0));
  list.insert(list.end(), rest.begin(), rest.end());
  uint32_t result_type = q().type_first(ft);
  if (goal.function != no_id) return call_function(list, goal.function, result_type);
  return call_trait(m, goal.holder, list, result_type);
}

operand emitter::receiver(uint32_t r, uint32_t param_type, uint32_t m) {
  operand v = receiver_of(r, q().decl_has(m, df::mut_this));
  uint32_t trait = trait_of(m);
  // A one-word reference to a concrete type is widened to a pair, its address and the table of the
  // implemented trait, which a call through the trait needs. A receiver that already refers to a
  // trait type gets no new table and is converted like the rest.
  if (trait != 0 && v.count == 1 && !q().typed_default(m)) {
    uint32_t rt = unalias(v.kind);
    uint32_t t = rt == 0 ? 0 : unalias(q().type_first(rt));
    if (q().named_kind(t) != dk::trait_type) {
      uint32_t implemented = q().implemented(t, declaring_trait(m));
      uint32_t table = c.vtable_of(t, implemented);
      return operand::two(q().reference_to(implemented, false), v.words[0], build.word(table));
    }
  }
  return convert(v, param_type);
}

operand emitter::through_one(uint32_t node) {
  operand v = value_of_type(node);
  // Strips references until one is left: a reference to a reference to a reference is loaded
  // twice. The bound ends the loop after 16 levels.
  for (uint32_t level = 0; level < reference_levels; ++level) {
    uint32_t r = unalias(v.kind);
    if (q().type_kind(r) != ty::reference || !c.is_reference_type(q().type_first(r))) break;
    v = load(referent(v));
  }
  return v;
}

operand emitter::receiver_of(uint32_t node, bool writable) {
  uint32_t t = q().type_at(node);
  if (c.is_reference_type(t)) return through_one(node);
  return reference_arg(node, q().reference_to(t, writable));
}

operand emitter::accessor_call(uint32_t, uint32_t a, uint32_t o, uint32_t i) {
  uint32_t u = q().reached(object_type(o));
  target goal = c.method_target(a, u);
  uint32_t ft = unalias(goal.kind);
  uint32_t count = q().part_count(ft);
  std::vector<operand> list;
  list.push_back(receiver(o, count > 0 ? q().part_at(ft, 0) : 0, a));
  // The index is evaluated only when the accessor has a second parameter to take it.
  if (i != 0 && count > 1) list.push_back(value_as(i, q().part_at(ft, 1)));
  uint32_t result_type = q().type_first(ft);
  if (goal.function != no_id) return call_function(list, goal.function, result_type);
  return call_trait(a, goal.holder, list, result_type);
}

// Instructions follow the kind of self: real, signed or unsigned. Arithmetic and bitwise results
// go through normalize for that kind, while equals, hash and compare return their word as it is.
operand emitter::builtin_method(uint32_t name, const operand& self, const operand& other, uint32_t result_type) {
  layout l = shape(self.kind);
  bool real = l.kind == lk::floating, sign = l.kind == lk::signed_;
  uint32_t s = self.count != 0 ? self.words[0] : build.word(0);
  // The second operand, made only for the methods that take one.
  bool unary_method = name == word::hash || name == word::negate || name == word::bit_not;
  // An operand that was left out counts as zero for the binary methods; the unary ones get no
  // second value made.
  uint32_t o = other.count != 0 ? other.words[0] : unary_method ? 0 : real ? build.real(0) : build.word(0);
  auto normalized = [&](uint32_t v) { return operand::one(result_type, normalize(v, self.kind)); };
  switch (name) {
    case word::equals: return operand::one(result_type, build.binary(real ? op::feq : op::eq, s, o));
    case word::hash: {
      if (!real) return operand::one(result_type, s);
      uint32_t cell = build.cell_address(temporary_for(8, 8, false));
      uint32_t bits;
      if (l.bits <= 32) {
        build.store(access::f32, cell, s, 0);
        bits = build.load(access::u32, cell, 0);
      } else {
        build.store(access::f64, cell, s, 0);
        bits = build.load(access::i64, cell, 0);
      }
      // Zero and negative zero are equal but differ in their bits, so both must hash to 0. For
      // either, z is 1, n is 0 and the mask m is 0; for 1.0, z is 0, n is 1 and m is all ones,
      // which leaves the bits unchanged.
      uint32_t z = build.binary(op::feq, s, build.real(0));
      uint32_t n = build.binary(op::eq, z, build.word(0));
      uint32_t m = build.unary(op::neg, n);
      return operand::one(result_type, build.binary(op::band, bits, m));
    }
    case word::compare: {
      op less = real ? op::flt : sign ? op::lts : op::ltu;
      uint32_t above = build.binary(less, o, s), below = build.binary(less, s, o);
      // Gives 1, 0 or -1 without a branch. For s = 5 and o = 3, above is 1 and below is 0, so the
      // result is 1; swapped, it is 0 - 1.
      return operand::one(result_type, build.binary(op::sub, above, below));
    }
    case word::sub: return normalized(build.binary(real ? op::fsub : op::sub, s, o));
    case word::mul: return normalized(build.binary(real ? op::fmul : op::mul, s, o));
    case word::div: return normalized(build.binary(real ? op::fdiv : sign ? op::divs : op::divu, s, o));
    case word::rem: return normalized(build.binary(real ? op::frem : sign ? op::rems : op::remu, s, o));
    case word::negate: return normalized(build.unary(real ? op::fneg : op::neg, s));
    case word::bit_and: return normalized(build.binary(op::band, s, o));
    case word::bit_or: return normalized(build.binary(op::bor, s, o));
    case word::bit_xor: return normalized(build.binary(op::bxor, s, o));
    case word::bit_not: return normalized(build.unary(op::bnot, s));
    case word::shift_left: return normalized(build.binary(op::shl, s, o));
    case word::shift_right: return normalized(build.binary(sign ? op::shrs : op::shru, s, o));
    // Addition is the fallback for a name not listed above.
    default: return normalized(build.binary(real ? op::fadd : op::add, s, o));
  }
}

uint32_t emitter::property_of(uint32_t node) {
  nk kind = q().node_kind(node);
  if (kind != nk::member && kind != nk::member_of) return 0;
  return property_by(q().ref_at(node));
}

// Accepts either the property or one of its accessors and gives the property, or 0 when the
// reference is to something else.
uint32_t emitter::property_by(uint32_t d) {
  if (!is_decl_ref(d)) return 0;
  if (q().decl_kind(d) == dk::function && q().decl_has(d, df::accessor)) return q().decl_owner(d);
  return q().decl_kind(d) == dk::property ? d : 0;
}

uint32_t emitter::writer_of(uint32_t node) {
  nk kind = q().node_kind(node);
  if (kind != nk::member && kind != nk::member_of) return 0;
  uint32_t d = q().ref_at(node);
  if (!is_decl_ref(d) || q().decl_kind(d) != dk::function) return 0;
  // Picks an accessor that takes its object as mutable without being the setter. property_get
  // prefers it to the property's ordinary reader.
  bool writer = q().decl_has(d, df::accessor) && q().decl_has(d, df::mut_this) && !q().decl_has(d, df::setter);
  return writer ? d : 0;
}

operand emitter::property_get(uint32_t property, const operand& self, uint32_t node) {
  uint32_t reader = writer_of(node);
  if (reader == 0) reader = q().property_reader(property, false);
  if (reader == 0) {
    problem(node, "The property has no `get`.");
    return zero_value(q().type_at(node));
  }
  uint32_t r = unalias(self.kind);
  operand v = method_call(reader, r == 0 ? 0 : unalias(q().type_first(r)), self, {});
  // A result in memory is kept for the statement, since the caller gets just its address.
  if (v.address != 0) keep(v);
  return v;
}

void emitter::property_set(uint32_t property, const operand& self, const operand& v, uint32_t node) {
  uint32_t setter = q().property_setter(property);
  if (setter == 0) {
    problem(node, "The property has no `set`.");
    return;
  }
  uint32_t r = unalias(self.kind);
  // The property's object arrives as a reference, so the type it refers to selects the method. The
  // setter's result is dropped.
  method_call(setter, r == 0 ? 0 : unalias(q().type_first(r)), self, std::span<const operand>(&v, 1));
}

}  // namespace compiler
