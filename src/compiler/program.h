// The lowered program: every reached function with its intermediate code,
// and the layouts, signatures, C functions, vtables, retraits, constant data
// and globals that the code refers to. The emitter builds it; the optimizer,
// the machine and the native back end read and extend it. Ids are indexes
// into its vectors and are never reused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/intermediate/code.h"
#include "compiler/layout.h"
#include "compiler/optimizer/inline_facts.h"
#include "machine/bytecode.h"

namespace compiler {

inline constexpr uint32_t no_id = 0xFFFFFFFFu;

// The lowering options, from the command line or the evaluator.
struct lowering {
  bool keep_locals = false;  // locals stay in frame cells, described for debugging
  bool locals_in_cells = false;  // every local in a frame cell, whatever the storage plan says
  bool describe = false;     // debug descriptions of variables are recorded
  bool verify = false;       // finished and optimized code is verified
  bool everything = false;   // every function with a body is lowered, reached or not
  bool evaluating = false;   // the lowerer serves compile-time evaluation
  bool checks = false;       // lowered for the machine's checked mode
  bool runtime_calls = false;  // allocations call the runtime's functions, which may be inlined
  bool pack = false;           // unoptimized bodies wait for selection packed
  uint32_t overflow_files = 0;  // overflow checks only in files numbered below this
  uint32_t level = 0;           // optimization level
  uint32_t inline_limit = 0;    // 0: the inliner's default
  uint32_t threads = 0;         // the optimizer's thread count
};

// How a function is called: each parameter's layout and offset in the
// parameter area, the area's size and the result's layout.
struct signature {
  std::vector<uint32_t> params;
  std::vector<uint64_t> offsets;
  uint64_t size = 0;
  uint32_t result = 0;
};

// A C function the program calls: its symbol and the libraries to look in.
struct linked {
  uint32_t name = 0;  // its text is the symbol
  std::string library;
  std::vector<std::string> libraries;
  uint32_t decl = 0;
};

// The functions of one implementing type for one trait, one per slot.
struct vtable {
  uint32_t type_id = 0;   // as asked for, aliases not chased
  uint32_t trait_id = 0;  // the trait's named type
  uint32_t layout = 0;    // of the implementing type, aliases chased
  std::vector<uint32_t> functions;  // no_id for an empty slot
  std::vector<uint32_t> owners;     // per slot, the vtable whose trait declares its default
};

// Turns the vtables of one trait into those of another, by vtable id.
struct retrait {
  uint32_t from = 0;
  uint32_t to = 0;
  std::vector<uint32_t> vtables;
};

// An 8-byte place in a datum that holds the address of another.
struct relocation {
  uint64_t at = 0;
  uint32_t target = 0;
  uint64_t addend = 0;
};

// One block of constant data.
struct datum {
  std::vector<uint8_t> bytes;
  uint64_t align = 1;
  std::vector<relocation> relocations;
};

// One lowered function. What it lowers is decided by the first of
// `adapted`, `node`, `builtin`, `evaluation` and `decl` that is set.
struct function {
  std::string name;       // display name
  uint32_t decl = 0;      // 0 for lambdas, adapters, builtin methods, evaluations and "<globals>"
  uint32_t instance = 0;  // the generic instance; 0 for a plain declaration
  uint32_t node = 0;      // a lambda's node; an adapter's function-value node
  uint32_t adapted = 0;   // an adapter's callee id + 1
  uint32_t outer = 0;     // a lambda's nearest enclosing function declaration
  uint32_t table = 0;     // the result table holding `node`
  uint32_t file = 0;
  uint32_t offset = 0;    // byte offset of the own token of the declaration or node
  uint32_t signature = 0;
  bool lowered = false;   // the queue has begun lowering it
  bool finished = false;  // its code is complete
  bool optimized = false;
  bool unfinished = false;  // left to its only caller by the optimizer
  bool merges_later = false;  // its stores are merged once its packed body is read back
  // No tables until lowering hands the finished body over; a function
  // never lowered keeps none, as the back end leaves it.
  intermediate::code body{intermediate::code::untouched{}};
  optimizer::inline_facts inlining;
  std::vector<uint32_t> order;  // the optimizer's; lowering leaves it empty
  std::vector<uint32_t> named;  // functions whose address it takes, each once
  bool queued = false;    // entered the work queue; it never enters again
  bool closure = false;   // takes its environment's address as a last parameter
  bool callback = false;  // callable from C
  bool stepping = false;  // a method named `invoke`, `next` or `next_back`
  bool inline_ = false;   // carries the `inline` flag
  bool taken = false;     // its address is taken as a value
  uint32_t evaluation = 0;  // index + 1 of its evaluation request
  uint32_t builtin = 0;     // a builtin method's name id
  uint32_t owner_type = 0;  // the type of a builtin method
  uint32_t version = 0;     // id + 1 of the optimizer's processor version
  // The body before optimizing, held only while a processor version may
  // still be made from it; most functions never have one.
  std::unique_ptr<intermediate::code> unoptimized;
  // The machine's code, made only for the functions compile-time evaluation
  // or a bytecode listing runs: held apart, as most builds make none and the
  // table holds every reached function.
  std::unique_ptr<machine::bytecode> assembled;

  // The machine's code; empty (not done) until it is assembled.
  const machine::bytecode& compiled() const {
    static const machine::bytecode none;
    return assembled ? *assembled : none;
  }
  // The machine's code to be written, made empty when there is none yet.
  machine::bytecode& assembled_code() {
    if (!assembled) assembled = std::make_unique<machine::bytecode>();
    return *assembled;
  }
};

struct program {
  std::vector<layout> layouts;
  std::vector<slot_field> fields;
  std::vector<compiler::signature> signatures;
  std::vector<function> functions;
  std::vector<compiler::linked> linked;
  std::vector<compiler::vtable> vtables;
  std::vector<compiler::retrait> retraits;
  std::vector<datum> data;
  uint64_t globals = 0;         // size of the globals area so far; it only grows
  std::vector<uint8_t> preset;  // its first bytes; the rest starts as 0
  uint32_t init = no_id;        // "<globals>"
  uint32_t main = no_id;
};

}  // namespace compiler
