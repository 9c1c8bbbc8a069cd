// The server's state and the dispatch of the client's messages.

#include "server/server.h"

#include "server/markdown.h"
#include "server/paths.h"
#include "server/system/toolchain.h"

namespace lsp {
namespace {

// What the server can do, inserted raw after "result".
constexpr std::string_view capabilities =
    "{\"capabilities\":{\n"
    "\"positionEncoding\":\"utf-16\",\n"
    "\"textDocumentSync\":{\"openClose\":true,\"change\":2,\"save\":{\"includeText\":false}},\n"
    "\"hoverProvider\":true,\n"
    "\"completionProvider\":{\"triggerCharacters\":[\".\",\":\"],\"resolveProvider\":true},\n"
    "\"definitionProvider\":true,\n"
    "\"referencesProvider\":true,\n"
    "\"renameProvider\":{\"prepareProvider\":true},\n"
    "\"signatureHelpProvider\":{\"triggerCharacters\":[\"(\",\",\"],\"retriggerCharacters\":[\",\",\")\"]},\n"
    "\"semanticTokensProvider\":{\"legend\":{\"tokenTypes\":[\n"
    "\"namespace\",\"struct\",\"interface\",\"enum\",\"type\",\"typeParameter\",\n"
    "\"parameter\",\"variable\",\"property\",\"enumMember\",\"function\",\"method\",\n"
    "\"keyword\"],\n"
    "\"tokenModifiers\":[\"declaration\",\"readonly\"]},\"full\":true},\n"
    "\"workspace\":{\"workspaceFolders\":{\"supported\":true,\"changeNotifications\":true}}\n"
    "},\n"
    "\"serverInfo\":{\"name\":\"quorel\"}}\n";

}  // namespace

server make_server(const server_options& options) {
  server s;
  s.options = options;
  // An empty `core` means no such folder was found; `reads_std` reports that later, once the
  // client can receive log messages.
  s.core = toolchain::toolchain_folder("core");
  s.platform = toolchain::toolchain_folder("system");
  s.runtime = toolchain::toolchain_folder("runtime");
  return s;
}

// Sends each message on by its method and gives false only for "exit", which ends the serve loop.
// A message with an "id" is a request and gets a reply; one without is a notification and gets
// none, not even when its method is unknown.
bool server::handle(const json_value& msg, std::string_view written_id) {
  std::string method = text_of(&msg, "method");
  // Replies of the client to the server's own requests carry no method, so they end here.
  if (method.empty()) return true;
  if (method == "exit") return false;
  const json_value* params = member_of(&msg, "params");
  if (const json_value* id_value = member_of(&msg, "id")) {
    // Written again, a number is cut to what a double holds and -0 loses
    // its sign: the client matches answers by the id it wrote, which only
    // loses its blanks.
    std::string id = written_id.empty() ? json_text(id_value) : compact_json(written_id);
    // Stands before the state tests because it is the request that makes the server initialized.
    // The order of the next two tests decides the error: a server never initialized says so, and
    // one shutting down refuses all other requests, a second "shutdown" included.
    if (method == "initialize") {
      initialize(id, params);
    } else if (!initialized) {
      respond_error(id, rpc_error::not_initialized, "The server was not initialized.");
    } else if (shutdown) {
      respond_error(id, rpc_error::invalid_request, "The server is shutting down.");
    } else if (method == "shutdown") {
      // Only sets the state and answers; the process goes on reading until "exit", and the exit
      // code depends on this flag.
      shutdown = true;
      respond(id, "null");
    } else if (method == "textDocument/hover") {
      query(id, params, task::hover);
    } else if (method == "textDocument/completion") {
      query(id, params, task::complete);
    } else if (method == "completionItem/resolve") {
      resolve(id, params);
    } else if (method == "textDocument/definition") {
      define(id, params);
    } else if (method == "textDocument/references") {
      references(id, params);
    } else if (method == "textDocument/prepareRename") {
      prepare_rename(id, params);
    } else if (method == "textDocument/rename") {
      rename(id, params);
    } else if (method == "textDocument/signatureHelp") {
      query(id, params, task::call);
    } else if (method == "textDocument/semanticTokens/full") {
      colour(id, params);
    } else {
      respond_error(id, rpc_error::unknown_method, "The server does not support this request.");
    }
    return true;
  }
  // Notifications cannot be answered with an error, so outside the working state they are dropped
  // silently.
  if (!initialized || shutdown) return true;
  if (method == "initialized") {
    start_base();
    reads_std();
    // Marks the first check as due, so the workspace is checked soon after the start even if no
    // file is opened.
    dirty = true;
  } else if (method == "textDocument/didSave" || method == "workspace/didChangeWatchedFiles" ||
             method == "workspace/didChangeConfiguration") {
    // No check runs here; the serve loop does it after the input has paused, so saving many files
    // at once leads to one check.
    dirty = true;
  } else if (method == "textDocument/didOpen") {
    open(params);
  } else if (method == "textDocument/didChange") {
    change(params);
  } else if (method == "textDocument/didClose") {
    close(params);
  } else if (method == "workspace/didChangeWorkspaceFolders") {
    folders(params);
  }
  return true;
}

// Reads nothing and changes nothing: it logs a warning for each part that checks will lack.
void server::reads_std() {
  if (core.empty())
    log(2, "No `core` folder is beside the server's executable or above it, so checks know nothing of the "
           "language's own types.");
  bool found = false;
  for (const std::string& library : libraries)
    if (library.starts_with("std=") || library.starts_with("std::")) found = true;
  if (!found)
    log(2, "The standard library was not found, so it is left out of checks. Put it beside the server's "
           "executable or above it, install it with `pomnard install`, or give `--lib std=DIR` to `quorel lsp`.");
}

void server::initialize(std::string_view id, const json_value* params) {
  // The older "rootUri" is looked at only when "workspaceFolders" is absent, so the two are never
  // mixed.
  if (const json_value* folders = member_of(params, "workspaceFolders")) {
    if (folders->IsArray())
      for (const json_value& folder : folders->GetArray()) add_root(text_of(&folder, "uri"));
  } else if (const json_value* root = member_of(params, "rootUri"); root && root->IsString()) {
    add_root(std::string_view(root->GetString(), root->GetStringLength()));
  }
  // From here on other requests are accepted; checks and the base wait for the client's
  // "initialized".
  initialized = true;
  respond(id, capabilities);
}

// Gives 16 hexadecimal digits for the given bytes. The completion job stamps its whole
// documentation block, zero bytes included, so the same words split differently among the items
// give other input to the hash.
std::string documentation_stamp(std::string_view documentation) {
  // FNV-1a: the stamp tells lists apart, it guards nothing.
  uint64_t hash = 14695981039346656037ull;
  // The cast matters: a negative `char` would be widened with its upper bits set and change the
  // hash between platforms.
  for (char ch : documentation) hash = (hash ^ static_cast<uint8_t>(ch)) * 1099511628211ull;
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Fills from the right, lowest four bits first: a hash ending in 0x2f puts "f" at index 15 and
  // "2" at 14. Small values keep their leading zeros, so the length is fixed.
  for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<size_t>(i)] = digits[hash & 15];
  return text;
}

