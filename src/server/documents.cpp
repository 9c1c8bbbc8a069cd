// Open documents and workspace folders, kept in step with the editor.

#include "server/paths.h"
#include "server/server.h"

namespace lsp {

size_t server::document_of(std::string_view uri) const {
  for (size_t i = 0; i < documents.size(); ++i)
    if (documents[i].uri == uri) return i;
  return documents.size();
}

void server::touch(std::string_view path) {
  if (!path.empty()) touched = std::string(path);
}

void server::open(const json_value* params) {
  const json_value* item = member_of(params, "textDocument");
  const json_value* uri = member_of(item, "uri");
  const json_value* text = member_of(item, "text");
  if (!uri || !text || !uri->IsString() || !text->IsString()) return;
  std::string_view uri_text(uri->GetString(), uri->GetStringLength());
  size_t index = document_of(uri_text);
  if (index == documents.size()) {
    document d;
    d.uri = std::string(uri_text);
    d.path = uri_path(uri_text).value_or(std::string());
    documents.push_back(std::move(d));
  }
  documents[index].text.assign(text->GetString(), text->GetStringLength());
  touch(documents[index].path);
  dirty = true;
}

std::optional<std::pair<uint32_t, uint32_t>> position_in(const json_value* value) {
  const json_value* line = member_of(value, "line");
  const json_value* character = member_of(value, "character");
  if (!line || !character || !line->IsUint64() || !character->IsUint64()) return std::nullopt;
  return std::pair{static_cast<uint32_t>(line->GetUint64()), static_cast<uint32_t>(character->GetUint64())};
}

bool position_at(std::string_view text, const json_value* value, uint32_t& offset) {
  auto position = position_in(value);
  if (!position) return false;
  offset = locate(text, position->first, position->second);
  return true;
}

void server::change(const json_value* params) {
  const json_value* uri = member_of(member_of(params, "textDocument"), "uri");
  const json_value* changes = member_of(params, "contentChanges");
  if (!uri || !uri->IsString() || !changes) return;
  size_t index = document_of(std::string_view(uri->GetString(), uri->GetStringLength()));
  if (index == documents.size()) return;
  std::string& text = documents[index].text;
  if (changes->IsArray()) {
    for (const json_value& element : changes->GetArray()) {
      const json_value* replacement = member_of(&element, "text");
      if (!replacement || !replacement->IsString()) continue;
      std::string_view with(replacement->GetString(), replacement->GetStringLength());
      const json_value* range = member_of(&element, "range");
      if (!range) {
        text = std::string(with);
        continue;
      }
      uint32_t start = 0, end = 0;
      if (!position_at(text, member_of(range, "start"), start) || !position_at(text, member_of(range, "end"), end))
        continue;
      // A sequence cut by the end of the text is passed whole when counted.
      if (start > text.size()) start = static_cast<uint32_t>(text.size());
      if (end > text.size()) end = static_cast<uint32_t>(text.size());
      if (end < start) end = start;
      text = text.substr(0, start) + std::string(with) + text.substr(end);
    }
  }
  touch(documents[index].path);
  dirty = true;
}

void server::close(const json_value* params) {
  const json_value* item = member_of(params, "textDocument");
  if (!item) return;
  size_t index = document_of(text_of(item, "uri"));
  if (index == documents.size()) return;
  documents.erase(documents.begin() + static_cast<long>(index));
  dirty = true;
}

void server::add_root(std::string_view uri) {
  std::optional<std::string> path = uri_path(uri);
  if (!path) return;
  for (const std::string& root : roots)
    if (root == *path) return;
  roots.push_back(std::move(*path));
}

void server::remove_root(size_t index) {
  if (index < roots.size()) roots.erase(roots.begin() + static_cast<long>(index));
}

void server::folders(const json_value* params) {
  const json_value* event = member_of(params, "event");
  if (!event) return;
  const json_value* removed = member_of(event, "removed");
  if (removed && removed->IsArray()) {
    for (const json_value& element : removed->GetArray()) {
      std::optional<std::string> path = uri_path(text_of(&element, "uri"));
      if (!path) continue;
      for (size_t i = 0; i < roots.size(); ++i) {
        if (roots[i] == *path) {
          remove_root(i);
          break;
        }
      }
    }
  }
  const json_value* added = member_of(event, "added");
  if (added && added->IsArray())
    for (const json_value& element : added->GetArray()) add_root(text_of(&element, "uri"));
  // The next job starts a base process that gathers the new folders.
  stop_base();
  dirty = true;
}

std::string_view server::shown_path(std::string_view path) const {
  for (const std::string& root : roots) {
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/')
      path.remove_prefix(root.size() + 1);
  }
  return path;
}

}  // namespace lsp
