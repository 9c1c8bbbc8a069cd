// The machine: one record that runs the bytecode of a lowered program. It
// copies what each function's bytecode says into a routine, keeps its own
// stack of frames and call records, the globals area and a copy of every
// constant datum, and stops with a halt code, recording the trace of the
// calls that were running.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/emitter/overflow_tests.h"
#include "compiler/lowerer.h"
#include "machine/address_map.h"
#include "machine/block_index.h"
#include "machine/foreign.h"
#include "machine/halt.h"
#include "machine/jit.h"
#include "machine/program_heap.h"
#include "machine/races.h"
#include "machine/unwritten.h"
#include "platform/platform.h"

namespace machine {

// The machine options.
struct interpreting {
  uint64_t stack = 0;       // bytes of the machine stack; 0 for 8 MiB
  bool evaluating = false;  // answers compile-time evaluations
  bool capture = false;     // console writes are kept in `output`
  bool checks = false;      // memory checks; the stack starts zeroed
  uint64_t steps = 0;       // step limit of a run; 0 for none
  bool interpret = false;   // never compile to machine code
};

inline constexpr uint64_t default_stack = 8 * 1024 * 1024;
inline constexpr uint64_t evaluating_globals = 64 * 1024 * 1024;
inline constexpr uint64_t evaluation_budget = uint64_t(1) << 24;
inline constexpr uint64_t no_results = ~uint64_t(0);
inline constexpr uint32_t no_plain = 0xFFFFFFFFu;
inline constexpr uint32_t no_copy = 0xFFFFFFFFu;
// No allocation site: no function has the number 2^32 - 1.
inline constexpr uint64_t no_site = ~uint64_t(0);
// The cells of a product's overflow test, so that its steps run in one go
// with every operand's place at hand rather than found step by step.
struct product_shape {
  uint32_t made[std::size(compiler::overflow::product)] = {};  // the cell each step writes, in order
  // What the steps read as their cells stand, in the steps' order: the
  // word of `other`, kept by `keep`, then `value` added. A cell the test has
  // not written by then is read; one a constant of the test wrote is its
  // value.
  static constexpr uint32_t read_in_cells = compiler::overflow::read_in_cells(compiler::overflow::product);
  uint32_t other[read_in_cells] = {};
  uint64_t keep[read_in_cells] = {};
  uint64_t value[read_in_cells] = {};
  // The test's constants that no later step writes over, written last.
  uint32_t konsts = 0;
  uint32_t konst_cell[4] = {};
  uint64_t konst_value[4] = {};
  uint32_t shift = 0;        // the constant word of the step that has one, the `shl_k`'s count
  uint32_t quotient_at = 0;  // the `divs`, from the `mul`
  uint32_t check_at = 0;     // the `check`, from the `mul`
  // Whether the cells the steps write, the product's aside, are read before
  // they are written again: if not, they are left as they were, but for
  // those a constant of the test writes last.
  bool keeps = true;
};
// The shape of the test when the `mul` at `p` is followed by the steps of
// `overflow::product` and their check (constants between, at most four of
// them standing at its end), each step reading the values of the steps
// before it where the table says.
std::optional<product_shape> product_test_at(std::span<const uint32_t> code, uint64_t p);
// Where the sum or difference at `p` is followed by the steps of
// `overflow::sum` or `overflow::difference` and their check, constants
// between, and none of them written over its result's cell, so that its
// steps can be run in one go with the result at hand: the copy's fused word
// for it, else 0. Each step reads what an earlier one made from its cell,
// which no step since has written, and an operand of the sum from a cell no
// step before has written. Above the low byte, 0 or the number of constants
// between plus one: then the test's cells are read nowhere after it
// (`limit` as for `unread_after`), are left unwritten, and it runs on the
// operands and the result at hand, each step that reads two of them
// reading their cells, either way round (any cell for the constant of an
// `add_k`), and every constant a cell no step wrote.
uint32_t sum_test_at(std::span<const uint32_t> code, uint64_t p, uint64_t limit);
// Whether, on the way on from the instruction at `p`, each of `cells` is
// written before it is read, or a return reads none of them, as far as
// straight code that computes or stops shows; none of them may lie at or
// above `limit`, the offset from which addresses reach the frame.
bool unread_after(std::span<const uint32_t> code, uint64_t p, std::span<const uint32_t> cells, uint64_t limit);
// Which reach of an element, `fused::element_addressed` or
// `fused::element_reached`, the `check_ltu_k` at `p` begins, each step
// reading what the one before it made and the base a cell the scaling
// leaves alone, as the copy's fused word: the element's size, below
// `element_sizes`, above the low byte, so that the reach scales by one
// multiplication whichever step the code scales with. 0 for neither.
inline constexpr uint64_t element_sizes = uint64_t(1) << 24;
uint32_t element_at(std::span<const uint32_t> code, uint64_t p);

// What a call needs of one function, copied from its bytecode.
struct routine {
  const uint32_t* code = nullptr;  // null when the function has no bytecode
  uint64_t frame = 0;
  uint64_t cells = 0;   // where the part cleared at entry begins
  uint64_t zeroed = 0;  // where it ends; nothing is cleared unless above `cells`
  uint64_t env = 0;     // byte offset of a closure's environment cell
  uint32_t params = 0;  // first of its slots in the machine's `params`
  uint32_t count = 0;   // number of its slots
  uint64_t returned = 0;
  bool closure = false;
  bool library = false;  // the function is the language's own library's
  // When every slot takes its words by value into the cells from 0 on, in
  // order, the number of those words: a call copies them straight.
  uint32_t plain = no_plain;
};

// One activation. Its layout is read by generated code: keep it.
struct call_record {
  uint32_t function = 0;
  uint64_t* fp = nullptr;  // cell i is fp[i]
  uint64_t back = 0;       // word in the caller's code where execution goes on
  uint64_t site = 0;       // word of the call instruction in the caller's code
  uint64_t results = 0;    // word of the call's result count; `no_results` for none
  uint64_t dst = 0;        // where a result returned in memory goes; 0 for none
};
static_assert(sizeof(call_record) == 48 && offsetof(call_record, fp) == 8 && offsetof(call_record, back) == 16 &&
              offsetof(call_record, site) == 24 && offsetof(call_record, results) == 32 &&
              offsetof(call_record, dst) == 40);

struct call_stack {
  std::vector<call_record> data;  // its size is the capacity
  uint64_t used = 0;
  uint64_t room = 0;  // data.size(), kept so that a call does not divide

