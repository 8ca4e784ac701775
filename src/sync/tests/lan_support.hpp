#pragma once
// Two installations in one process talking over loopback: each with its own
// clock, two fake venues, a spot scanner and a Sync layer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "net/http_server.hpp"
#include "net/plain_http.hpp"
#include "spot/scanner.hpp"
#include "spot/tests/fakes.hpp"
#include "sync/protocol.hpp"
#include "sync/sync.hpp"

namespace qv::sync::test {

using qv::spot::test::FakeVenue;
using qv::spot::test::user_error;
using qv::test::FakeClock;

// Sets HALVORY_LAN_NETWORKS for the scope (unset with nullopt) and restores it.
class NetworksOverride {
 public:
  explicit NetworksOverride(std::optional<std::string> value) {
    if (const char* old = std::getenv("HALVORY_LAN_NETWORKS")) old_ = old;
    if (value)
      ::setenv("HALVORY_LAN_NETWORKS", value->c_str(), 1);
    else
      ::unsetenv("HALVORY_LAN_NETWORKS");
  }
  ~NetworksOverride() {
    if (old_)
      ::setenv("HALVORY_LAN_NETWORKS", old_->c_str(), 1);
    else
      ::unsetenv("HALVORY_LAN_NETWORKS");
  }

 private:
  std::optional<std::string> old_;
};

// A desk as the host shares it: a counter of passes, a detail that knows one
// route, and a failure that is not a UserError.
class FakeDesk : public HostDesk {
 public:
  std::atomic<int> scans{0};
  Json shared_snapshot() override {
    return Json{{"rows", Json::array({Json{{"id", "spot:ABCUSDT:bybit:spot:okx:spot"}}})},
                {"scans", scans.load()},
                {"positions", Json::array()}};
  }
  Json act(const std::string& action, const Json& body) override {
    if (action == "scan") {
      ++scans;
      return shared_snapshot();
    }
    if (action == "detail") {
      if (body.value("id", "") == "boom") throw std::runtime_error("database is locked");
      if (body.value("id", "") != "spot:ABCUSDT:bybit:spot:okx:spot") throw UserError("Маршрут не найден.");
      return Json{{"route", body["id"]}, {"review", nullptr}};
    }
    throw UserError("Неизвестное действие.");
  }
};

struct Installation {
  explicit Installation(std::int64_t now = 1'700'000'000'000) : clock(now) {
    bybit->quote("ABCUSDT", "0.99", "1.00");
    okx->quote("ABCUSDT", "1.02", "1.03");
    scanner.configure(Json{{"enabled_exchanges", {"bybit", "okx"}}});
  }
  FakeClock clock;
  std::shared_ptr<FakeVenue> bybit = std::make_shared<FakeVenue>("bybit", clock);
  std::shared_ptr<FakeVenue> okx = std::make_shared<FakeVenue>("okx", clock);
  spot::SpotScanner scanner{std::nullopt, {{"bybit", bybit}, {"okx", okx}}, clock};
  Sync sync{scanner, clock};
};

// A port that was free a moment ago.
inline unsigned short free_port() {
  net::LocalServer probe(net::ServerOptions{}, [](const net::ServerRequest&, net::BodyStream&, net::RawResponder&) {},
                         [](int, net::RawResponder&) {});
  return probe.port();
}

// Hosts on 127.0.0.1 at a free port (retrying should another process take it
// first); returns the status.
inline Json host_on_loopback(Sync& sync) {
  for (int attempt = 0;; ++attempt) {
    try {
      return sync.host("127.0.0.1", free_port());
    } catch (const UserError&) {
      if (attempt == 5) throw;
    }
  }
}

// The raw bytes of a signed request as a client sends it.
inline std::string signed_request(const std::string& key, const std::string& method, const std::string& path,
                                  const std::string& body, std::int64_t seconds, const std::string& nonce,
                                  bool protocol_header = true) {
  const std::string time_text = std::to_string(seconds);
  std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  out += "X-Halvory-Nonce: " + nonce + "\r\nX-Halvory-Time: " + time_text + "\r\n";
  if (protocol_header) out += "X-Halvory-Protocol: 4\r\n";
  out += "X-Halvory-Signature: " + signature(key, {method, path, time_text, nonce, body}) + "\r\n";
  out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

// Passes every exchange on to a port unchanged (the host's signature included),
// so a test can take the network between two installations away and back.
class Relay {
 public:
  Relay(unsigned short target, unsigned short port = 0) {
    net::ServerOptions options;
    options.port = port;
    server_ = std::make_unique<net::LocalServer>(
        options,
        [target](const net::ServerRequest& request, net::BodyStream& body, net::RawResponder& out) {
          net::PlainRequest forward;
          forward.method = request.method;
          forward.address = "127.0.0.1";
          forward.port = target;
          forward.target = request.target;
          for (const auto& [name, value] : request.headers) {
            if (name == "Host" || name == "Content-Length" || name == "Connection") continue;
            forward.headers.emplace_back(name, value);
          }
          char chunk[4096];
          const std::size_t length = std::stoul(std::string(request.header("Content-Length").value_or("0")));
          while (forward.body.size() < length) {
            const std::size_t n = body.read(chunk, std::min(sizeof chunk, length - forward.body.size()));
            if (n == 0) break;
            forward.body.append(chunk, n);
          }
          forward.send_length = request.method == "POST";
          forward.max_body = 4'000'000;
          const net::GetResponse res = net::plain_request(forward);
          net::HeaderList headers;
          for (const auto& [name, value] : res.headers)
            if (name.starts_with("x-halvory") || name == "content-type") headers.emplace_back(name, value);
          headers.emplace_back("Content-Length", std::to_string(res.body.size()));
          out.send(res.status, headers, res.body);
        },
        [](int, net::RawResponder&) {});
    thread_ = std::thread([this] { server_->serve_forever(std::chrono::milliseconds(20)); });
  }
  ~Relay() {
    server_->shutdown();
    server_->close();
    thread_.join();
  }
  unsigned short port() const { return server_->port(); }

 private:
  std::unique_ptr<net::LocalServer> server_;
  std::thread thread_;
};

// A gate a fake venue's hook waits at until the test opens it.
class Gate {
 public:
  void wait_open() {
    std::unique_lock lock(m_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_arrived() {
    std::unique_lock lock(m_);
    changed_.wait(lock, [&] { return arrived_; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  bool arrived_ = false, open_ = false;
};

}  // namespace qv::sync::test
