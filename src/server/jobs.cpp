// Jobs for the child processes and the position requests built on them.

#include <algorithm>

#include "platform/platform.h"
#include "server/paths.h"
#include "server/pipes.h"
#include "server/protocol.h"
#include "server/server.h"

namespace lsp {

std::string_view doing(lsp::task t) {
  switch (t) {
    case task::check: return "Checking the workspace";
    case task::hover: return "Describing the name hovered";
    case task::complete: return "Completing the name";
    case task::call: return "Describing what is called";
    case task::tokens: return "Colouring the file";
    case task::name: return "Finding what the name refers to";
    case task::refer: return "Finding where the name is written";
  }
  return {};
}

bool server::run_job(job& j, std::string& answer) {
  touch(j.path);
  j.touched = touched;
  j.entry = entry;
  if (children) {
    if (!children(*this, j, answer)) return false;
  } else if (!ask(j, answer)) {
    answer.clear();
    if (!fork_job(j, answer)) return false;
  }
  answered(j, answer);
  return true;
}

bool server::ask(const job& j, std::string& answer) {
  if (j.strict) return false;
  if (std::optional<std::string> base_road = platform::environment("QUOREL_LSP_BASE"); base_road && *base_road == "0")
    return false;
  uint64_t status = ask_once(j, answer);
  if (status == 2) {
    // A stale base is replaced once; the new one reads the current state.
    stop_base();
    answer.clear();
    status = ask_once(j, answer);
  }
  return status == 0;
}

uint64_t server::ask_once(const job& j, std::string& answer) {
  if (!start_base()) return 1;
  // A base that stops reading cannot hold the server either.
  bool written = put_job(base.jobs, j, documents, now_ms() + deadline_ms);
  int64_t deadline = now_ms() + deadline_ms;
  uint64_t status = 0;
  std::string text;
  if (!written || !get_size(base.answers, status, deadline) || !get_text(base.answers, text, deadline)) {
    stop_base();
    if (written) log_failure(j.task, " took longer than 30 seconds, or stopped unexpectedly, and was stopped.");
    return 1;
  }
  if (status == 0) {
    // A long answer is taken over rather than copied.
    if (answer.empty())
      answer = std::move(text);
    else
      answer += text;
  }
  return status;
}

bool server::fork_job(const job& j, std::string& answer) {
  std::optional<pipes> p = make_pipes();
  if (!p) {
    log_failure(j.task, " failed: no pipe could be made.");
    return false;
  }
  int64_t process = start_process(child_program, "--worker", p->jobs_read, p->answers_write);
  p->close_process_ends();
  if (process == 0) {
    p->close_server_ends();
    log_failure(j.task, " failed: no process could be started.");
    return false;
  }
  // A failed write is told by the worker's exit code.
  static const std::vector<document> no_documents;
  int64_t written_by = now_ms() + deadline_ms;
  if (put_state(p->jobs_write, no_documents, written_by)) put_job(p->jobs_write, j, documents, written_by);
  platform::close_descriptor(p->jobs_write);
  p->jobs_write = -1;
  int64_t deadline = now_ms() + deadline_ms;
  bool complete = get_until(p->answers_read, answer, deadline);
  p->close_server_ends();
  uint32_t code = 1;
  bool ended = end_process(process, complete ? deadline : 0, code);
  if (!ended) {
    log_failure(j.task, " took longer than 30 seconds and was stopped.");
    return false;
  }
  if (code != 0) {
    // A worker ended by a signal counts 128 + the signal.
    std::string suffix = " stopped unexpectedly with exit code ";
    suffix += std::to_string(code);
    suffix += '.';
    log_failure(j.task, suffix);
    return false;
  }
  return true;
}

void server::log_failure(lsp::task t, std::string_view suffix) {
  std::string text(doing(t));
  text += suffix;
  log(1, text);
}

void server::answered(const job& j, std::string& answer) {
  size_t zero = answer.find('\0');
  if (zero == std::string::npos) return;
  std::string new_entry = answer.substr(0, zero);
  if (new_entry != entry) {
    bool announced = !entry.empty() && !new_entry.empty();
    entry = new_entry;
    if (j.task != task::check) dirty = true;
    if (announced) {
      std::string text = "Checking the program begun by ";
      text += shown_path(entry);
      text += ". The other files declaring `main` are left out until one of them is opened, edited, or asked about.";
      log(3, text);
    }
  }
  answer.erase(0, zero + 1);
}

bool server::start_base() {
  if (base.process > 0) return true;
  std::optional<pipes> p = make_pipes();
  if (!p) return false;
  int64_t process = start_process(child_program, "--base", p->jobs_read, p->answers_write);
  p->close_process_ends();
  if (process == 0) {
    p->close_server_ends();
    return false;
  }
  base = base_link{process, p->jobs_write, p->answers_read};
  if (!put_state(base.jobs, documents, now_ms() + deadline_ms)) {
    stop_base();
    return false;
  }
  return true;
}

void server::stop_base() {
  if (base.process <= 0) return;
  platform::close_descriptor(base.jobs);
  platform::close_descriptor(base.answers);
  uint32_t code = 0;
  end_process(base.process, 0, code);
  base = base_link{};
}

void server::check() {
  job j;
  j.task = task::check;
  std::string answer;
  if (!run_job(j, answer)) {
    j.strict = true;
    answer.clear();
    if (!fork_job(j, answer)) return;
    answered(j, answer);
  }
  std::vector<std::pair<std::string_view, std::string_view>> lines;
  size_t at = 0;
  while (at < answer.size()) {
    size_t end = answer.find('\n', at);
    if (end == std::string::npos) end = answer.size();
    std::string_view line = std::string_view(answer).substr(at, end - at);
    if (size_t blank = line.find(' '); blank != std::string_view::npos)
      lines.emplace_back(line.substr(0, blank), line.substr(blank + 1));
    at = end + 1;
  }
  std::vector<std::string> old = std::move(published);
  published.clear();
  for (const auto& line : lines) published.emplace_back(line.first);
  for (const std::string& uri : old)
    if (std::find(published.begin(), published.end(), uri) == published.end()) publish(uri, "[]");
  for (const auto& line : lines) publish(line.first, line.second);
  // A warm base for the next request.
  start_base();
}

void server::publish(std::string_view uri, std::string_view diagnostics) {
  message m;
  json_writer& w = m.writer();
  w.key("method");
  w.text("textDocument/publishDiagnostics");
  w.key("params");
  w.StartObject();
  w.key("uri");
  w.text(uri);
  w.key("diagnostics");
  w.raw(diagnostics);
  w.EndObject();
  send_written(m);
}

bool job_at(const json_value* params, lsp::task t, job& j) {
  const json_value* item = member_of(params, "textDocument");
  const json_value* where = member_of(params, "position");
  if (!item || !where) return false;
  auto position = position_in(where);
  if (!position) return false;
  std::optional<std::string> path = uri_path(text_of(item, "uri"));
  if (!path) return false;
  j.task = t;
  j.path = std::move(*path);
  j.line = position->first;
  j.character = position->second;
  return true;
}

void server::query(std::string_view id, const json_value* params, lsp::task t) {
  std::string_view empty = t == task::complete ? std::string_view("{\"isIncomplete\":false,\"items\":[]}")
                                               : std::string_view("null");
  job j;
  if (!job_at(params, t, j)) {
    respond(id, empty);
    return;
  }
  const json_value* trigger = member_of(member_of(params, "context"), "triggerCharacter");
  if (trigger && trigger->IsString() && std::string_view(trigger->GetString(), trigger->GetStringLength()) == ":") {
    size_t index = document_of(text_of(member_of(params, "textDocument"), "uri"));
    if (index < documents.size()) {
      const std::string& text = documents[index].text;
      uint32_t offset = locate(text, j.line, j.character);
      // A single ":" completes nothing; "::" does.
      if (offset < 2 || text[offset - 2] != ':') {
        respond(id, empty);
        return;
      }
    }
  }
  std::string answer;
  bool ok = run_job(j, answer);
  size_t length = answer.size();
  if (t == task::complete) {
    documented.clear();
    documented_stamp.clear();
    size_t zero = answer.find('\0');
    if (zero != std::string::npos) {
      length = zero;
      if (ok) {
        documented_stamp = documentation_stamp(std::string_view(answer).substr(zero + 1));
        size_t from = zero + 1;
        while (from <= answer.size()) {
          size_t next = answer.find('\0', from);
          if (next == std::string::npos) {
            // The last piece is kept unless the answer ends with a zero byte.
            if (from < answer.size()) documented.push_back(answer.substr(from));
            break;
          }
          documented.push_back(answer.substr(from, next - from));
          from = next + 1;
        }
      }
    }
  }
  if (ok && length != 0)
    respond(id, std::string_view(answer).substr(0, length));
  else
    respond(id, empty);
}

}  // namespace lsp