  uint64_t capacity() const { return room; }
  // Grows to 64 records from below 32, else to twice as many; false when
  // there was no memory to grow, and nothing was added.
  bool append(const call_record& r) {
    if (used == room && !grow()) [[unlikely]]
      return false;
    data[used++] = r;
    return true;
  }
  bool grow();
  call_record& top() { return data[used - 1]; }
};

// One line of a runtime trace.
struct trace_frame {
  std::string function;
  std::string path;  // empty for a place outside the program's files
  uint32_t line = 0;
  uint32_t column = 0;
};

// A long trace is shown by its innermost and outermost frames, with one
// line between that counts the frames left out (executables show the same).
inline constexpr size_t shown_inner = 16, shown_outer = 8;

// Values nested deeper than this are formatted as "...", and memory below
// `null_limit` is never read, an address there being null; an executable's
// runtime formats and reads by the same two numbers.
inline constexpr uint64_t nesting_limit = 8, null_limit = 4096;

// Appends the trace's lines, "  at NAME (PATH:LINE:COLUMN)\n" each, innermost
// first; past `shown_inner` + `shown_outer` + 1 frames, only those at its
// two ends and the line that counts the rest.
void append_trace(std::string& out, std::span<const trace_frame> trace);

// Memory that the machine owns, given back when the record closes.
struct owned_memory {
  void* at = nullptr;
  owned_memory() = default;
  explicit owned_memory(void* p) : at(p) {}
  owned_memory(owned_memory&& o) noexcept : at(o.at) { o.at = nullptr; }
  owned_memory& operator=(owned_memory&& o) noexcept;
  owned_memory(const owned_memory&) = delete;
  owned_memory& operator=(const owned_memory&) = delete;
  ~owned_memory() { release(); }
  void release();
  // Gives the memory up without freeing it, to whoever still uses it.
  void leave() { at = nullptr; }
};

// One indivisible operation (load, store, exchange, compare and exchange,
// add, sub, and, or, xor, min, max) on the integer at the address, of the
// width and signedness of the access word; answers the old value widened.
uint64_t atomically(uint64_t address, uint32_t operation, uint32_t access_word, uint64_t operand, uint64_t second);
// The bytes an atomic access of the access word touches; 0 for one no atomic
// does (wider than a word).
uint64_t atomic_width(uint32_t access_word);

struct interpreter;
struct threading;

// The state of one compile-time evaluation.
enum class progress : uint8_t { pending = 0, running = 1, done = 2, failed = 3 };

// One value being kept with the memory it reaches: unit 0 is the value's
// bytes, every other unit one block of memory copied.
struct keeping {
  std::vector<compiler::kept_block> units;
  std::vector<uint64_t> bases;  // the address each unit was copied from
  std::vector<bool> blocks;     // the unit is a heap block
  bool failed = false;          // a refusal was noted; the walk stops
  std::unordered_map<uint64_t, uint32_t> by_base;  // unit of each copied block
};

// The saved state of one machine thread: what the machine record holds of
// the strand that has the turn.
struct strand {
  guarded_memory stack_memory;  // its own stack; the main strand's is the record's
  uint64_t* stack = nullptr;
  uint64_t* stack_end = nullptr;
  uint64_t* top = nullptr;
  call_stack calls;
  std::vector<std::string> texts;
  uint32_t depth = 0;
  std::vector<trace_frame> trace;
  uint64_t countdown = 0;
  threading* turns = nullptr;  // the turns it waits for, which outlive the record's use
  uint64_t thread = 0;         // its operating-system thread
  bool active = false;  // its state is in the machine record
  uint32_t function = 0;
  uint64_t environment = 0;
  uint64_t context = 0;
  uint64_t jit_floor = 0;       // its native-stack floor, once known
  uint32_t racer = 0;           // its thread number in the race checker
  std::vector<uint32_t> clock;  // its vector clock there
  int last_error = 0;           // its errno, swapped in for each C call
  uint64_t calling_c = 0;       // C calls in progress on it
  uint64_t c_site = 0;          // the word of its innermost C call
  interpreter* machine = nullptr;
};

inline constexpr uint64_t turn_steps = 4096;

// The machine threads of a run, made when the first one starts. Only the
// strand holding the turn (its ticket is `serving`) touches the rest.
struct threading {
  std::atomic<uint32_t> next{1};
  std::atomic<uint32_t> serving{0};
  std::vector<strand*> strands;  // the main strand first
  std::vector<platform::thread> handles;
  uint64_t running = 0;
  bool stopped = false;
  halt stop = halt::none;
  std::vector<trace_frame> trace;
};

struct interpreter {
  // Program: the lowerer is borrowed; through it the machine reads the
  // lowered program and the checked one.
  compiler::lowerer* c = nullptr;
  compiler::program* program = nullptr;  // the lowerer's
  interpreting options;

