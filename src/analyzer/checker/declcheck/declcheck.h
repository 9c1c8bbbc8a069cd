// The check of one declaration after it is resolved: its attributes, the
// overload, `main` and C rules of functions, the bodies of functions, the
// values of variables and fields, the traits a struct or union names, whether
// a type holds itself, and which types cross to C.
#pragma once

#include <string_view>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// Declaration checks.

// Checks the attributes written on the declaration and, for a function,
// those on its parameters. The caller has entered the declaration.
void check_attributes(checker& c, u32 decl);
// The plural noun a message uses for what the declaration is.
std::string_view target_word(const checker& c, u32 decl);
// The note for a function whose parameters another overload of its name
// already takes.
void check_overloads(checker& c, u32 decl);
// Whether two functions take the same parameters, so that no call could
// choose between them; the results are not compared.
bool same_params(const checker& c, u32 a, u32 b);
// The rules of the program's `main`.
void check_main(checker& c, u32 decl);
// The rules of a C function: never generic, overloaded or a method, and only
// types C lays out.
void check_foreign(checker& c, u32 decl);
// The rules of a function a trait asks for. The caller has entered it.
void check_asked(checker& c, u32 decl);
// The rules of a struct or union of an `extern module`.
void check_c_type(checker& c, u32 decl);
// Whether the body of the function would be watched for references that
// outlive what they refer to.
bool lifetimes_wanted(const checker& c, u32 decl);

// Bodies, values and implementations.

// Checks the parameters, their defaults and the body of a function under
// its function type (an instance's type for an instance). The caller has
// entered the function.
void check_function_body(checker& c, u32 decl, u32 function_type);
// Checks the initializer of a variable or field, or its need for one.
void check_value(checker& c, u32 decl);
// Checks that a struct or union implements every trait it names.
void check_implements(checker& c, u32 decl);
// The note for a struct or union that holds a value of itself.
void check_contains(checker& c, u32 decl);
// Whether a value of the type holds, by value, a value of the declaration's
// type. `seen` collects the named types already searched; callers give depth
// 0.
bool holds(checker& c, u32 type, u32 decl, std::vector<u32>& seen, u32 depth);

// Attributes.

// The bit of `core`'s `target` member that names what the declaration is; 0
// when there is none.
u64 target_bit(checker& c, u32 decl);
// The value of the member of that name of `core`'s `target`; 0 when there is
// no such member or it has no value.
u64 target_named(checker& c, std::string_view member);
// Checks one run of attributes written on the declaration: each one names an
// attribute struct, written where its `@usage` allows and at most once
// unless it says `many = true`.
void check_attribute_run(checker& c, u32 decl, u32 run, u64 bit, std::string_view word);
// What an attribute struct's `@usage` says.
struct usage {
  u64 on = 65535;
  bool many = false;
};
usage usage_of(checker& c, u32 attribute_struct);
// Whether values of the type can be passed to and from C: as a parameter of
// a C function when `param`; callers give the depth.
bool crosses(checker& c, u32 type, bool param, u32 depth);
// The note that the type does not cross to C, at the node of the current
// file.
void report_crossing(checker& c, u32 node, u32 type);

}  // namespace analyzer
