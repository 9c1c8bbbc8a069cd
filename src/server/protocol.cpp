#include "server/protocol.h"

#include "server/pipes.h"

namespace lsp {

bool put_documents(int fd, const std::vector<document>& documents, int64_t deadline) {
  if (!put_size(fd, documents.size(), deadline)) return false;
  for (const document& d : documents)
    if (!put_text(fd, d.uri, deadline) || !put_text(fd, d.path, deadline) || !put_text(fd, d.text, deadline))
      return false;
  return true;
}

bool server::put_state(int fd, const std::vector<document>& with, int64_t deadline) const {
  if (!put_size(fd, protocol_stamp, deadline) || !put_size(fd, options.native ? 1 : 0, deadline) ||
      !put_text(fd, options.system, deadline) || !put_text(fd, touched, deadline) || !put_text(fd, entry, deadline) ||
      !put_size(fd, libraries.size(), deadline))
    return false;
  for (const std::string& library : libraries)
    if (!put_text(fd, library, deadline)) return false;
  if (!put_size(fd, roots.size(), deadline)) return false;
  for (const std::string& root : roots)
    if (!put_text(fd, root, deadline)) return false;
  return put_documents(fd, with, deadline);
}

bool put_job(int fd, const job& j, const std::vector<document>& documents, int64_t deadline) {
  return put_size(fd, static_cast<uint64_t>(j.task), deadline) && put_size(fd, j.strict ? 1 : 0, deadline) &&
         put_size(fd, j.line, deadline) && put_size(fd, j.character, deadline) && put_text(fd, j.path, deadline) &&
         put_text(fd, j.touched, deadline) && put_text(fd, j.entry, deadline) &&
         put_documents(fd, documents, deadline);
}

bool get_documents(int fd, std::vector<document>& documents) {
  uint64_t count = 0;
  if (!get_size(fd, count, 0)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    document d;
    if (!get_text(fd, d.uri, 0) || !get_text(fd, d.path, 0) || !get_text(fd, d.text, 0)) return false;
    documents.push_back(std::move(d));
  }
  return true;
}

bool get_job(int fd, job& j, std::vector<document>& documents) {
  uint64_t t = 0, strict = 0, line = 0, character = 0;
  if (!get_size(fd, t, 0) || !get_size(fd, strict, 0) || !get_size(fd, line, 0) || !get_size(fd, character, 0) ||
      !get_text(fd, j.path, 0) || !get_text(fd, j.touched, 0) || !get_text(fd, j.entry, 0))
    return false;
  documents.clear();
  // The whole job is read before its task is judged, so a sender never
  // writes into a pipe its reader has already left.
  if (!get_documents(fd, documents) || t > static_cast<uint64_t>(task::refer)) return false;
  j.task = static_cast<lsp::task>(t);
  j.strict = strict != 0;
  j.line = static_cast<uint32_t>(line);
  j.character = static_cast<uint32_t>(character);
  return true;
}

bool server::get_state(int fd) {
  uint64_t native = 0, count = 0;
  if (!get_size(fd, native, 0) || !get_text(fd, options.system, 0) || !get_text(fd, touched, 0) ||
      !get_text(fd, entry, 0) || !get_size(fd, count, 0))
    return false;
  options.native = native != 0;
  for (uint64_t i = 0; i < count; ++i) {
    std::string library;
    if (!get_text(fd, library, 0)) return false;
    libraries.push_back(std::move(library));
  }
  if (!get_size(fd, count, 0)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string root;
    if (!get_text(fd, root, 0)) return false;
    roots.push_back(std::move(root));
  }
  return get_documents(fd, documents);
}

}  // namespace lsp