  // Code.
  std::vector<routine> routines;
  std::vector<param_slot> params;
  // Copies of the code of functions with an opcode word of 256 or more, in
  // which that word reads as 255, and for each function the copy it runs
  // (`no_copy` for its own code): the loop dispatches on the low byte.
  std::vector<std::vector<uint32_t>> own_code;
  std::vector<uint32_t> own_code_of;
  // The shapes of the products' overflow tests in those copies.
  std::vector<product_shape> products;

  // Machine stack.
  guarded_memory stack_memory;
  uint64_t* stack = nullptr;
  uint64_t* stack_end = nullptr;
  uint64_t* top = nullptr;

  // Data.
  guarded_memory globals_memory;
  uint8_t* globals = nullptr;
  uint64_t globals_room = 0;
  guarded_memory data_block;              // the data copied at set-up, one after another
  std::vector<owned_memory> data_memory;  // those evaluations lowered later
  std::vector<uint8_t*> data;

  // Heap: the program's own memory, and, without checks, every live
  // block's start with the size asked for it (with checks `pages` lists
  // them, and a second record would only cost a cache miss a block).
  program_heap heap;
  address_map blocks;
  // Blocks an evaluated value keeps: never reported as leaked.
  std::unordered_map<uint64_t, bool> kept;
  // With checks: the live stack words when the program exited, roots of
  // the leak report.
  std::vector<uint64_t> ended;
  // With checks: by page, the blocks that touch it, and where each live
  // block was allocated (function << 32 | word), kept in its entry.
  block_index pages;
  // Live blocks, [from, to), that the interpreter's reaches found lately or
  // that were just allocated, by the 16-byte granule of the address (filled
  // only while no second thread has started): a reach into one of them
  // looks nothing up. Any slot whose block holds the address answers, since
  // blocks never overlap; a block's slots are emptied as it leaves the
  // index.
  struct reached_block {
    uint64_t from = 0, to = 0;
  };
  static constexpr uint32_t reached_slots = 256;
  std::array<reached_block, reached_slots> reached{};
  reached_block& reached_at(uint64_t a) { return reached[(a >> 4) & (reached_slots - 1)]; }
  void forget_reached(uint64_t start, uint64_t size);
  // With checks, released blocks in the order of release; those from
  // `released_from` on are held back from the allocator.
  std::vector<uint64_t> released;
  std::vector<uint64_t> released_sizes;
  uint64_t released_from = 0;
  uint64_t released_bytes = 0;

