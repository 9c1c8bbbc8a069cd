#pragma once
// The binary protocol on the pipes between the server and its children:
// the state that starts a child, the jobs, and the open documents that go
// with both. Integers are 8 bytes little-endian; texts are a length and
// their bytes.

#include <cstdint>
#include <vector>

#include "server/server.h"

namespace lsp {

// The first value every child reads; a child of another build refuses it.
inline constexpr uint64_t protocol_stamp = 3;

// The writes end at the deadline (0: none).
bool put_documents(int fd, const std::vector<document>& documents, int64_t deadline = 0);
bool put_job(int fd, const job& j, const std::vector<document>& documents, int64_t deadline = 0);

// Appends the documents of one block; false on any failed read.
bool get_documents(int fd, std::vector<document>& documents);
// Reads one job and replaces `documents` with its documents.
bool get_job(int fd, job& j, std::vector<document>& documents);

}  // namespace lsp