// Sends the client's item back with its documentation added. The item is answered even when the
// stamp does not match or "data" is missing, just without the new text.
void server::resolve(std::string_view id, const json_value* params) {
  // "data" is [index, stamp]; an item of a list the server no longer keeps
  // has another stamp and gets no documentation.
  std::optional<uint64_t> index;
  if (const json_value* data = member_of(params, "data");
      data && data->IsArray() && data->Size() == 2 && (*data)[0].IsUint64() && (*data)[1].IsString() &&
      std::string_view((*data)[1].GetString(), (*data)[1].GetStringLength()) == documented_stamp)
    index = (*data)[0].GetUint64();
  message m;
  json_writer& w = reply(m, id);
  w.StartObject();
  if (params && params->IsObject()) {
    for (auto it = params->MemberBegin(); it != params->MemberEnd(); ++it) {
      std::string_view name(it->name.GetString(), it->name.GetStringLength());
      // Left out of the copy because it is written after the loop, and an object must not hold the
      // same key twice.
      if (name == "documentation") continue;
      w.key(name);
      // The other members are copied as JSON text, so ones the server knows nothing about come
      // back as well.
      w.raw(json_text(&it->value));
    }
  }
  // The index comes from the client, so it is tested against the list before use. An empty entry
  // adds no member.
  if (index && *index < documented.size() && !documented[*index].empty()) {
    w.key("documentation");
    write_markdown(w, documented[*index]);
  }
  w.EndObject();
  send_written(m);
}