  // With checks: bytes nothing wrote, memory the program mapped through
  // system calls or C, what it unmapped while it can call C, and what else
  // it may read (constant data, the arguments, the environment).
  unwritten_marks unwritten;
  bool framed_unwritten = false;  // every frame entered is marked written
  std::vector<uint64_t> mapped;
  std::vector<uint64_t> unmapped;
  std::vector<uint64_t> data_runs;

  // With checks, once a machine thread starts.
  race_checker races;

  // C reach: the program can call C; it calls C from outside `system`.
  bool calls_c = false;
  bool called_c = false;

  // C functions and callbacks: what linking found (done once), the stubs,
  // and the state of the C calls in progress.
  bool foreign_found = false;
  std::vector<std::pair<std::string, uint64_t>> provided;  // looked up before any library
  std::vector<uint64_t> symbols;                           // per linked function; 0 when not found
  std::vector<std::pair<std::string, void*>> libraries;    // each library loaded, by its name
  uint64_t call_stub = 0;
  std::vector<uint64_t> callbacks;  // per function, its C entry; 0 for none
  void* foreign_memory = nullptr;
  uint64_t foreign_size = 0;
  int last_error = 0;  // the running strand's errno
  halt foreign_fault = halt::none;
  uint64_t calling_c = 0;
  uint64_t held_c = 0;          // of those, calls that kept the turn: no strand ran then
  bool c_faulted = false;       // a C call faulted and its frames were left
  uint64_t c_site = 0;          // the word of the running strand's innermost C call, for traces
  uint64_t machine_thread = 0;  // the thread of the last `invoke`
  uint64_t maps_at = 0, unmaps_at = 0, remaps_at = 0, writes_at = 0;
  // Files of the initializer's code, whether they lie in `system`.
  std::unordered_map<uint32_t, bool> system_files;

  // Execution.
  call_stack calls;
  std::vector<std::string> texts;  // the open texts' buffers, kept for reuse
  uint32_t depth = 0;              // how many texts are open
  halt read_stop = halt::none;     // met while reading memory to format or compare
  uint64_t results[3] = {0, 0, 0};
  std::vector<trace_frame> trace;
  std::string fault_text;
  int32_t status = 0;
  std::string output;
  uint64_t budget = 0;
  owned_memory environ_memory;
  uint64_t environ = 0;  // the environment block; 0 until first asked

  // Signals, one bit per signal number: those the program watches, those
  // that came and are not yet taken, those raised but not watched, and
  // those whose disposition the program changed.
  uint64_t watched = 0;
  uint64_t came = 0;
  uint64_t pending = 0;
  uint64_t changed = 0;

  // Threads: none until the program starts one.
  std::unique_ptr<threading> threads;
  machine::strand* strand = nullptr;  // the one whose state the record holds
  uint64_t countdown = 0;

  // The just-in-time compiler (jit*.cpp).
  bool jit_on = false;
  std::vector<uint64_t> jit_table;  // entry of each function's code, 0 while it has none
  std::vector<bool> jit_tried;
  std::vector<uint64_t> jit_chunks;  // (address, size) pairs of code memory
  // Per chunk, the address its code is written through, or 0 when the
  // chunk is one mapping whose pages change protection for each placement.
  std::vector<uint64_t> jit_writable;
  uint64_t jit_used = 0;
  uint64_t jit_limit = 0;
  uint64_t jit_stub = 0;
  jit_layout jit_at;
  uint64_t jit_left = 0;
  uint64_t jit_batch = 0;
  uint64_t jit_origin = 0;
  // Lowest address of the running thread's native stack; 0 until known.
  uint64_t jit_floor = 0;
  // Where each function's code lies, and the marks of its instructions.
  std::vector<jit_extent> jit_extents;
  std::vector<uint64_t> jit_marks;

