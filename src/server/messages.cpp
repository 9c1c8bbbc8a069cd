// Messages from the server to the client, framed like the client's.

#include <string>

#include "platform/platform.h"
#include "server/server.h"

namespace lsp {

void server::send_written(message& m) {
  std::optional<std::string> body = m.finish();
  if (!body) return;
  std::string frame = "Content-Length: ";
  frame += std::to_string(body->size());
  frame += "\r\n\r\n";
  frame += *body;
  // A client that no longer reads ends the server.
  if (!platform::write_all(output, frame)) platform::exit_process(1);
}

json_writer& server::reply(message& m, std::string_view id, std::string_view part) {
  json_writer& w = m.writer();
  w.key("id");
  w.raw(id);
  w.key(part);
  return w;
}

void server::respond(std::string_view id, std::string_view result) {
  message m;
  reply(m, id).raw(result);
  send_written(m);
}

void server::respond_error(std::string_view id, rpc_error code, std::string_view text) {
  message m;
  json_writer& w = reply(m, id, "error");
  w.StartObject();
  w.key("code");
  w.Int64(static_cast<int64_t>(code));
  w.key("message");
  w.text(text);
  w.EndObject();
  send_written(m);
}

void server::tell(std::string_view method, unsigned type, std::string_view text) {
  message m;
  json_writer& w = m.writer();
  w.key("method");
  w.text(method);
  w.key("params");
  w.StartObject();
  w.key("type");
  w.Uint(type);
  w.key("message");
  w.text(text);
  w.EndObject();
  send_written(m);
}

}  // namespace lsp
