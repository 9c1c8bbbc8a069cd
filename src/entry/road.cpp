#include "entry/road.h"

#include <algorithm>
#include <vector>

#include "analyzer/builtin.h"
#include "analyzer/checker/checker.h"
#include "analyzer/decimal.h"
#include "analyzer/listing.h"
#include "analyzer/names.h"
#include "analyzer/reading.h"
#include "analyzer/resolver.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"
#include "compiler/lowerer.h"
#include "entry/checks_report.h"
#include "entry/reporting.h"
#include "entry/run_step.h"
#include "machine/compile_time.h"
#include "native/native/driver.h"
#include "native/native/resources.h"
#include "platform/heap.h"
#include "platform/platform.h"
#include "platform/pages.h"
#include "server/system/toolchain.h"

namespace entry {

namespace {

// Below this many bytes of source a wave is read on this thread alone, and
// below this many bytes of result rows they are faulted in here: threads
// started for less work cost more than they save.
constexpr uint64_t read_apart = 256 * 1024;
constexpr uint64_t filled_apart = 8 * 1024 * 1024;

// A given file that reads as nothing: either it is truly an empty file, or
// it could not be read.
bool readable_file(const analyzer::source& src) {
  if (src.too_large) return false;
  if (!src.text.empty()) return true;
  std::string path(src.path);
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  if (::platform::kind_of(path) != ::platform::file_kind::file) return false;
  return ::platform::read_file(path).has_value();
}

// Everything the road makes and owns until it returns.
struct road {
  const job& j;
  std::string_view exe;

  // The file list: a file's number is its index. Its paths never move as
  // it grows, since sources view them.
  analyzer::file_list files;
  uint64_t given_count = 0;
  uint64_t runtime_first = 0;
  uint64_t runtime_end = 0;

  std::vector<std::string> std_specs;
  std::string core_folder;
  std::string runtime_folder;
  std::string system_folder;
  std::string output;
  // The bytes of the usable `--icon` files of a Windows executable.
  std::vector<std::string> icons;

  analyzer::resolver modules = analyzer::resolver::new_();
  analyzer::names names;
  std::vector<analyzer::note> notes;
  std::vector<analyzer::source> sources;
  std::vector<analyzer::syntax> trees;
  std::vector<uint32_t> roots;
  reporting heard;
  analyzer::listener listener;
  // Lives until the road returns: what comes after the check reads the
  // program through it.
  std::optional<analyzer::checker> program;
  // What compile-time evaluation gave while checking, handed to the
  // lowering so that nothing is evaluated twice.
  compiler::outcomes evaluated;
  // The lowered program, which lives as long as the road: a road left
  // standing at the process's end leaves it to the system as well.
  std::optional<compiler::lowerer> lowered;
  // With threads to spare, faults in the result rows ahead of the checker;
  // stopped before the rows could go.
  ::platform::page_filler filler;

  road(const job& job_, std::string_view exe_) : j(job_), exe(exe_) {}
  ~road() { heard.finish(); }

  bool native() const { return j.builds || j.native; }

