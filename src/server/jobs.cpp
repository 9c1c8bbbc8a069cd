// Jobs for the child processes and the position requests built on them.

#include "server/paths.h"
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
  if (!children || !children(*this, j, answer)) return false;
  answered(j, answer);
  return true;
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
  // No base process is started yet: every job goes to `children`.
  return base.process > 0;
}

void server::stop_base() { base = base_link{}; }

void server::check() {}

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
    size_t zero = answer.find('\0');
    if (zero != std::string::npos) {
      length = zero;
      if (ok) {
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
