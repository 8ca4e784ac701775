#include "app/frame.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <optional>

#include "app/application.hpp"
#include "app/routes.hpp"
#include "core/crypto.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"

namespace qv::app {

// ---- replies and the writer -------------------------------------------------

Reply Reply::object(Json value, int status) {
  Reply r;
  r.status = status;
  r.json = std::move(value);
  return r;
}

Reply Reply::error(int status, std::string_view message) {
  Json body = Json::object();
  body["error"] = std::string(message);
  return object(std::move(body), status);
}

Reply Reply::csv(std::string bytes, std::string_view file_name) {
  Reply r = file(std::move(bytes), "text/csv; charset=utf-8");
  r.extra.emplace_back("Content-Disposition", "attachment; filename=\"" + std::string(file_name) + "\"");
  return r;
}

Reply Reply::json_download(Json value, std::string_view file_name) {
  Reply r = object(std::move(value));
  r.extra.emplace_back("Content-Disposition", "attachment; filename=\"" + std::string(file_name) + "\"");
  return r;
}

Reply Reply::file(std::string bytes, std::string content_type, int status) {
  Reply r;
  r.status = status;
  r.kind = Kind::Bytes;
  r.data = std::move(bytes);
  r.content_type = std::move(content_type);
  return r;
}

std::string body_bytes(const Reply& reply) {
  if (reply.kind == Reply::Kind::Json) return write_json(reply.json);
  return reply.data;
}

net::HeaderList response_headers(const Reply& reply, std::size_t length) {
  net::HeaderList headers{
      {"Content-Type", reply.content_type.empty() ? "application/json; charset=utf-8" : reply.content_type},
      {"Content-Length", std::to_string(length)},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY)},
  };
  headers.insert(headers.end(), reply.extra.begin(), reply.extra.end());
  return headers;
}

void HttpResponseWriter::send(const Reply& reply) {
  std::string body = body_bytes(reply);  // converted first: a refused body fails before any byte is sent
  raw_.send(reply.status, response_headers(reply, body.size()), body);
}

// ---- request checks ---------------------------------------------------------

std::string_view request_path(std::string_view target) { return target.substr(0, target.find('?')); }

namespace {

std::string_view header_or_empty(const net::ServerRequest& request, std::string_view name) {
  auto value = request.header(name);
  return value ? *value : std::string_view();
}

// Content-Length as a decimal integer (surrounding blanks and a sign allowed),
// saturating far beyond any limit; nullopt when it is not an integer.
std::optional<long long> parse_length(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value < LLONG_MAX / 20) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::atomic<std::size_t> g_buffered{0};
std::atomic<std::size_t> g_budget{BODY_BUDGET_BYTES};

// The share of the body budget one request holds; given back on every path.
class BudgetShare {
 public:
  BudgetShare() = default;
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  ~BudgetShare() { g_buffered.fetch_sub(held_); }

  bool take(std::size_t bytes) {
    std::size_t now = g_buffered.load();
    do {
      if (now + bytes > g_budget.load()) return false;
    } while (!g_buffered.compare_exchange_weak(now, now + bytes));
    held_ += bytes;
    return true;
  }

