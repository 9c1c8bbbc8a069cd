// Messages from the server to the client, framed like the client's.

#include <string>

#include "platform/platform.h"
#include "server/server.h"

namespace lsp {

namespace {

constexpr size_t long_body = 65536;

}  // namespace

void server::send_written(message& m) {
  std::optional<std::string_view> body = m.finish();
  if (!body) return;
  std::string frame = "Content-Length: ";
  frame += std::to_string(body->size());
  frame += "\r\n\r\n";
  // A long body follows its header in a write of its own rather than being
  // copied behind it. A client that no longer reads ends the server.
  bool sent = false;
  if (body->size() < long_body) {
    frame += *body;
    sent = platform::write_all(output, frame);
  } else {
    sent = platform::write_all(output, frame) && platform::write_all(output, *body);
  }
  if (!sent) platform::exit_process(1);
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
  m.reserve(result.size() + id.size() + 64);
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
