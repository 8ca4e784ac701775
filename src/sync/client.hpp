#pragma once
// The client side of the LAN protocol: one signed request to a linked host and
// the checks its answer must pass before anything of it is believed.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/json.hpp"

namespace qv::sync {

// A linked host: its address, port and the pairing code typed on this side.
struct Peer {
  std::string address;
  unsigned short port = 0;
  std::string code;
};

// A verified answer: the bytes of a ".csv" path, the parsed JSON otherwise.
struct Answer {
  Json json;
  std::string bytes;
  bool csv = false;
};

// 120 s for the paths that run a scan on the host, 10 s for the others.
std::chrono::milliseconds timeout_for(std::string_view path);

class Client {
 public:
  explicit Client(Clock& clock = system_clock()) : clock_(clock) {}

  // GET without data, POST with the packed data object. Fails with UserError:
  // MSG_NO_LINK when no well-formed answer arrived in time (or a 200 body is
  // not JSON), MSG_NOT_CONFIRMED when the answer is larger than LIMIT or its
  // signature is missing or wrong, and the host's `error` text (MSG_REFUSED
  // without one) for a verified status other than 200. Thread-safe.
  Answer request(const Peer& peer, const std::string& path, const std::optional<Json>& data = std::nullopt);

 private:
  Clock& clock_;
};

}  // namespace qv::sync