  // The word of the instruction whose access to the program's memory runs
  // now, outside generated code: a fault of that access is reported there.
  const uint32_t* fault_at = nullptr;

  // Compile-time evaluation: functions whose bytecode was not done when
  // their routine was made, one flag per evaluation whose slot may be read,
  // and the evaluation a run halted for.
  std::vector<uint32_t> unready;
  std::vector<bool> ready;
  uint32_t waiting = 0;
  // While evaluating: start → end of every heap block and data copy, so
  // that each access is checked against the memory the machine gave.
  std::map<uint64_t, uint64_t> spans;

  // Assembles the lowered program's bytecode and sets the machine up for it.
  static interpreter new_(compiler::lowerer& l, interpreting options);
  interpreter() = default;
  interpreter(interpreter&&) = default;
  interpreter& operator=(interpreter&&) = default;

  // ---- Set-up and runs ----
  void load();
  routine routine_of(uint32_t function);
  // The words the loop runs for a function (null when it has none): its
  // bytecode, or the copy made for it when it was last looked at.
  const uint32_t* runnable(uint32_t function) const;
  // Looks at a function's code anew and makes the copy when one is needed.
  const uint32_t* look_at_code(uint32_t function);
  // Runs one function from the bottom of the stack until it returns.
  halt invoke(uint32_t function, std::span<const uint64_t> words);
  // Runs the whole program: the globals, their initializer, then `main`.
  halt run(std::span<const std::string_view> arguments);
  halt begin();
  void close();

  // ---- The loop ----
  halt execute(uint64_t base);
  // `execute` under a catch of memory faults: a fault of the program's own
  // access to memory is its `invalid_access`, at the instruction that made
  // it (faults.cpp).
  halt run_caught(uint64_t base);
  halt faulted(const platform::memory_fault& fault);
  uint64_t fault_position(uint64_t instruction) const;
  // False when there was no memory for the call record.
  [[nodiscard]] bool enter(uint32_t function, const routine& r, uint64_t* fp, uint64_t back, uint64_t site,
                           uint64_t results, uint64_t dst);
  uint64_t pass(const routine& r, uint64_t* fp, const uint64_t* caller, const uint32_t* code, uint64_t at,
                uint64_t first, uint32_t skip);
  void leave(uint64_t base);
  halt stopped(halt h, uint64_t pc);
  halt slow_op(uint64_t* fp, const uint32_t* code, uint64_t pc, uint32_t function);
  halt runtime_op(uint64_t* fp, const uint32_t* code, uint64_t pc, uint32_t function);
  // `allocate` and `release` at word `pc`, which `slow_op` runs without the
  // table of runtime operations.
  halt allocate_op(uint64_t* fp, const uint32_t* code, uint64_t pc);
  halt release_op(uint64_t* fp, const uint32_t* code, uint64_t pc);
  halt spent();
  bool stepping() const { return options.evaluating || options.steps != 0 || threads != nullptr; }

  // ---- Calls into C and callbacks (foreign.cpp, callbacks.cpp) ----
  halt link_foreign();
  void report_missing(uint32_t linked);
  uint64_t c_address(uint64_t linked) const { return linked < symbols.size() ? symbols[linked] : 0; }
  bool make_stubs();
  void free_stubs();
  uint64_t callback_address(uint64_t function);
  halt call_foreign(uint64_t* fp, const uint32_t* code, uint64_t pc, uint32_t function);
  bool kept_write(c_call_words& words);
  // Calls the function of `words` with its arguments in place; gives the
  // status of taking the turn back.
  halt call_c_words(c_call_words& words, uint64_t pc);
  void note_c_effects(const c_call_words& words, const uint64_t* fp, const uint32_t* cells, uint32_t n);
  void run_callback(uint32_t function, c_callback_words& words, const uint64_t* stack);
  void called_back(uint32_t function, c_callback_words& words, const uint64_t* stack);
  [[noreturn]] static void callback_refused();
  bool in_system_code(uint32_t function, uint64_t pc);

