// What the debug writers say about a build, made once from the lowered
// program and what selection recorded, and serialised by the DWARF and the
// CodeView writer alike: the type of every layout key, every function with
// its declaration and code, its source variables with where each lives, and
// its inline sites with the code each covers. Plain records read by id; the
// texts are the build's own or owned here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace native {

struct building;

// How a type is described. X(member, printed name) in the order of the
// enumeration; what each holds follows it.
#define QUOREL_TYPE_SHAPES(X)                                                                                \
  X(word, "word")               /* the unsigned 64-bit machine word */                                    \
  X(address, "address")         /* an 8-byte address of nothing known */                                  \
  X(widened, "widened")         /* a 32-bit float held in an 8-byte place */                              \
  X(integer, "integer")         /* `size` bytes, `signed_` or not */                                      \
  X(enumeration, "enumeration") /* an integer of `size` bytes, `signed_` or not, with `enumerators` */   \
  X(real, "real")               /* a float of `size` bytes */                                             \
  X(boolean, "boolean")         /* `size` bytes */                                                        \
  X(pointer, "pointer")         /* 8 bytes, to `target`, to nothing known when it is `no_key` */          \
  X(reference, "reference")     /* the same, a reference */                                               \
  X(array, "array")             /* `count` elements of `target`, `size` bytes */                          \
  X(structure, "structure")     /* `members` at their offsets, `size` bytes */                            \
  X(tagged, "tagged")           /* a tag word, then a payload: `enumerators` name the cases by tag, */    \
                                /* `members` are the payloads at their offsets in the whole, `size` bytes */ \
  X(opaque, "opaque")           /* only its name and `size` */

enum class shape : uint8_t {
#define QUOREL_SHAPE_MEMBER(member, printed) member,
  QUOREL_TYPE_SHAPES(QUOREL_SHAPE_MEMBER)
#undef QUOREL_SHAPE_MEMBER
};

inline constexpr std::string_view shape_names[] = {
#define QUOREL_SHAPE_NAME(member, printed) printed,
    QUOREL_TYPE_SHAPES(QUOREL_SHAPE_NAME)
#undef QUOREL_SHAPE_NAME
};

constexpr std::string_view label(shape s) { return shape_names[static_cast<uint8_t>(s)]; }

inline constexpr uint32_t no_key = 0xFFFFFFFFu;

// A layout key is a lowered layout's index or one of the three keys past
// the last layout (word, address, widened).
struct described_type {
  shape form = shape::opaque;
  bool signed_ = false;
  bool named = false;  // the source declares it by its name: a record, variant or enumeration
  std::string name;  // the source name of the type, "?" when none is known
  uint64_t size = 0;
  uint32_t target = no_key;  // pointer, reference, array
  uint64_t count = 0;        // array
  uint32_t members = 0, member_count = 0;          // in `members`
  uint32_t enumerators = 0, enumerator_count = 0;  // in `enumerators`
};

struct described_member {
  std::string_view name;
  uint32_t type = 0;  // its layout key
  uint64_t offset = 0;
};

struct described_enumerator {
  std::string_view name;
  int64_t value = 0;
};

// A source position by the checker's unit, line and column.
struct source_place {
  uint32_t file = 0;
  uint32_t line = 0;
  uint32_t column = 0;
};

// How a variable's place is given.
enum class lives : uint8_t {
  listed,   // in the located ranges of its words
  framed,   // at its frame offset wherever its scope is
  scoped,   // at its frame offset over [from, to), a lexical block of its own
  nowhere,  // nothing holds it anywhere: it is optimized out
};

struct described_variable {
  std::string_view name;
  source_place declared;
  uint32_t layout = 0;  // of its own type
  // The layout key of what its places hold: its layout, or the widened key
  // for a 32-bit float held in a 64-bit place.
  uint32_t type = 0;
  lives place = lives::framed;
  bool param = false;
  bool boxed = false;  // its place holds the address of its value
  uint32_t site = 0;   // its inline site, 0 for the function's own scope
  int64_t offset = 0;  // framed and scoped: from the frame pointer + 16
  uint32_t from = 0, to = 0;  // scoped: its code, offsets in its function
  uint32_t words = 0;  // listed: the words of each located range, at most 3
  uint32_t ranges = 0, count = 0;  // listed: its entries of `debugging::ranges`
};

// A stretch of code of an inline site: offsets in the function, and the
// line rows (indexes into `building::rows`) that begin within it.
struct code_run {
  uint64_t from = 0, to = 0;
  uint32_t first_row = 0, end_row = 0;
};

struct described_site {
  uint32_t callee = 0;  // the inlined function
  uint32_t parent = 0;  // the enclosing site's number, 0 for the function's own code
  source_place call;
  // The code of its own or of a site within it, in code order: the runs of
  // consecutive rows that belong to it, each from its first row's offset to
  // the next row's that does not (or the function's end). Two runs meet
  // where a row of other code is replaced at the same offset by one of its.
  uint32_t runs = 0, run_count = 0;  // in `runs`
};

struct described_function {
  std::string_view name;  // its display name
  source_place declared;  // its own place (the column is not used)
  bool code = false;      // it has code of its own: `start` and `length`
  uint64_t start = 0, length = 0;  // its code's offset in the text section
  uint32_t result = no_key;        // the layout key of what it gives, `no_key` for nothing
  uint32_t params = 0, param_count = 0;  // its parameters' layout keys, in `parameters`
  // Called as C calls it: its parameters are at most two integer words,
  // in rdi and rsi, and its result is nothing or integer words in rax and
  // rdx, so a debugger may call it and read what it gave.
  bool c_like = false;
  uint32_t variables = 0, variable_count = 0;  // in `variables`, in selection's order
  uint32_t sites = 0, site_count = 0;          // in `sites`; site n is entry `sites` + n - 1
};

// A global variable at its address.
struct described_global {
  std::string_view name;
  source_place declared;
  uint32_t type = 0;  // its layout key
  uint64_t address = 0;
  uint64_t size = 0;
};

struct description {
  std::vector<described_type> types;  // per layout key
  std::vector<described_member> members;
  std::vector<described_enumerator> enumerators;
  std::vector<described_function> functions;  // per lowered function
  // The functions inlined somewhere, in the order of their first site.
  std::vector<uint32_t> inlined;
  std::vector<described_variable> variables;
  std::vector<described_site> sites;
  std::vector<code_run> runs;
  std::vector<uint32_t> parameters;
  std::vector<described_global> globals;  // in address order
  // Every layout key that a variable, a parameter, a result or a global of
  // the build has, once, in key order: the types a debugger can name.
  std::vector<uint32_t> used;
  uint32_t word_key = 0, address_key = 0, widened_key = 0;

  // Site n of function f (n from 1).
  const described_site& site(uint32_t f, uint32_t n) const { return sites[functions[f].sites + n - 1]; }
  // The site on the chain of parents from site `s` of function f whose
  // parent is `l` (`s` itself when its parent is `l` or it is `l`): the
  // call, inside l, that holds s. 0 when l is not on the chain. The walk is
  // bounded, as a malformed chain might not end.
  uint32_t under(uint32_t f, uint32_t s, uint32_t l) const;
};

description describe(const building& b);

// The description as text, one line per record, for tests and for reading.
std::string listing(const description& d);

}  // namespace native
