// The classes of operator operands, the type an operator gives and the two
// operand messages.
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Sorts operand types into numeric, integer, pointer and method-operated ones, picks the type an
// operator gives, and words the operand errors. The tests look through aliases first, take a 0
// from that as no match, and judge a type parameter by its bounds.
constexpr u32 reference_levels = 8;

// Takes off one reference level, and none when an alias hides the reference.
u32 strip_reference(const checker& c, u32 type) {
  return c.types.kind_of(type) == ty::reference ? c.types.first_of(type) : type;
}

}  // namespace

u32 reached_slowly(checker& c, u32 type) {
  for (u32 steps = 0; steps < reference_levels; ++steps) {
    u32 u = unalias(c, type);
    // Gives back `type`, not `u`, so an alias of a non-reference stays an alias that callers must
    // still look through.
    if (u == 0 || c.types.kind_of(u) != ty::reference) return type;
    type = c.types.first_of(u);
  }
  return type;
}

bool numeric_like_slowly(checker& c, u32 type) {
  u32 u = unalias(c, type);
  if (u == 0) return false;
  if (c.types.is_numeric(u)) return true;
  return c.types.kind_of(u) == ty::param &&
         bounded_by(c, c.types.first_of(u), std_decl(c, word::numeric), std_decl(c, word::integer),
                    std_decl(c, word::real));
}

bool integer_like_slowly(checker& c, u32 type) {
  u32 u = unalias(c, type);
  if (u == 0) return false;
  if (c.types.kind_of(u) == ty::param) return param_bounded(c, u, std_decl(c, word::integer));
  return c.types.is_integer(u);
}

bool pointer_like(checker& c, u32 type) {
  u32 u = unalias(c, type);
  if (u == 0) return false;
  if (c.types.kind_of(u) == ty::param) return param_bounded(c, u, std_decl(c, word::pointer));
  return c.types.kind_of(u) == ty::pointer;
}

bool operates_by_method(checker& c, u32 type) {
  u32 u = unalias(c, reached(c, type));
  if (u == 0) return false;
  u8 k = c.types.kind_of(u);
  if (k == ty::named) {
    u8 d = c.decls.kind(c.types.first_of(u));
    return d == dk::struct_type || d == dk::union_type;
  }
  // A parameter bounded as neither number nor pointer counts here, an unbounded one included.
  return k == ty::param && !numeric_like(c, u) && !pointer_like(c, u);
}

// Keeps an operand's alias where it stands for `shared`, the right one first: a number type N and
// an alias of N give the alias, but the alias on the left and N on the right give N.
u32 operated(checker& c, u32 left, u32 right, u32 shared) {
  // A number type is no reference and no alias: it is the type itself.
  if (right == shared && c.types.is_numeric(right)) return right;
  u32 l = strip_reference(c, left), r = strip_reference(c, right);
  if (unalias(c, r) == shared) return r;
  if (unalias(c, l) == shared) return l;
  return shared;
}

// `reason` continues the sentence and has no full stop, as one is added.
void report_operands(checker& c, u32 node, u32 left, u32 right, std::string_view reason) {
  std::string text = "`";
  text += describe_type(c, left);
  text += "` and `";
  text += describe_type(c, right);
  text += "` ";
  text += reason;
  text += ".";
  c.report(node, ec::operands, text);
}

// `message` must be a whole sentence with its own full stop, since another follows it.
void report_operand(checker& c, u32 node, u32 type, std::string_view message) {
  std::string text(message);
  text += " This is `";
  text += describe_type(c, type);
  text += "`.";
  c.report(node, ec::operands, text);
}

}  // namespace analyzer
