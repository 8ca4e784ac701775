#include "sync/lan_server.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "net/http_server.hpp"
#include "spot/scanner.hpp"
#include "sync/protocol.hpp"

namespace qv::sync {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal integer with an optional minus sign, small enough for seconds.
bool parse_seconds(std::string_view text, std::int64_t& out) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (!all_digits(text) || text.size() > 15) return false;
  out = std::stoll(std::string(text));
  if (negative) out = -out;
  return true;
}

Json body_object(const std::string& body) {
  Json value;
  try {
    value = parse_json(body);
  } catch (const JsonError&) {
    throw ParameterError();
  }
  if (!value.is_object()) throw ParameterError();
  return value;
}

std::string text_field(const Json& data, const char* key) {
  const auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

HostAnswer json_answer(int status, const Json& value) { return {status, packed(value)}; }
HostAnswer error_answer(int status, std::string_view message) {
  return json_answer(status, Json{{"error", std::string(message)}});
}

struct TooLarge {};

}  // namespace

LanServer::LanServer(const std::string& address, unsigned short port, std::string key, spot::SpotScanner& spot,
                     HostDesk* desk, Clock& clock)
    : address_(address), key_(std::move(key)), spot_(spot), desk_(desk), clock_(clock) {
  net::ServerOptions options;
  options.address = address;
  options.port = port;
  options.socket_timeout = std::chrono::milliseconds(5000);
  options.backlog = 8;
  server_ = std::make_unique<net::LocalServer>(
      options,
      [this](const net::ServerRequest& request, net::BodyStream& body, net::RawResponder& out) {
        handle(request, body, out);
      },
      // A request the server cannot even parse is not authentic.
      [](int, net::RawResponder& out) { out.send(403, {{"Content-Length", "0"}}, {}); });
}

LanServer::~LanServer() { stop(); }

unsigned short LanServer::port() const { return server_->port(); }

void LanServer::serve_forever() { server_->serve_forever(std::chrono::milliseconds(200)); }

void LanServer::stop() {
  server_->shutdown();
  server_->close();
}

bool LanServer::admit(const std::string& nonce) {
  const std::int64_t now = clock_.wall_ms();
  std::lock_guard guard(nonce_lock_);
  for (auto it = nonces_.begin(); it != nonces_.end();) {
    if (now - it->second > NONCE_MEMORY_S * 1000)
      it = nonces_.erase(it);
    else
      ++it;
  }
  if (nonces_.count(nonce) != 0 || nonces_.size() >= NONCE_CAPACITY) return false;
  nonces_.emplace(nonce, now);
  return true;
}

void LanServer::handle(const net::ServerRequest& request, net::BodyStream& stream, net::RawResponder& out) {
  const auto header = [&](std::string_view name) { return std::string(request.header(name).value_or("")); };
  const std::string nonce = header("X-Halvory-Nonce");
  const std::string time_text = header("X-Halvory-Time");
  const std::string sent_signature = header("X-Halvory-Signature");

  bool authentic = false;
  std::string body;
  const std::string length_text = request.header("Content-Length") ? header("Content-Length") : "0";
  if (all_digits(length_text) && length_text.size() <= 6 && std::stoul(length_text) <= REQUEST_LIMIT) {
    const std::size_t length = std::stoul(length_text);
    try {
      stream.set_timeout(std::chrono::milliseconds(5000));
      body.resize(length);
      std::size_t got = 0;
      while (got < length) {
        const std::size_t n = stream.read(body.data() + got, length - got);
        if (n == 0) break;
        got += n;
      }
      body.resize(got);
      std::int64_t sent_time = 0;
      const std::int64_t host_time = clock_.wall_ms() / 1000;
      authentic = is_lower_hex(nonce, 32) && is_lower_hex(sent_signature, 64) && parse_seconds(time_text, sent_time) &&
                  sent_time - host_time <= TIME_WINDOW_S && host_time - sent_time <= TIME_WINDOW_S &&
                  got == length &&
                  constant_time_equal(sent_signature,
                                      signature(key_, {request.method, request.target, time_text, nonce, body}));
    } catch (const net::BodyReadError&) {
      authentic = false;
    }
  }
  if (authentic) authentic = admit(nonce);
  if (!authentic) {
    out.send(403, {{"Content-Length", "0"}}, {});
    return;
  }

  HostAnswer answer;
  const auto protocol = request.header("X-Halvory-Protocol");
  if (!protocol || *protocol != "4") {
    answer = error_answer(409, MSG_UPDATE);
  } else {
    answer = dispatch(request.method, request.target, body);
  }
  const bool csv = request.target.ends_with(".csv");
  const std::string status = std::to_string(answer.status);
  out.send(answer.status,
           {{"Content-Length", std::to_string(answer.body.size())},
            {"Content-Type", csv ? "text/csv; charset=utf-8" : "application/json; charset=utf-8"},
            {"Cache-Control", "no-store"},
            {"X-Halvory-Signature", signature(key_, {nonce, status, answer.body})}},
           answer.body);
}

HostAnswer LanServer::dispatch(const std::string& method, const std::string& target, const std::string& body) {
  const std::string& path = target;
  try {
    if (method == "GET") {
      if (path == "/sync/state") return json_answer(200, spot_.snapshot());
      if (path == "/sync/history.csv") {
        std::string csv = spot_.export_csv();
        if (csv.size() > LIMIT) throw TooLarge{};
        return {200, std::move(csv)};
      }
      if (path == "/sync/desk" && desk_ != nullptr) return json_answer(200, desk_->shared_snapshot());
      return error_answer(404, MSG_NOT_FOUND);
    }
    if (method != "POST") return error_answer(404, MSG_NOT_FOUND);
    if (path.starts_with("/sync/desk/")) {
      if (desk_ == nullptr) return error_answer(404, MSG_NOT_FOUND);
      const Json data = body_object(body);
      return json_answer(200, desk_->act(path.substr(path.rfind('/') + 1), data));
    }
    static const char* const SPOT[] = {"config", "start", "stop", "scan", "verify", "probe"};
    const auto* action = std::find_if(std::begin(SPOT), std::end(SPOT),
                                      [&](const char* name) { return path == std::string("/sync/") + name; });
    if (action == std::end(SPOT)) return error_answer(404, MSG_NOT_FOUND);
    const Json data = body_object(body);
    const std::string name = *action;
    if (name == "config") {
      spot_.configure(data);
    } else if (name == "start") {
      spot_.set_enabled(true);
    } else if (name == "stop") {
      spot_.set_enabled(false);
    } else if (name == "scan") {
      spot_.run();
    } else if (name == "verify") {
      spot_.verify(text_field(data, "id"));
    } else {
      spot_.probe(text_field(data, "exchange"));
    }
    return json_answer(200, spot_.snapshot());
  } catch (const TooLarge&) {
    return error_answer(400, MSG_HISTORY_TOO_LARGE);
  } catch (const UserError&) {
    return error_answer(400, MSG_HOST_REFUSED);
  } catch (const ParameterError&) {
    return error_answer(400, MSG_HOST_REFUSED);
  } catch (...) {
    return error_answer(500, MSG_HOST_FAILED);
  }
}

}  // namespace qv::sync
