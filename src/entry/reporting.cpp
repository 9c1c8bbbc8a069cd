/*
 * Formats notes into lines and prints them grouped by file while several threads make them. A note
 * enters through `noted`, is counted, and either prints on the calling thread or goes through the
 * channel to `report_notes`, which holds it until its file's turn. The reporter may start late:
 * `start_reporter` can leave it deferred, the first note then starts it, and `finish` drains the
 * queue itself if none came. `sources` must be set before notes arrive and must not grow once the
 * reporter runs.
 */
#include "entry/reporting.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "analyzer/builtin.h"
#include "analyzer/decimal.h"
#include "analyzer/lines.h"

namespace entry {

namespace {

std::mutex& console_lock() {
  static std::mutex lock;
  return lock;
}

// What a started thread runs: the task, handed over with the thread.
void run_task(void* arg) {
  // Takes ownership first, so the task is freed once it has run.
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
  (*task)();
}

}  // namespace

void print_line(destination to, std::string_view line) {
  // Line and newline share one buffer, so a single `write_all` call carries both.
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  if (to == destination::output) {
    std::lock_guard<std::mutex> hold(console_lock());
    ::platform::write_all(1, text);
  } else {
    ::platform::write_all(2, text);
  }
}

void print_text(destination to, std::string_view text) {
  if (to == destination::output) {
    std::lock_guard<std::mutex> hold(console_lock());
    ::platform::write_all(1, text);
  } else {
    ::platform::write_all(2, text);
  }
}

void tell(std::string_view text) { ::platform::write_all(2, text); }

int not_built(std::string_view what) {
  std::string text = "quorel: ";
  text += what;
  text += " is not built yet\n";
  tell(text);
  return 1;
}

std::string note_line(const analyzer::note& n, std::span<const analyzer::source> sources) {
  std::string line;
  analyzer::place at{};
  const analyzer::source* src = nullptr;
  if (n.file < sources.size()) {
    src = &sources[n.file];
    line = analyzer::printable_path(src->path);
    if (src->line_starts().length() != 0) {
      at = analyzer::lines::place_of(src->line_starts(), n.offset);
    } else {
      at = {1, n.offset + 1};
    }
  } else {
    line = "<unknown file>";
  }
  line += ':';
  analyzer::append_decimal(line, at.line);
  line += ':';
  analyzer::append_decimal(line, at.column);
  line += n.warning ? ": warning: " : ": ";
  line += analyzer::ec::label(n.code);
  line += ": ";
  if (src) {
    line += analyzer::note_text(n, *src);
  } else {
    // `note_text` needs a source, so an empty one stands in.
    analyzer::source none;
    line += analyzer::note_text(n, none);
  }
  return line;
}

void report_note(const analyzer::note& n, std::span<const analyzer::source> sources, destination to) {
  print_line(to, note_line(n, sources));
}

void report_notes(channel& heard, std::span<const analyzer::source> sources, destination to) {
  const uint64_t count = sources.size();
  std::vector<bool> done(count, false);
  std::vector<analyzer::note> held;
  // The first file not yet known to be read; every file before it has been.
  uint64_t next = 0;
  for (bool going = true; going;) {
    std::optional<news> x = heard.receive();
    if (!x) break;
    switch (x->what) {
      // With `next` at 2, notes of files 0 to 2 print as they arrive, while one of file 3 is held.
      case news::kind::noted:
        // A note of a file that no source stands for waits for nothing.
        if (x->made.file <= next || x->made.file >= count) {
          report_note(x->made, sources, to);
        } else {
          held.push_back(std::move(x->made));
        }
        break;
      case news::kind::read:
        if (x->file < count) done[x->file] = true;
        // Files may be read out of order. If file 1 is done first, nothing moves; once file 0 is
        // done, `next` passes both, printing what is held for file 1 and then for file 2.
        while (next < count && done[next]) {
          ++next;
          // One pass prints the notes whose turn has come and shifts the others down, so those
          // keep their order of arrival.
          auto kept = held.begin();
          for (auto at = held.begin(); at != held.end(); ++at) {
            if (at->file == next) {
              report_note(*at, sources, to);
            } else {
              if (kept != at) *kept = std::move(*at);
              ++kept;
            }
          }
          held.erase(kept, held.end());
        }
        break;
      case news::kind::ended:
        going = false;
        break;
    }
  }
  // Files that were never reported read: their notes still print, in file order.
  std::stable_sort(held.begin(), held.end(),
                   [](const analyzer::note& a, const analyzer::note& b) { return a.file < b.file; });
  for (const auto& n : held) report_note(n, sources, to);
  // Closing hands back what was still queued; only its notes matter now.
  for (news& x : heard.close()) {
    if (x.what == news::kind::noted) report_note(x.made, sources, to);
  }
}

bool start(std::function<void()> task, std::vector<::platform::thread>& handles, thread_starter how) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  std::optional<::platform::thread> t =
      how ? how(run_task, owned.get(), 0) : ::platform::start_thread(run_task, owned.get());
  // On failure `owned` still holds the task and frees it here.
  if (!t) return false;
  owned.release();  // the thread owns it now
  handles.push_back(*t);
  return true;
}