  int64_t run();
  int64_t find_folders();
  void list_files();
  bool read_waves();
  uint32_t wave_threads(uint32_t first, uint32_t end) const;
  bool given_files_read();
  void write_list();
  void fill_rows(const analyzer::checker& c);
  void check();
  int64_t after_check();
  compiler::lowering options() const;
  void compile(compiler::lowerer& lw);
  int64_t lower();
  bool lowered_cleanly(compiler::lowerer& lw);
  int64_t run_lowered();
  int64_t build_lowered();
};

int64_t road::find_folders() {
  if (!toolchain::libraries_named(j.libraries)) return 2;
  std_specs = toolchain::found_std_from(exe, j.libraries);
  core_folder = toolchain::folder_from(exe, "core");
  if (core_folder.empty()) {
    tell("quorel: no `core` folder is beside the compiler or above it, and every program reads one\n");
    return 2;
  }
  output = output_path(j.output, j.builds, j.system);
  if (j.builds) {
    bool resources = !j.icons.empty() || !j.title.empty() || !j.semv.empty() || j.windowed;
    if (resources && j.system != "windows") {
      tell(
          "quorel: `--icon`, `--title`, `--semv`, and `--windowed` are for Windows executables, so this one is "
          "built without them\n");
    } else if (resources) {
      if (!native::read_icons(j.icons, icons)) return 2;
      if (!native::version_fits(output, j.title, j.semv)) return 2;
    }
  }
  runtime_folder = toolchain::folder_from(exe, "runtime");
  if (j.builds && runtime_folder.empty()) {
    tell(
        "quorel: no `runtime` folder is beside the compiler or above it, and every executable is built with its "
        "runtime\n");
    return 2;
  }
  system_folder = toolchain::folder_from(exe, "system");
  return 0;
}

void road::list_files() {
  modules.read_for(j.system, "x86_64", native() ? "native" : "vm");
  modules.whole("core", core_folder);
  if (!system_folder.empty()) modules.add_library("system", system_folder);
  if (!runtime_folder.empty()) modules.add_library("runtime", runtime_folder);
  auto add_spec = [&](std::string_view spec) {
    size_t equals = spec.find('=');
    if (equals == std::string_view::npos) return;
    modules.add_library(spec.substr(0, equals), spec.substr(equals + 1));
  };
  for (std::string_view spec : j.libraries) add_spec(spec);
  for (const std::string& spec : std_specs) add_spec(spec);

  files.emplace_back(analyzer::builtin_path);
  analyzer::every_file(core_folder, files);
  for (const std::string& path : files) modules.mark(path);

  runtime_first = files.size();
  if (j.builds) modules.want("runtime", files);
  runtime_end = files.size();
}

bool road::given_files_read() {
  bool all = true;
  for (uint64_t i = 0; i < given_count; i++) {
    if (readable_file(sources[i])) continue;
    std::string text = "quorel: `";
    text += analyzer::printable_path(files[i]);
    text += "` cannot be read\n";
    tell(text);
    all = false;
  }
  return all;
}

uint32_t road::wave_threads(uint32_t first, uint32_t end) const {
  if (j.threads <= 1) return j.threads;
  uint64_t bytes = 0;
  for (uint32_t i = first; i < end && bytes < read_apart; i++) {
    // A file that cannot be sized counts as large: its reading says why.
    if (analyzer::is_builtin(files[i])) {
      bytes += analyzer::builtin_text().size();
      continue;
    }
    std::optional<uint64_t> size = ::platform::file_size(files[i]);
    bytes += size ? *size : read_apart;
  }
  return bytes < read_apart ? 1 : j.threads;
}

bool road::read_waves() {
  uint32_t first = 0;
  for (;;) {
    const uint32_t end = static_cast<uint32_t>(files.size());
    std::vector<uint64_t> cuts;
    cuts.reserve(end - first);
    for (uint32_t i = first; i < end; i++) cuts.push_back(modules.cut_of(files[i]));
    sources.resize(end);
    while (trees.size() < end) trees.push_back(analyzer::syntax::new_());
    // On one thread every note prints as it is made, so the given files are
    // checked before anything is lexed; with more, notes wait for the
    // reporter, which has not started yet, and each text is loaded by the
    // thread that reads it.
    const analyzer::texts_from texts{files, cuts};
    const bool prints_at_once = heard.one_thread.load();
    const uint32_t threads = wave_threads(first, end);
    if (prints_at_once) analyzer::load_texts(sources, files, cuts, first, end, threads);
    if (first == 0 && prints_at_once && !given_files_read()) return false;
    analyzer::read_files(sources, trees, roots, names, threads, listener, first, end,
                         prints_at_once ? nullptr : &texts);
    if (first == 0 && !prints_at_once && !given_files_read()) return false;
    for (uint32_t i = first; i < end; i++) modules.refer(trees[i], names, files);
    if (files.size() == end) return true;
    first = end;
  }
}

void road::write_list() {
  if (j.deps.empty()) return;
  const ::platform::write_error e = write_deps(j.deps, files, {});
  if (e == ::platform::write_error::none) return;
  std::string text = "quorel: the files read could not be written to ";
  text += analyzer::printable_path(j.deps);
  if (e == ::platform::write_error::source_file) text += ", which is a file the program is read from";
  text += "\n";
  tell(text);
}

int64_t road::run() {
  if (j.opposed) {
    tell("quorel: `--fast` leaves out the checks `--checks` asks for, so only one of them is given\n");
    return 2;
  }
  for (std::string_view f : j.files) files.emplace_back(f);
  given_count = files.size();
  if (int64_t code = find_folders()) return code;
  list_files();

  names = analyzer::names::new_();
  heard.to = j.runs || j.builds ? destination::errors : destination::output;
  heard.one_thread = j.threads <= 1;
  heard.sources = &sources;
  listener.noted = [this](analyzer::note& n) { heard.noted(n); };
  listener.read = [this](uint32_t file) { heard.read(file); };

  if (!read_waves()) return 2;
  write_list();
  heard.start_reporter();
  check();
  return after_check();
}

void road::fill_rows(const analyzer::checker& c) {
  // The checker runs on this thread alone: the other threads `-j` allows
  // take the clearing of the rows' fresh pages off its path. Only the rows
  // kept are filled: the bodies' own rows stay untouched when their checks
  // take them from the window. With no other thread, this one faults them
  // in at once, which costs far less than a fault for each page.
  const analyzer::result_store& r = c.results;
  uint64_t kept = r.rows(), window_at = 0, window = 0;
  if (r.window_count != 0) {
    kept = r.bodies_from;
    window_at = r.window_at;
    window = r.window_count;
  }
  std::vector<std::span<std::byte>> blocks;
  auto add = [&](const auto& col) {
    auto span = [&](uint64_t from, uint64_t count) {
      if (count == 0) return;
      blocks.emplace_back(reinterpret_cast<std::byte*>(col.p + from), count * sizeof(*col.p));
    };
    span(0, kept);
    span(window_at, window);
  };
  add(r.r_types);
  add(r.r_refs);
  add(r.r_flags);
  // Rows of a small program are faulted in here too: threads of their own
  // would cost more to start than the faults they take off this one.
  uint64_t bytes = 0;
  for (std::span<std::byte> block : blocks) bytes += block.size();
  if (j.threads <= 1 || bytes < filled_apart) {
    for (std::span<std::byte> block : blocks) ::platform::populate_memory(block.data(), block.size());
    return;
  }
  filler.start(blocks, j.threads - 1);
}

void road::check() {
  // After a reading or parsing error nothing is evaluated.
  const bool evaluate = heard.errors.load() == 0;
  // A plain check gives back the rows of the bodies it is done with. Should
  // an evaluation be asked once some are gone, the check is dropped and made
  // again keeping every row, the notes given already left out.
  const bool plain = !j.lowers && !j.runs && !j.builds;
  uint64_t given = 0;
  for (int pass = 0; pass < 2; ++pass) {
    program.emplace(analyzer::checker::new_(names, notes));
    analyzer::checker& c = *program;
    if (pass == 0) {
      c.sink.heard = [this, &given](analyzer::note& n) {
        ++given;
        heard.noted(n);
      };
    } else {
      c.sink.heard = [this, skip = given, seen = uint64_t(0)](analyzer::note& n) mutable {
        if (seen < skip) {
          ++seen;
          return;
        }
        heard.noted(n);
      };
    }
    c.deps.tracks = false;
    c.decls.placed = false;
    c.contracts_off = j.contracts_off;
    c.checks_off = j.checks_off;
    c.whole = j.all;
    c.target.os = names.intern(j.system);
    if (native()) c.target.backend = names.intern("native");
    c.results.releasing = plain && pass == 0;
    c.results.keeping = plain && pass == 1;
    // A build gives back the rows of the bodies lowered as it goes.
    c.results.giving_back = j.builds;
    uint64_t rows = 0;
    for (const analyzer::syntax& tree : trees) rows += tree.node_count();
    c.reserve_rows(rows);
    for (uint64_t i = 0; i < sources.size(); i++) {
      bool own = i < given_count || (i >= runtime_first && i < runtime_end);
      c.add(sources[i], trees[i], roots[i], own);
    }
    c.split_bodies();
    fill_rows(c);
    evaluated = machine::check_evaluating(c, evaluate);
    filler.stop();
    if (!c.abandoned) break;
  }
  heard.finish();
  program->sink.heard = nullptr;
}

int64_t road::after_check() {
  const uint64_t errors = heard.errors.load();
  if (j.runs || j.builds) {
    if (errors != 0) return 2;
    return j.builds ? build_lowered() : run_lowered();
  }
  const analyzer::checker& c = *program;
  std::string line;
  analyzer::append_decimal(line, errors);
  line += " notes, ";
  analyzer::append_decimal(line, heard.warnings.load());
  line += " warnings, ";
  analyzer::append_decimal(line, c.outcome.skipped);
  line += " unchecked, ";
  analyzer::append_decimal(line, c.decls.count());
  line += " declarations, ";
  analyzer::append_decimal(line, c.types.count());
  line += " types";
  print_line(destination::output, line);
  if (errors != 0) return 2;
  if (!j.lowers) return 0;
  return lower();
}

compiler::lowering road::options() const {
  compiler::lowering o;
  o.keep_locals = j.level == 0;
  // A debug switch: the storage plan's words become frame cells, so that a
  // program can be run both ways and the results compared.
  std::optional<std::string> cells = ::platform::environment("QUOREL_LOCALS_IN_CELLS");
  o.locals_in_cells = cells && !cells->empty() && *cells != "0";
  o.describe = j.builds && j.debug;
  o.verify = j.lowers || j.verify;
  o.everything = j.all;
  o.checks = j.checks;
  o.overflow_files = j.overflows ? static_cast<uint32_t>(given_count) : 0;
  o.level = j.checks && j.level > 1 ? 1 : j.level;
  // Only the inliner gains from the runtime's calls in place of the
  // instructions.
  o.runtime_calls = j.builds && o.level >= 2;
  // Every body of an unoptimized build waits, whole, until its machine code
  // is made: held packed, the program's code takes a fifth of the room.
  o.pack = j.builds && o.level == 0;
  o.inline_limit = j.inline_limit;
  o.threads = j.threads;
  return o;
}

// Checking that lowering asks for (a function or an instance nothing
// checked reached) may make notes; they are printed as they come, before the
// problem that says so.
void road::compile(compiler::lowerer& lw) {
  program->sink.heard = [this](analyzer::note& n) { report_note(n, sources, heard.to); };
  lw.compile();
  program->sink.heard = nullptr;
}

int64_t road::lower() {
  compiler::lowerer& lw = lowered.emplace(*program, options());
  lw.evaluated = std::move(evaluated);
  compile(lw);
  lw.drop_unreached_functions();
  if (j.reports) {
    auto source_of = [this](uint32_t file) { return file < sources.size() ? &sources[file] : nullptr; };
    print_text(destination::output, checks_report(lw, source_of));
    return 0;
  }
  uint64_t functions = 0, instructions = 0;
  for (const compiler::function& f : lw.program.functions) {
    if (!f.lowered) continue;
    ++functions;
    instructions += f.body.insts.size() - 1;
  }
  if (j.prints || j.codes) print_text(destination::output, lowered_listing(lw, j.only, j.prints, j.codes));
  for (const std::string& problem : lw.problems) print_line(destination::output, problem);
  std::string line;
  analyzer::append_decimal(line, functions);
  line += " functions, ";
  analyzer::append_decimal(line, instructions);
  line += " instructions, ";
  analyzer::append_decimal(line, lw.program.layouts.size());
  line += " layouts, ";
  analyzer::append_decimal(line, lw.problems.size());
  line += " problems";
  print_line(destination::output, line);
  return 0;
}

// Code with a problem was lowered with stand-ins for what it could not
// lower, so it is never run nor built: the problems are told instead.
bool road::lowered_cleanly(compiler::lowerer& lw) {
  lw.evaluated = std::move(evaluated);
  compile(lw);
  if (lw.problems.empty()) return true;
  std::string text;
  for (const std::string& problem : lw.problems) {
    text += problem;
    text += "\n";
  }
  tell(text);
  return false;
}

int64_t road::run_lowered() {
  compiler::lowerer& lw = lowered.emplace(*program, options());
  if (!lowered_cleanly(lw)) return 2;
  lw.drop_unreached_functions();
  return run_program(lw, j.given, j.checks, j.interpret);
}

// The native build drops the unreached functions itself, once it has added
// the runtime functions every executable calls.
int64_t road::build_lowered() {
  compiler::lowerer& lw = lowered.emplace(*program, options());
  if (!lowered_cleanly(lw)) return 2;
  native::build_options o;
  o.output = output;
  o.verify = j.verify;
  o.debug = j.debug;
  o.windows = j.system == "windows";
  o.threads = j.threads;
  if (o.windows) {
    o.title = j.title;
    o.semv = j.semv;
    o.windowed = j.windowed;
    // The icons are read for the program too, when any was.
    if (!icons.empty())
      for (std::string_view path : j.icons) o.read.emplace_back(path);
    o.icons = std::move(icons);
  }
  for (const std::string& f : files)
    if (!analyzer::is_builtin(f)) o.read.push_back(f);
  native::built b = native::build_executable(lw, o);
  if (!b.problems.empty()) {
    std::string text;
    for (const std::string& problem : b.problems) {
      text += "quorel: ";
      text += problem;
      text += "\n";
    }
    tell(text);
    return 2;
  }
  return 0;
}

}  // namespace

std::string output_path(std::string_view output, bool builds, std::string_view system) {
  std::string path(output);
  if (builds && system == "windows" && !toolchain::has_extension(path)) path += ".exe";
  return path;
}

int64_t work_from(const job& j, std::string_view exe) {
  road r(j, exe);
  return r.run();
}

int64_t work(const job& j) {
  // The process ends once its one piece of work is done, so the road is
  // left standing: the system takes its memory back at once, where freeing
  // every table of a large program would take a while. It stays reachable
  // from here, so leak checkers do not count it.
  ::platform::map_large_blocks();
  // A heap per thread only where the threads have enough to do to gain from
  // it: each heap takes a large page at least. With one given file the
  // reading threads read only the small library files, but a build keeps
  // every thread busy in placement, and an optimized one in the optimizer
  // too, where one shared heap had them all waiting on its lock. The allocator fixes
  // the number of heaps when the first thread starts, so it is settled here.
  const size_t given = j.files.size();
  const size_t heaps = j.builds ? j.threads : std::min<size_t>(j.threads, std::max<size_t>(given, 1));
  ::platform::heaps_per_thread(static_cast<uint32_t>(heaps));
  static road* kept = nullptr;
  static const std::string exe = ::platform::executable_path();
  kept = new road(j, exe);
  int64_t code = kept->run();
  kept->heard.finish();
  return code;
}

}  // namespace entry
