#pragma once
// The child processes of the language server: the long-lived base process,
// which keeps the workspace program from job to job, and the one-job worker.

#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/checker/checker.h"
#include "server/gather.h"
#include "server/program.h"
#include "server/server.h"

namespace lsp {

// The main of a child: `lsp --base` or `lsp --worker`. Gives the exit code:
// 0 done, 1 the state or the job could not be read, 2 a server of another
// build started it.
int serve_process(bool base);

// The base: gathers, parses and checks the workspace once, then answers
// jobs from the answers descriptor until its input ends or its program
// cannot serve a job.
int base_main(server& s, int answers);
// One job of the base: 0 with the answer in `text`, or 2 when its program
// does not match the job's workspace (the base then ends).
uint64_t base_answer(server& s, program& p, analyzer::checker& c, const job& j, std::string& text);
// Brings the program and its checker up to the workspace gathered for a
// job, re-parsing the changed files in place; false when that cannot be
// done in place (the files, an import's files, a file's `main` or the entry
// changed), and the program is then no longer to be used.
bool sync(program& p, analyzer::checker& c, const std::vector<gathered>& list, const job& j, const gathering& g);

// The workspace of one job; a completion after a lone "." gets a
// placeholder name there, so that it parses as a member access.
std::vector<gathered> gather_for(const server& s, const job& j);

// The worker: one job from scratch, its raw answer written to `answers`.
void work_alone(server& s, const job& j, int answers);

// The name put after a lone "." of a completion.
inline constexpr std::string_view placeholder = "quorel__completion";

}  // namespace lsp