  // ---- Machine threads (threads.cpp) ----
  uint64_t start_thread(uint64_t value, uint64_t environment, uint64_t context);
  void save(machine::strand& s);
  void restore(machine::strand& s);
  void take_turn(machine::strand& s);
  void give_turn();
  void pause(machine::strand& s);
  halt resume(machine::strand& s);
  void stop_with(halt h);
  halt end_threads(halt h);
  halt invoke_value(machine::strand& s);
  static void thread_main(void* s);

  // ---- The just-in-time compiler (jit*.cpp) ----
  void jit_begin();
  void jit_end();
  uint64_t native_of(uint32_t function);
  uint64_t jit_compile(uint32_t function);
  bool jit_op(jit_function& j, const uint32_t* code, uint64_t position);
  // The translators of each family of opcodes (`jit_family`); false gives
  // the function up.
  bool jit_arithmetic(jit_function& j, const jit_instruction& in);
  bool jit_reals(jit_function& j, const jit_instruction& in);
  bool jit_branches(jit_function& j, const jit_instruction& in);
  bool jit_memory(jit_function& j, const jit_instruction& in);
  bool jit_calls(jit_function& j, const jit_instruction& in);
  bool jit_runtime(jit_function& j, const jit_instruction& in);
  uint64_t jit_place(const machine_code& code);
  uint64_t jit_place_words(jit_function& j, const routine& r, const uint32_t* code, uint64_t length);
  void jit_count(jit_uses& u, const uint32_t* code, uint64_t position);
  bool jit_direct_call(jit_function& j, const uint32_t* code, uint64_t position);
  void jit_arm();
  void jit_settle();
  uint32_t run_native(uint64_t code, uint64_t* frame);
  uint32_t call_native(uint32_t callee, uint64_t* callee_frame, uint64_t* caller_frame, const uint32_t* caller_code,
                       uint64_t counted, uint32_t caller);
  halt jit_call(uint64_t* frame, uint32_t function, uint64_t position);
  halt jit_safepoint(uint64_t* frame, uint32_t function, uint64_t position);
  uint64_t offset_of_field(const void* field) const;

  // ---- Runtime operations (runtime.cpp) ----
  halt serve_syscall(uint64_t* fp, const uint32_t* w);
  halt close_text(uint64_t* fp, const uint32_t* w, uint64_t pc);
  halt atomic_op(uint64_t* fp, const uint32_t* w);
  halt exit_program(uint64_t code);
  halt watch_access(uint64_t address, uint64_t offset, uint64_t size, bool writes, uint32_t function, uint64_t pc);
  halt system_call(uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t& result);
  // 0 when there is no memory for it.
  uint64_t environment_block();
  uint64_t signals_came();
  uint64_t catch_signal(uint64_t request);

  // ---- Heap (heap.cpp) ----
  // With checks, `site` is where the block is charged to (as `site_at`).
  uint64_t allocate(uint64_t size, bool zeroed, uint64_t site = no_site);
  halt release(uint64_t address);
  halt resize(uint64_t address, uint64_t size, uint64_t& result);
  void note_site(uint64_t block, uint64_t pc);
  // A word, not an optional: this is asked at every checked allocation.
  uint64_t site_at(uint64_t pc) const;
  // The allocation site noted for a live block, if any.
  std::optional<uint64_t> site_of(uint64_t block) const {
    const block_index::entry* e = pages.entry_of(block);
    if (e == nullptr || !e->sited) return std::nullopt;
    return e->site;
  }
  bool maps_blocks() const { return !options.checks || options.evaluating; }
  // The size of the live block starting at the address, or none.
  std::optional<uint64_t> live_size(uint64_t start) const;
  void keep_frames();
  // Appends the report of blocks never released that nothing reaches.
  void report_leaks(std::string& out) const;
  // `starts` sorted, `sizes` beside them.
  void reach_words(uint64_t from, uint64_t to, const std::vector<uint64_t>& starts,
                   const std::vector<uint64_t>& sizes, std::unordered_set<uint64_t>& seen,
                   std::vector<uint64_t>& queue) const;
  bool index_block(uint64_t start, uint64_t size, uint64_t site = no_site);
  void unindex_block(uint64_t start, uint64_t size);
  uint64_t indexed_block(uint64_t address) const {
    uint64_t size = 0;
    return pages.find(address, size);
  }
  // The same, with the block's size.
  uint64_t indexed_block(uint64_t address, uint64_t& size) const { return pages.find(address, size); }
  void hold_back(uint64_t start, uint64_t size);
  void give_back(uint64_t start, uint64_t size);

