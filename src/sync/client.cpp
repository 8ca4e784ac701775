#include "sync/client.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "net/plain_http.hpp"
#include "sync/protocol.hpp"

namespace qv::sync {

std::chrono::milliseconds timeout_for(std::string_view path) {
  if (path == "/sync/scan" || path == "/sync/verify" || path == "/sync/desk/scan" || path == "/sync/desk/universe")
    return std::chrono::seconds(120);
  return std::chrono::seconds(10);
}

Answer Client::request(const Peer& peer, const std::string& path, const std::optional<Json>& data) {
  net::PlainRequest req;
  req.method = data ? "POST" : "GET";
  req.address = peer.address;
  req.port = peer.port;
  req.target = path;
  req.body = data ? packed(*data) : std::string();
  req.send_length = data.has_value();
  req.max_body = LIMIT;
  req.timeout = timeout_for(path);
  const std::string nonce = random_hex(16);
  const std::string time_text = std::to_string(clock_.wall_ms() / 1000);
  req.headers = {
      {"X-Halvory-Nonce", nonce},
      {"X-Halvory-Time", time_text},
      {"X-Halvory-Protocol", std::to_string(PROTOCOL)},
      {"X-Halvory-Signature", signature(peer.code, {req.method, path, time_text, nonce, req.body})},
      {"Content-Type", "application/json"},
  };

  net::GetResponse res;
  try {
    res = net::plain_request(req);
  } catch (const net::BodyTooLarge&) {
    throw UserError(std::string(MSG_NOT_CONFIRMED));
  } catch (const net::TransportError&) {
    throw UserError(std::string(MSG_NO_LINK));
  }
  const auto it = res.headers.find("x-halvory-signature");
  const std::string sent = it == res.headers.end() ? std::string() : it->second;
  if (res.body.size() > LIMIT || !is_lower_hex(sent, 64) ||
      !constant_time_equal(sent, signature(peer.code, {nonce, std::to_string(res.status), res.body}))) {
    throw UserError(std::string(MSG_NOT_CONFIRMED));
  }
  if (res.status != 200) {
    std::string message(MSG_REFUSED);
    try {
      const Json body = parse_json(res.body);
      if (body.is_object() && body.contains("error") && body["error"].is_string() && !body["error"].get_ref<const std::string&>().empty())
        message = body["error"].get<std::string>();
    } catch (const JsonError&) {
    }
    throw UserError(message);
  }
  Answer answer;
  if (path.ends_with(".csv")) {
    answer.csv = true;
    answer.bytes = std::move(res.body);
    return answer;
  }
  try {
    answer.json = parse_json(res.body);
  } catch (const JsonError&) {
    throw UserError(std::string(MSG_NO_LINK));
  }
  return answer;
}

}  // namespace qv::sync