void server::define(std::string_view id, const json_value* params) {
  std::string answer;
  // Declared outside the condition because `declaration` points into it and is still read for the
  // reply.
  json_document parsed;
  const json_value* declaration = nullptr;
  // A failed job, unreadable JSON and a name without a declaration all end in the same null
  // result.
  if (ask_name(params, task::name, answer) && parse_json(answer, parsed))
    declaration = member_of(&parsed, "declaration");
  respond(id, declaration ? json_text(declaration) : "null");
}

void server::references(std::string_view id, const json_value* params) {
  // The declaration is included unless the client plainly says false; a missing or odd value keeps
  // it.
  bool include = true;
  const json_value* wanted = member_of(member_of(params, "context"), "includeDeclaration");
  if (wanted && wanted->IsBool()) include = wanted->GetBool();
  std::string answer;
  json_document parsed;
  if (!ask_name(params, task::refer, answer) || !parse_json(answer, parsed)) {
    respond(id, "null");
    return;
  }
  const json_value* declaration = member_of(&parsed, "declaration");
  std::string declared = declaration ? json_text(declaration) : std::string();
  std::string result = "[";
  bool first = true;
  const json_value* locations = member_of(&parsed, "locations");
  if (locations && locations->IsArray()) {
    for (const json_value& location : locations->GetArray()) {
      std::string text = json_text(&location);
      // Compares JSON texts, which works because `answer_refer` writes the declaration and the
      // locations with the same function, so one place gives one text. Without a declaration
      // `declared` is empty and equals no location.
      if (!include && text == declared) continue;
      if (!first) result += ',';
      result += text;
      first = false;
    }
  }
  result += ']';
  respond(id, result);
}

// Uses the cheaper name task, so of the files only the declaration's is tested here. `rename` asks
// again with all places and may still refuse.
void server::prepare_rename(std::string_view id, const json_value* params) {
  json_document answer;
  if (!ask_renamable(id, params, task::name, answer)) return;
  message m;
  json_writer& w = reply(m, id);
  w.StartObject();
  w.key("range");
  // "at" is the name under the cursor, which is what the client marks for editing; the declaration
  // may be somewhere else.
  write_range_of(member_of(&answer, "at"), w);
  w.key("placeholder");
  w.text(text_of(&answer, "name"));
  w.EndObject();
  send_written(m);
}

void server::colour(std::string_view id, const json_value* params) {
  const json_value* uri = member_of(member_of(params, "textDocument"), "uri");
  std::string answer;
  bool ran = false;
  // The job is filled in by hand because this request names a document but no position.
  if (uri) {
    if (std::optional<std::string> path = uri_path(text_of(member_of(params, "textDocument"), "uri"))) {
      job j;
      j.task = task::tokens;
      j.path = std::move(*path);
      ran = run_job(j, answer);
    }
  }
  // A failure or an empty answer gives a list without tokens, so the client always gets a result
  // of the same shape and not an error.
  respond(id, ran && !answer.empty() ? std::string_view(answer) : std::string_view("{\"data\":[]}"));
}

}  // namespace lsp