  // ---- Compile-time evaluation (compile_time.cpp, keep.cpp) ----
  // Makes routines for new functions and copies new data; false when the
  // globals outgrew their room.
  bool refresh();
  bool evaluate_one(uint32_t id, uint32_t depth, std::vector<progress>& states, compiler::outcomes& out);
  std::string text_at(uint32_t type, uint64_t address);
  bool keep_value(uint32_t id, compiler::evaluated& out);
  void walk(uint32_t id, keeping& k, uint32_t unit, uint64_t offset, uint32_t layout, uint32_t depth);
  void promote(uint32_t id, keeping& k, uint32_t unit, uint64_t offset, uint32_t layout, uint64_t address,
               uint32_t depth);
  // The other ready evaluation whose value holds the address, and the
  // offset in it; false when none.
  bool constant_at(uint32_t id, uint64_t address, uint32_t& evaluation, uint64_t& offset) const;
  static uint32_t add_unit(keeping& k, uint64_t address, uint64_t size, uint64_t base, bool heap);
  bool holds_addresses(uint32_t layout, uint32_t depth) const;
  void escaped(uint32_t id, keeping& k);
  uint64_t release_unkept();
  // Whether [address, address + size) lies in memory the machine gave an
  // evaluation: its stack, its globals, a heap block or a data copy.
  bool inside(uint64_t address, uint64_t size) const;

  // ---- Regions of memory and reach (heap.cpp) ----
  uint64_t region(uint64_t address, uint64_t& start) const;
  bool reaches(uint64_t address, uint64_t count, uint64_t size) const;
  bool same_memory(uint64_t a, uint64_t b) const;
  bool checked_reach(uint64_t address, uint64_t size, uint64_t count) const;
  bool in_other_frames(uint64_t address, uint64_t bytes) const;
  bool in_stacks(uint64_t address) const;

  // ---- Unwritten memory and mappings (unwritten.cpp, mapping.cpp) ----
  bool forget(uint64_t address, uint64_t size) { return unwritten.forget(address, size); }
  void wrote(uint64_t address, uint64_t size) { unwritten.wrote(address, size); }
  bool unwritten_in(uint64_t address, uint64_t size) { return unwritten.unwritten_in(address, size); }
  bool copy_unwritten(uint64_t to, uint64_t from, uint64_t size) { return unwritten.copy(to, from, size); }
  void wrote_through(uint64_t address);
  void add_run(uint64_t start, uint64_t size);
  void note_mapping(uint64_t number, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t result);
  void add_data_run(uint64_t start, uint64_t size);

  // ---- Races (races.cpp) ----
  void race_start(machine::strand& s);
  halt race_access(uint64_t address, uint64_t size, bool write, uint32_t function, uint32_t pc);
  halt race_word(uint64_t word, const machine::race_access& x, bool write);
  halt raced(const machine::race_access& a);
  void race_atomic(uint64_t address, uint64_t order, uint32_t operation);
  void race_forget(uint64_t address, uint64_t size);
  bool in_system(uint32_t decl) const;
  bool in_system_function(uint32_t function) const;

  // ---- Texts and values (format.cpp) ----
  void begin_text();
  void add_text(uint64_t address, uint64_t length);
  void add_view(std::string_view text);
  void format(uint64_t p, uint32_t layout, bool in_cells, uint64_t nesting);
  void format_record(uint64_t p, const compiler::layout& l, uint64_t nesting);
  bool equal(uint64_t a, uint64_t b, uint32_t layout, uint64_t nesting);
  bool reads(uint64_t p, uint64_t size);
  bool reaches_case_word(uint64_t p);
  halt format_operands(uint64_t* fp, const uint32_t* w);
  // False when there was no memory for the block.
  bool owned_text(uint64_t& address, uint64_t& size);

  // ---- Halts and the report ----
  std::string why_text(halt h) const;
  void report(halt h, std::string& out) const;
  void record(uint64_t pc);
  void frames_at(uint32_t function, uint64_t pc, std::vector<trace_frame>& out) const;
  trace_frame frame_at(uint32_t function, uint64_t at) const;
  trace_frame site_frame(uint32_t function, uint64_t pc) const;
  // Whether a function's declaration, or its enclosing function's, lies in
  // the language's own libraries.
  bool in_libraries(uint32_t function) const;
  bool declared_in_libraries(uint32_t function) const;
};

}  // namespace machine
