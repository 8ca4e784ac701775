#pragma once
// The host side of the LAN protocol: a multi-threaded HTTP server on one
// private address that answers signed requests of a linked client with the
// spot scanner's and the desk's shared state, and nothing else. One request per
// connection, no access log. Every answer but 403 is signed.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/clock.hpp"
#include "core/json.hpp"

namespace qv::net {
class LocalServer;
struct ServerRequest;
class BodyStream;
class RawResponder;
}  // namespace qv::net
namespace qv::spot {
class SpotScanner;
}

namespace qv::sync {

// Fixed answers of the host: its own failures never reach the client raw.
inline constexpr std::string_view MSG_HISTORY_TOO_LARGE = "Журнал слишком большой. Экспортируйте его на Windows.";
inline constexpr std::string_view MSG_HOST_REFUSED = "Проверьте параметры; возможно, сканирование уже выполняется.";
inline constexpr std::string_view MSG_HOST_FAILED = "Операция на Windows не подтверждена. Обновите состояние.";
inline constexpr std::string_view MSG_NOT_FOUND = "Не найдено.";

// What the host shares of its research desk. Calls come from handler threads,
// several at once; the desk serialises them with its own locks.
class HostDesk {
 public:
  virtual ~HostDesk() = default;
  // The desk snapshot as shared: local_only, without the journal's positions.
  virtual Json shared_snapshot() = 0;
  // config, scan, start, stop, watch, unwatch or universe (answering the shared
  // snapshot) or detail (the route detail with `review` null). Another action
  // is a UserError.
  virtual Json act(const std::string& action, const Json& body) = 0;
};

// A signed answer: status and body bytes.
struct HostAnswer {
  int status = 200;
  std::string body;
};

class LanServer {
 public:
  // Binds and listens (backlog 8); throws std::runtime_error when the system
  // refuses the address or port. `key` is the pairing code; `desk` may be null
  // (the desk routes then answer 404). The scanner, desk and clock must outlive
  // the server.
  LanServer(const std::string& address, unsigned short port, std::string key, spot::SpotScanner& spot,
            HostDesk* desk, Clock& clock);
  ~LanServer();  // stop()
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;

  // The accept loop; returns once stop() was called (checks every 0.2 s).
  void serve_forever();
  // Ends the accept loop, closes the listening socket and waits for running
  // handlers. Safe to call twice and from another thread than serve_forever.
  void stop();

  const std::string& address() const { return address_; }
  unsigned short port() const;

  // One exchange, as the server runs it for each connection.
  void handle(const net::ServerRequest& request, net::BodyStream& body, net::RawResponder& out);

  // The route table behind authentication (method, target, body bytes).
  HostAnswer dispatch(const std::string& method, const std::string& target, const std::string& body);

 private:
  // Remembers the nonce if the request may go on: not seen within the memory
  // window and the table not full.
  bool admit(const std::string& nonce);

  std::string address_;
  std::string key_;
  spot::SpotScanner& spot_;
  HostDesk* desk_;
  Clock& clock_;

  std::mutex nonce_lock_;
  std::map<std::string, std::int64_t> nonces_;  // nonce -> arrival, wall ms; guarded by nonce_lock_

  std::unique_ptr<net::LocalServer> server_;
};

}  // namespace qv::sync
