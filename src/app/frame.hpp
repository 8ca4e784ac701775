#pragma once
// The local API frame: the checks every request passes (Host against DNS
// rebinding, Origin and the per-start token against other pages, size, time and
// content type against abuse), dispatch through the route index, the mapping of
// failures to statuses, and the one response writer with the security headers.
// The same logic runs over a socket and without one (the mobile bridge).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "net/http_server.hpp"

namespace qv::app {

class Application;

// Messages of the frame.
inline constexpr std::string_view MSG_NOT_FOUND = "Не найдено.";
inline constexpr std::string_view MSG_GET_HOST = "Доступ только через локальный адрес 127.0.0.1.";
inline constexpr std::string_view MSG_BAD_REQUEST = "Некорректный запрос.";
inline constexpr std::string_view MSG_INCOMPLETE = "Неполный запрос.";
inline constexpr std::string_view MSG_SIZE = "Недопустимый размер запроса.";
inline constexpr std::string_view MSG_POST_HOST = "Некорректный локальный адрес.";
inline constexpr std::string_view MSG_REFUSED = "Запрос отклонён. Перезагрузите страницу терминала.";
inline constexpr std::string_view MSG_NOT_JSON = "Ожидался JSON.";
inline constexpr std::string_view MSG_NOT_OBJECT = "Ожидался объект параметров.";
inline constexpr std::string_view MSG_PARAMETERS = "Некорректные параметры запроса.";
inline constexpr std::string_view MSG_INTERNAL =
    "Ошибка сохранения или обработки. Операция не подтверждена; обновите страницу.";
inline constexpr std::string_view MSG_METHOD = "Метод не поддерживается.";
inline constexpr std::string_view MSG_HEAD_TOO_LARGE = "Слишком большой заголовок запроса.";

inline constexpr std::size_t POST_LIMIT = 16'384;
inline constexpr std::string_view MSG_BUSY = "Сервер занят другими запросами. Повторите через несколько секунд.";
inline constexpr std::size_t BACKUP_POST_LIMIT = 4'210'688;  // twice the 2 MiB backup plus 16,384

inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// What a route answers. The body stays unconverted until the writer, so the
// mobile bridge can tell JSON from text and bytes.
struct Reply {
  enum class Kind { Json, Text, Bytes };
  int status = 200;
  Kind kind = Kind::Json;
  Json json;          // Kind::Json: an object or an array
  std::string data;   // Kind::Text (UTF-8) or Kind::Bytes
  std::string content_type = "application/json; charset=utf-8";
  net::HeaderList extra;  // only Content-Disposition is used

  static Reply object(Json value, int status = 200);
  static Reply error(int status, std::string_view message);  // {"error": message}
  static Reply csv(std::string bytes, std::string_view file_name);
  static Reply json_download(Json value, std::string_view file_name);
  static Reply file(std::string bytes, std::string content_type, int status = 200);
};

// The body's bytes: JSON through the frame's writer (throws JsonError for NaN
// or infinities), text and bytes unchanged.
std::string body_bytes(const Reply& reply);

// The frame's `_send`: every response the frame produces passes through one.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual void send(const Reply& reply) = 0;
};

// Writes to the socket: Content-Type, Content-Length, Cache-Control,
// X-Content-Type-Options, Referrer-Policy, Content-Security-Policy, then the
// route's extra headers (after the server's status line, Server and Date).
class HttpResponseWriter : public ResponseWriter {
 public:
  explicit HttpResponseWriter(net::RawResponder& raw) : raw_(raw) {}
  void send(const Reply& reply) override;

 private:
  net::RawResponder& raw_;
};

// The headers HttpResponseWriter writes for `reply` with a body of `length` bytes.
net::HeaderList response_headers(const Reply& reply, std::size_t length);

// Keeps every reply it is given (the socketless drive and tests).
class RecordingWriter : public ResponseWriter {
 public:
  void send(const Reply& reply) override { replies.push_back(reply); }
  std::vector<Reply> replies;
};

// One exchange for one application. `port` is the bound port the Host and
// Origin headers must name (0 without a socket).
class Handler {
 public:
  Handler(Application& app, unsigned short port) : app_(app), port_(port) {}

  // GET and POST as the frame orders them, 501 for other methods. A GET
  // failure that the route index does not map propagates (the exchange then
  // ends without a response).
  void handle(const net::ServerRequest& request, net::BodyStream& body, ResponseWriter& out);
  void get(const net::ServerRequest& request, ResponseWriter& out);
  void post(const net::ServerRequest& request, net::BodyStream& body, ResponseWriter& out);

 private:
  Application& app_;
  unsigned short port_;
};

// Runs a POST route under the failure mapping: UserError 400 with its message,
// ParameterError 400 with the generic text, anything else 500 (a JSON reply the
// writer refuses included).
Reply map_failures(const std::function<Reply()>& run);

// The server's request handler for this application (a Handler per request).
net::RequestHandler handler_for(Application& app);

// The server's answers to requests it cannot parse, through the same writer.
net::ProtocolErrorHandler protocol_errors();

// Runs the frame's logic without a socket: the request's headers, its body in
// memory, and `out` in place of the socket writer.
struct DirectRequest {
  std::string method;
  std::string target;
  net::HeaderList headers;
  std::string body;
};
void drive(Application& app, const DirectRequest& request, ResponseWriter& out, unsigned short port = 0);

// Request bodies are buffered as their bytes arrive, against one budget for
// all connections together, so announced sizes alone reserve no memory and
// many large uploads at once cannot exhaust it. A body that would pass the
// budget is answered 503 with MSG_BUSY.
inline constexpr std::size_t BODY_BUDGET_BYTES = 32u << 20;
std::size_t buffered_body_bytes();            // bytes held by bodies being read now
void set_body_budget(std::size_t bytes);      // tests; BODY_BUDGET_BYTES by default

// The paper events CSV over the engine's event objects, in their order.
std::string events_csv(const Json& events);

// The target without its query string.
std::string_view request_path(std::string_view target);

}  // namespace qv::app
