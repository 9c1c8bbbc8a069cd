// Calls: what stands before the parentheses and the road it sends the call
// down, the choice among a function's overloads, the pairing of arguments
// with parameters (arity, fits, spreads, defaults) and the records the chosen
// overload leaves for the lowering.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/convert/convert.h"

namespace analyzer {

// One overload tried for one call; a plain value, copied whole.
struct candidate {
  u32 decl = 0;
  // The function type the call is checked against; 0 when trying stopped
  // before it was known.
  u32 kind = 0;
  // For a generic, the pack of its type arguments in parameter order.
  u32 binds = 0;
  fit worst = fit::none;
  u32 total = 0;
  bool generic = false;
  // False only when the number of arguments is wrong for it.
  bool arity = true;
  // The type or value parameter nothing determined.
  u32 infers = 0;
  // The choice waits: an argument spreads a pack whose length is open.
  bool later = false;
  // How many arguments go to `&mut` parameters.
  u32 writes = 0;
};

// Call forms.

// Checks a call node: its type, 0 after a note (or a part that failed).
u32 call(checker& c, u32 node, u32 hint);
// A call whose callee is a value: a function value, a `cfn`, or a value of a
// type with `invoke`.
u32 call_value(checker& c, u32 node, u32 callee, std::span<const u32> args, u32 expected);
// A call of a known function type; `skip` is 1 when its first parameter is
// the receiver, which is not among the arguments.
u32 call_signature(checker& c, u32 node, u32 function_type, std::span<const u32> args, u32 skip);
// Gives every argument its own type, so that its own problems are noted
// when the call itself cannot be checked.
void infer_args(checker& c, std::span<const u32> args);
// The text of a string literal's source text: between the quotes as
// written; for a text block opened by three quotes, its lines without the
// indentation of the closing quotes.
std::string literal_text(std::string_view literal);

// Overload choice.

// The call of a declared function and its overloads; `receiver` is the
// object of a method call (0 for plain calls), `type_args` the run of
// written type arguments or 0.
u32 call_decl(checker& c, u32 node, u32 callee, u32 head, u32 receiver, u32 owner, u32 receiver_type,
              u32 type_args, std::span<const u32> args, u32 expected);
// Tries one overload against the arguments; writes no result of the call.
candidate try_candidate(checker& c, u32 decl, u32 receiver, u32 owner, u32 receiver_type,
                        std::span<const u32> written, std::span<const u32> args, std::span<const u32> kinds,
                        u32 expected, bool sole);
// +1 when the tried candidate is better than the kept one, -1 when worse,
// 0 for a tie.
int better(const checker& c, const candidate& tried, const candidate& kept);
// Ranks the tried candidate against the kept one, breaking ties by `mut
// this` against the receiver and then by writes.
void keep_better(const checker& c, const candidate& tried, candidate& kept, bool& ambiguous, bool has_receiver,
                 bool receiver_writable);
// Whether some overload of the chain fits the arguments.
bool fits_overload(checker& c, u32 decl, u32 receiver, u32 owner, u32 receiver_type, std::span<const u32> args);
// The declaration a member call uses: the core one behind an added member
// when none of the added one's overloads fits.
u32 overloads_for(checker& c, u32 decl, u32 receiver, u32 owner, u32 receiver_type, std::span<const u32> args);
// Each argument's type as found without an expected type, 0 for one whose
// type is to come from its parameter.
std::vector<u32> arg_kinds(checker& c, std::span<const u32> args, bool names_wait, bool sole);
// Whether some argument has no type after checking.
bool args_failed(const checker& c, std::span<const u32> args);
// The number of values the arguments give.
u32 given_count(const checker& c, std::span<const u32> args, std::span<const u32> kinds);
// The type of an argument checked without committing a nested generic call.
u32 waiting(checker& c, u32 node);
// The written type arguments, resolved in a scope that the owner's own
// type arguments begin.
std::vector<u32> written_args(checker& c, u32 decl, u32 owner, u32 type_args);

// Arguments.

inline bool is_spread_arg(const checker& c, u32 arg) {
  return arg != 0 && c.kind_of(arg) == nk::unary && c.token_kind(arg) == tk::spread;
}
// The argument's own type: a spread's operand's.
u32 own_type(checker& c, u32 arg);
// The spread argument gives the values of a pack of known length.
bool spreads_pack(const checker& c, u32 arg, u32 kind);
// Whether element `index` of the pack may go to the parameter at `position`.
bool spread_fits(const checker& c, u32 pack, u32 index, u32 position, u32 function_type);
// Whether the receiver can be written, as a `mut this` method asks.
bool receiver_writable(checker& c, u32 receiver);
// How the argument, of its argument kind, goes to the parameter type.
fit arg_fit(checker& c, u32 arg, u32 kind, u32 param, bool in_tail);
// Whether a reference parameter takes a reference to the argument itself.
bool lent_whole(checker& c, u32 arg, u32 kind, u32 param);
// Whether the argument names a function of the program that C calls back.
bool calls_back(checker& c, u32 arg, u32 kind, u32 param);
// Notes a `...` that is neither a pack of known length nor at the variadic
// parameter; true when it did.
bool reports_spread(checker& c, u32 function_type, u32 start, std::span<const u32> args,
                    std::span<const u32> kinds);
// Checks every argument against its parameter for real.
void pass_args(checker& c, u32 function_type, std::span<const u32> args, std::span<const u32> kinds, u32 start,
               bool variadic);
// Checks one argument against its parameter, recording its conversion.
void pass_arg(checker& c, u32 arg, u32 kind, u32 param);
// The parameter an argument at the position goes to: every argument past
// the last parameter goes to the last one.
u32 param_at(const checker& c, u32 function_type, u32 position);

// Applying the chosen overload.

// Checks the arguments and the receiver against the candidate's function
// type and records the chosen declaration: the call's type, 0 after a
// misplaced spread.
u32 apply_candidate(checker& c, u32 node, u32 callee, const candidate& chosen, u32 receiver,
                    std::span<const u32> args, std::span<const u32> kinds);

// Calls of what the compiler answers itself.

u32 compile_error(checker& c, u32 node, u32 callee, u32 decl, std::span<const u32> args);

}  // namespace analyzer
