// Reflection: the ten intrinsic functions of `core` that describe the
// program's declarations while compiling, the descriptors they give (one
// id per declaration, parameter and owner type), and the reflected values
// recorded on nodes for `for const`, `type_of`, indexing and the lowering.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// The kinds of a reflected value.
struct rk {
  enum e : u32 { one = 1, list = 2 };
};

// A reflected value's run in `reflection.reflected`: its kind, its count,
// then its descriptors. `no_run` for none.
inline constexpr u32 no_run = 0xFFFFFFFFu;

// Whether the declaration is one of the reflection intrinsics.
bool is_reflection(const checker& c, u32 decl);
// Checks a call of a reflection function and answers its type; `type_args`
// is the run of the callee's type arguments, 0 for none.
u32 reflect_call(checker& c, u32 node, u32 callee, u32 fn, u32 type_args, std::span<const u32> args, u32 expected);
// The descriptor an argument carries; `no_desc` after the note when none.
u32 described_arg(checker& c, u32 node, std::string_view function);
// The descriptor of (decl, param, owner), made once.
u32 describe_owned(checker& c, u32 decl, u32 param, u32 owner);
// Records a reflected value on the node.
void set_reflected(checker& c, u32 node, u32 kind, std::span<const u32> items);
// The run of the node's reflected value, `no_run` when it has none.
u32 reflected_at(const checker& c, u32 node);
u32 reflected_kind(const checker& c, u32 run);
std::span<const u32> reflected_items(const checker& c, u32 run);
// The node's single descriptor (a value of kind `one`), `no_desc` for none.
u32 reflected_one(const checker& c, u32 node);
// What the field `kind`, `exported` or `generic` of the description of
// (decl, param) holds; nothing for any other field.
std::optional<u64> described_field(checker& c, u32 decl, u32 param, std::string_view field);
// What `d.kind`, `d.exported`, `d.generic` and `.length` of a reflected
// value are known to be: records the value on the member node `node`, whose
// value is `left` and member name `name`; nothing for other members.
void reflected_field(checker& c, u32 node, u32 left, u32 name);
// The type a descriptor names: the declaration's type in its owner's
// instance, or for a parameter the parameter's type (0 when it has none).
u32 reflected_type(checker& c, u32 id);
// The types of the attributes written on the declaration (param 0) or on
// its param-th parameter, in order; 0 for one that does not resolve.
std::vector<u32> attribute_types(checker& c, u32 decl, u32 param);

// The member of the object's type that the descriptor of `x.(d)` describes,
// with its owner; none after a note, or silently in a generic body that
// waits for its instance.
found described_member(checker& c, u32 node, u32 object_type);
// Checks `x.(d)` as a value.
u32 member_of(checker& c, u32 node);
// Checks a call whose callee is `x.(d)`.
u32 call_member_of(checker& c, u32 node, u32 callee, std::span<const u32> args, u32 hint);

}  // namespace analyzer