 private:
  std::size_t held_ = 0;
};

bool ascii_only(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

void Handler::handle(const net::ServerRequest& request, net::BodyStream& body, ResponseWriter& out) {
  if (request.method == "GET") return get(request, out);
  if (request.method == "POST") return post(request, body, out);
  out.send(Reply::error(501, MSG_METHOD));
}

void Handler::get(const net::ServerRequest& request, ResponseWriter& out) {
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  if (request.header_count("Host") > 1) {
    out.send(Reply::error(400, MSG_BAD_REQUEST));
    return;
  }
  if (header_or_empty(request, "Host") != host) {
    out.send(Reply::error(403, MSG_GET_HOST));
    return;
  }
  out.send(route_get(app_, request_path(request.target)));
}

void Handler::post(const net::ServerRequest& request, net::BodyStream& body, ResponseWriter& out) {
  // 1. The announced length, once (a repeated one could be read two ways).
  if (request.header_count("Content-Length") > 1) return out.send(Reply::error(400, MSG_BAD_REQUEST));
  auto length_header = request.header("Content-Length");
  std::optional<long long> length = length_header ? parse_length(*length_header) : std::optional<long long>(0);
  if (!length) return out.send(Reply::error(400, MSG_BAD_REQUEST));

  // 2. Size limits, before any of the body is read.
  const bool backup = request.target == "/api/desk/backup-preview" || request.target == "/api/desk/backup-restore";
  const long long limit = static_cast<long long>(backup ? BACKUP_POST_LIMIT : POST_LIMIT);
  if (*length < 2 || *length > limit) return out.send(Reply::error(413, MSG_SIZE));

  // 3. The body, within five seconds, buffered as it arrives.
  const std::size_t expected = static_cast<std::size_t>(*length);
  std::vector<char> data;  // reserve() of a vector is exact, so the budget sees what is held
  BudgetShare share;
  try {
    body.set_timeout(std::chrono::seconds(5));
    char chunk[65536];
    while (data.size() < expected) {
      std::size_t n = body.read(chunk, std::min(sizeof chunk, expected - data.size()));
      if (n == 0) break;
      if (data.size() + n > data.capacity()) {
        // Double while the budget allows, else grow by just what arrived.
        std::size_t grown = std::min(expected, std::max(data.capacity() * 2, data.size() + n));
        if (!share.take(grown - data.capacity())) {
          grown = data.size() + n;
          if (!share.take(grown - data.capacity())) return out.send(Reply::error(503, MSG_BUSY));
        }
        data.reserve(grown);
      }
      data.insert(data.end(), chunk, chunk + n);
    }
  } catch (const std::exception&) {
    return out.send(Reply::error(400, MSG_BAD_REQUEST));
  }
  if (data.size() < expected) return out.send(Reply::error(400, MSG_INCOMPLETE));

  // 4. Host, once.
  const std::string port = std::to_string(port_);
  if (request.header_count("Host") > 1) return out.send(Reply::error(400, MSG_BAD_REQUEST));
  auto host = request.header("Host");
  if (!host || *host != "127.0.0.1:" + port) return out.send(Reply::error(403, MSG_POST_HOST));

  // 5. Origin (absent is fine: same-origin form posts and non-browser clients) and the token.
  auto origin = request.header("Origin");
  std::string_view token = header_or_empty(request, "X-Halvory-Token");
  bool origin_ok = !origin || *origin == "http://127.0.0.1:" + port;
  bool token_ok = ascii_only(token) && constant_time_equal(token, app_.token);
  bool repeated = request.header_count("Origin") > 1 || request.header_count("X-Halvory-Token") > 1 ||
                  request.header_count("Content-Type") > 1;
  if (!origin_ok || !token_ok || repeated) return out.send(Reply::error(403, MSG_REFUSED));

  // 6. Content type, exact and case-sensitive before any parameters.
  auto type = request.header("Content-Type");
  if (!type || type->substr(0, type->find(';')) != "application/json")
    return out.send(Reply::error(415, MSG_NOT_JSON));

  // 7 and 8. Parse, dispatch, map failures.
  out.send(map_failures([&] {
    Json parsed;
    try {
      parsed = parse_json(std::string_view(data.data(), data.size()));
    } catch (const JsonError& e) {
      return Reply::error(400, e.what());
    }
    if (!parsed.is_object()) return Reply::error(400, MSG_NOT_OBJECT);
    return route_post(app_, request_path(request.target), parsed);
  }));
}

Reply map_failures(const std::function<Reply()>& run) {
  try {
    Reply reply = run();
    // A reply the writer would refuse (NaN) is mapped here like any other failure.
    if (reply.kind == Reply::Kind::Json) (void)write_json(reply.json);
    return reply;
  } catch (const UserError& e) {
    return Reply::error(400, e.what());
  } catch (const ParameterError&) {
    return Reply::error(400, MSG_PARAMETERS);
  } catch (...) {
    return Reply::error(500, MSG_INTERNAL);
  }
}

net::RequestHandler handler_for(Application& app) {
  return [&app](const net::ServerRequest& request, net::BodyStream& body, net::RawResponder& raw) {
    HttpResponseWriter writer(raw);
    Handler(app, request.local_port).handle(request, body, writer);
  };
}

net::ProtocolErrorHandler protocol_errors() {
  return [](int status, net::RawResponder& raw) {
    HttpResponseWriter writer(raw);
    writer.send(Reply::error(status, status == 431 ? MSG_HEAD_TOO_LARGE : MSG_BAD_REQUEST));
  };
}

void drive(Application& app, const DirectRequest& request, ResponseWriter& out, unsigned short port) {
  net::ServerRequest head;
  head.method = request.method;
  head.target = request.target;
  head.version = "HTTP/1.0";
  head.headers = request.headers;
  head.local_port = port;
  net::MemoryBody body(request.body);
  Handler(app, port).handle(head, body, out);
}

std::size_t buffered_body_bytes() { return g_buffered.load(); }
void set_body_budget(std::size_t bytes) { g_budget.store(bytes); }

// ---- the paper events CSV ---------------------------------------------------

std::string events_csv(const Json& events) {
  static const std::vector<std::string> columns{"id",  "time",   "bot_id", "symbol", "kind",
                                                "side", "qty",   "price",  "fee",    "pnl",
                                                "amount", "rate", "estimated", "reason", "gap_ms"};
  CsvWriter csv;
  csv.row(columns);
  if (events.is_array()) {
    for (const auto& event : events) {
      std::vector<Json> cells;
      cells.reserve(columns.size());
      for (const auto& column : columns) {
        if (event.is_object() && event.contains(column))
          cells.push_back(event.at(column));
        else
          cells.push_back(nullptr);
      }
      csv.row(cells);
    }
  }
  return csv.take();
}

}  // namespace qv::app
