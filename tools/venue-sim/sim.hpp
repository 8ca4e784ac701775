#pragma once
// The venue simulator: one loopback server (HTTPS with a generated certificate,
// and plain HTTP) that answers the venues' public REST paths in their own
// formats under a per-venue prefix (https://127.0.0.1:PORT/okx/api/v5/...), with
// faults that can be injected per venue and endpoint.
//
// Control paths on either port:
//   /_sim/fault?venue=okx&endpoint=tickers&kind=429[&value=N][&count=N]
//   /_sim/clear            remove every fault
//   /_sim/requests         the request log as JSON
//   /_sim/hosts            the HALVORY_VENUE_HOSTS value
//   /_sim/latency?ms=N[&venue=okx]   delay (see Options::latency_ms); a venue's
//                          own figure delays its answers only
//
// Connections are kept alive while the client asks for it, so a client that
// reuses them does one TLS handshake per connection.
//   /_sim/stream-fault?stream=okx-stream&kind=down[&value=N][&count=N]
//   /_sim/stream-clear     remove every stream fault
// The venues' public WebSocket streams are served too (streams.hpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "venue-sim/market.hpp"
#include "venue-sim/streams.hpp"

namespace qv::sim {

// kind: an HTTP status ("429", "451", "500", ...), "malformed", "slow" (value:
// delay in ms, default 15000), "oversized" (a body above 12,000,000 bytes),
// "envelope" (the venue's API error), "other-book", "stale", "crossed", "empty",
// "inactive" (a catalogue whose rows are all inactive).
// count: how many matching requests it hits (-1: all). endpoint "*" is every one.
struct Fault {
  std::string kind;
  int value = 0;
  int count = -1;
};

struct RequestRecord {
  std::string venue;
  std::string endpoint;  // catalog, tickers, book or "" for an unknown path
  std::string target;    // the full request target
  std::int64_t wall_ms = 0;
  std::chrono::steady_clock::time_point at;  // accepted (first request of a connection) or read (later ones)
  std::uint64_t connection = 0;               // the connection it came on, counted from 1
  std::string user_agent;
  std::string accept;
};

struct Options {
  std::filesystem::path dir;  // where the certificate files go; empty: a temporary folder removed at the end
  int https_port = 0;         // 0: any free port
  int http_port = 0;
  int symbols = 300;
  std::uint64_t seed = 1;
  // Added to every connection's handshake (before it starts) and to every
  // answer (before it is written), as a venue that far away would.
  int latency_ms = 0;
  std::vector<std::string> certificate_names{"IP:127.0.0.1", "DNS:localhost"};
  StreamOptions streams;
};

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();  // stops
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  void stop();

  std::string https_base() const;  // https://127.0.0.1:PORT
  std::string http_base() const;
  // The HALVORY_VENUE_HOSTS value: every venue key, "binance-futures" and the
  // four stream keys under this simulator.
  std::string hosts_line(bool https = true) const;
  std::filesystem::path certificate() const;  // the authority to trust through SSL_CERT_FILE

  void set_fault(const std::string& venue, const std::string& endpoint, Fault fault);
  // The delay of every connection, or with a venue the delay of that venue's answers.
  void set_latency(int ms, const std::string& venue = "");
  void clear_faults();
  std::vector<RequestRecord> requests() const;
  void clear_requests();
  const Market& market() const;
  StreamServer& streams();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Every venue the simulator can speak; used for the hosts line.
std::vector<std::string> served_venues();

// Parses "venue:endpoint:kind[:value]" (the command line form of a fault).
bool parse_fault(const std::string& text, std::string& venue, std::string& endpoint, Fault& fault);

}  // namespace qv::sim
