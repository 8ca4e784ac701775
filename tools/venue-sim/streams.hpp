#pragma once
// The simulator's public WebSocket streams, in each venue's own format, from
// the synthetic market: Bybit spot and linear `orderbook.50` (a snapshot, then
// deltas), Binance spot and futures `depth20@100ms` (top-20 snapshots) and OKX
// `books5` (five-level snapshots; perpetual sizes in contracts). Keep-alives
// are answered. Served under the stream keys of HALVORY_VENUE_HOSTS:
//   /bybit-stream/v5/public/spot, /bybit-stream/v5/public/linear,
//   /binance-stream/ws/<symbol>@depth20@100ms,
//   /binance-futures-stream/ws/<symbol>@depth20@100ms, /okx-stream/ws/v5/public
//
// Faults (per stream key, or "*" for all; one of each kind at a time), each
// hitting `count` times (-1: until cleared):
//   drop         close the connection abruptly at its next push
//   down         close every connection and refuse new ones
//   stall        send nothing (keep-alives unanswered too); value: ms, 0 until cleared
//   delta-first  (bybit) a new connection starts with a delta instead of a snapshot
//   restart      bybit: a delta with u = 1; binance and okx: the sequence starts again at 1
//   other        pushes carry another instrument
//   crossed      the next push is a crossed full book
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "venue-sim/market.hpp"

namespace qv::sim {

inline const std::vector<std::string> STREAM_KEYS{"bybit-stream", "binance-stream", "binance-futures-stream", "okx-stream"};

struct StreamOptions {
  int bybit_interval_ms = 20;  // the venues' own push rates
  int binance_interval_ms = 100;
  int okx_interval_ms = 100;
};

struct StreamFault {
  std::string kind;
  int value = 0;
  int count = -1;
};

class StreamServer {
 public:
  // Listens on two loopback ports (TLS with the given certificate files, and plain).
  StreamServer(const Market& market, const std::string& chain_file, const std::string& key_file,
               StreamOptions options = {});
  ~StreamServer();  // stops
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  void stop();
  std::string base(bool secure) const;  // wss form as https://127.0.0.1:PORT
  // The four stream keys under this server, as HALVORY_VENUE_HOSTS entries.
  std::map<std::string, std::string> hosts(bool secure) const;

  void set_fault(const std::string& stream_key, StreamFault fault);
  void clear_faults();
  // Connections accepted so far per stream key, and messages received from clients.
  std::map<std::string, int> connections() const;
  std::vector<std::string> received() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::sim