void join_all(std::vector<::platform::thread>& handles) {
  for (::platform::thread t : handles) ::platform::join_thread(t);
  // With the handles gone, a second call joins nothing, so `finish` can be called again.
  handles.clear();
}

void reporting::noted(analyzer::note& n) {
  (n.warning ? warnings : errors).fetch_add(1, std::memory_order_relaxed);
  // The plain load spares later notes the exchange, and the exchange lets only one of several
  // threads start the reporter.
  if (deferred.load(std::memory_order_acquire) && deferred.exchange(false, std::memory_order_acq_rel))
    start_now(deferred_how);
  // Tested after the deferred start, because a start that fails switches to this mode.
  if (one_thread.load(std::memory_order_acquire)) {
    report_note(n, *sources, to);
    return;
  }
  news x = news::noted(std::move(n));
  // Relies on a refused send leaving the note in `x`.
  if (!heard.send(x)) report_note(x.made, *sources, to);
}

void reporting::read(uint32_t file) {
  if (!one_thread.load(std::memory_order_acquire)) heard.send(news::read(file));
}

void reporting::start_reporter(thread_starter how) {
  if (one_thread.load()) return;
  // Until a note is made there is nothing to print: a program that makes
  // none never pays for the thread.
  if (errors.load() + warnings.load() == 0) {
    // Stored before the release below, so the thread that sees `deferred` set also sees this
    // value.
    deferred_how = how;
    deferred.store(true, std::memory_order_release);
    return;
  }
  start_now(how);
}

void reporting::start_now(thread_starter how) {
  std::span<const analyzer::source> all(*sources);
  if (start([this, all] { report_notes(heard, all, to); }, handles, how)) return;
  // No thread took the queue, so `ended` goes in first to make the loop on this thread stop.
  heard.send(news::ended());
  report_notes(heard, all, to);
  one_thread.store(true, std::memory_order_release);
}

void reporting::finish() {
  heard.send(news::ended());
  // Never started: what is queued (files read, nothing noted) goes here.
  if (deferred.exchange(false, std::memory_order_acq_rel)) report_notes(heard, *sources, to);
  join_all(handles);
}

::platform::write_error write_deps(std::string_view path, const analyzer::file_list& files,
                                  std::span<const std::string_view> extra) {
  std::string text;
  // The list is never written over a file it names.
  std::vector<::platform::file_identity> kept;
  for (const std::string& f : files) {
    if (analyzer::is_builtin(f)) continue;
    text += analyzer::printable_path(f);
    text += '\n';
    // A path without an identity is still listed, but adds nothing to `kept`.
    if (std::optional<::platform::file_identity> id = ::platform::identity_of(f)) kept.push_back(*id);
  }
  for (std::string_view e : extra) {
    text += analyzer::printable_path(e);
    text += '\n';
    if (std::optional<::platform::file_identity> id = ::platform::identity_of(std::string(e))) kept.push_back(*id);
  }
  return ::platform::replace_file(std::string(path), text, {}, kept);
}

}  // namespace entry
