#pragma once
// The state of the language server process and the handling of one message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/json.h"

namespace lsp {

struct server_options {
  bool native = false;
  std::string system;
  std::vector<std::string> libraries;
};

// One open editor document.
struct document {
  std::string uri;   // as the client sent it
  std::string path;  // canonical, empty when the URI names no local file
  std::string text;
};

// The JSON-RPC error codes the server answers with.
enum class rpc_error : int64_t {
  not_initialized = -32002,  // a request before "initialize"
  invalid_request = -32600,  // a request after "shutdown"
  unknown_method = -32601,   // a request the server does not answer
  request_failed = -32803,   // a request refused with a sentence, as a rename
};

enum class task : uint8_t { check, hover, complete, call, tokens, name, refer };

// One piece of work for a child process.
struct job {
  lsp::task task = task::check;
  bool strict = false;
  std::string path;
  uint32_t line = 0;
  uint32_t character = 0;
  std::string touched;
  std::string entry;
};

struct base_link {
  int64_t process = 0;
  int32_t jobs = 0;
  int32_t answers = 0;
};

struct server;
// Runs a job in a child process and gives its whole output (the entry path,
// a zero byte and the answer); false when no child answered.
using child_runner = bool (*)(server& s, job& j, std::string& output);

struct server {
  server_options options;
  std::vector<std::string> libraries;
  std::string core;
  std::string platform;
  std::string runtime;
  std::vector<std::string> roots;
  std::vector<document> documents;
  std::vector<std::string> published;
  std::vector<std::string> documented;
  // The stamp of the completion list `documented` belongs to: an item of
  // another list asks for documentation the server no longer keeps.
  std::string documented_stamp;
  bool initialized = false;
  bool shutdown = false;
  bool dirty = false;
  std::string touched;
  std::string entry;
  base_link base;
  // Where messages to the client go.
  int output = 1;
  // The executable the child processes are started from: the server's own.
  std::string child_program;
  // How long a child may take over one job, in milliseconds.
  int64_t deadline_ms = 30000;
  // When set, jobs go to it in place of child processes (tests of the
  // requests use it).
  child_runner children = nullptr;

  // Handles one message; false only for "exit". `written_id` is the text of
  // its id as the client wrote it, which answers echo; without it the id is
  // written again from its value.
  bool handle(const json_value& message, std::string_view written_id = {});

  // Messages out.
  void send_written(message& m);
  // Begins the answer to request `id` in `m`: writes the id and the key
  // `part` ("result" or "error"), whose value the caller writes.
  json_writer& reply(message& m, std::string_view id, std::string_view part = "result");
  void respond(std::string_view id, std::string_view result);
  void respond_error(std::string_view id, rpc_error code, std::string_view text);
  void tell(std::string_view method, unsigned type, std::string_view text);
  void log(unsigned type, std::string_view text) { tell("window/logMessage", type, text); }

  // Documents and folders.
  size_t document_of(std::string_view uri) const;
  void open(const json_value* params);
  void change(const json_value* params);
  void close(const json_value* params);
  void folders(const json_value* params);
  void add_root(std::string_view uri);
  void remove_root(size_t index);
  void touch(std::string_view path);
  std::string_view shown_path(std::string_view path) const;

  // Requests.
  void initialize(std::string_view id, const json_value* params);
  void reads_std();
  void resolve(std::string_view id, const json_value* params);
  void define(std::string_view id, const json_value* params);
  void references(std::string_view id, const json_value* params);
  void prepare_rename(std::string_view id, const json_value* params);
  void rename(std::string_view id, const json_value* params);
  void colour(std::string_view id, const json_value* params);
  void query(std::string_view id, const json_value* params, lsp::task t);

  // Names and renaming.
  bool ask_name(const json_value* params, lsp::task t, std::string& answer);
  bool ask_renamable(std::string_view id, const json_value* params, lsp::task t, json_document& answer);
  bool editable(std::string_view path) const;
  void refuse_rename(std::string_view id, std::string_view why);
  void warn_unresolved(const json_value& answer, std::string_view old_name, std::string_view new_name);

  // Jobs: the base process first, a one-job worker when it cannot answer.
  bool run_job(job& j, std::string& answer);
  bool ask(const job& j, std::string& answer);
  uint64_t ask_once(const job& j, std::string& answer);
  bool fork_job(const job& j, std::string& answer);
  void answered(const job& j, std::string& answer);
  void log_failure(lsp::task t, std::string_view suffix);
  bool start_base();
  void stop_base();
  // The state a child starts from, with the given documents, written
  // before the deadline (0: none).
  bool put_state(int fd, const std::vector<document>& with, int64_t deadline = 0) const;
  // Reads the state after the stamp (in a child).
  bool get_state(int fd);

  // The check of the workspace that the loop runs after quiet input, and
  // the publishing of its diagnostics.
  void check();
  void publish(std::string_view uri, std::string_view diagnostics);
};

server make_server(const server_options& options);

// Reads {"line":L,"character":C}, each cut to its low 32 bits.
std::optional<std::pair<uint32_t, uint32_t>> position_in(const json_value* value);
// The byte offset of a JSON position in a text.
bool position_at(std::string_view text, const json_value* value, uint32_t& offset);
// Fills a job from the parameters of a position request.
bool job_at(const json_value* params, lsp::task t, job& j);
// Whether a new name may be given in a rename.
bool is_name(std::string_view name);
// Writes the "range" of a location, or null.
void write_range_of(const json_value* location, json_writer& w);

// The stamp a completion list's items carry in their "data" beside their
// index: made from the list's documentation texts, each ended by a zero byte.
std::string documentation_stamp(std::string_view documentation);

// What each task is called in the messages about it.
std::string_view doing(lsp::task t);

}  // namespace lsp
