#pragma once
// The signal rules of the desk: holds and cooldowns of "opportunity" events,
// "disappeared" events, funding changes and connection events. The state lives
// in memory only; every change happens under one lock, so a pass and the live
// step never interleave inside one evaluation. The rules return the events they
// raise instead of writing them, so no database work runs under the lock.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/thread_annotations.hpp"
#include "desk/records.hpp"
#include "desk/settings.hpp"

namespace qv::desk {

// (first, last) time a route qualified.
struct Hold {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

struct SignalState {
  std::map<std::string, Hold> holds;
  std::map<std::string, std::int64_t> sent;  // route key, or "funding:" + route key -> time of the last event
  std::set<std::string> qualified;
  std::map<std::string, Decimal> funding_seen;  // route key -> last normalised funding, bps of the budget per hour
  std::optional<std::string> last_connection_error;
};

// An event to append: kind, title, text, route (id and time come from the store).
using Raised = std::vector<DeskEvent>;

class Signals {
 public:
  // Evaluates the rows of a pass (or the live row alone) at `now`; the outcome
  // replaces the qualified set and the holds.
  Raised evaluate(const std::vector<DeskRow>& rows, const DeskConfig& config, std::int64_t now);
  // A new non-empty error raises one event; an empty error after one raises "back".
  Raised connection_status(const std::string& error);

  // A material configuration change: holds and qualified routes go, cooldowns stay.
  void clear_routes();
  // A restore: everything but the last connection error goes.
  void reset();
  std::optional<Hold> hold(const std::string& route);
  SignalState state();

 private:
  void funding_alert(const DeskRow& row, const DeskConfig& config, std::int64_t now, Raised& out) REQUIRES(mutex_);

  Mutex mutex_;
  SignalState s_ GUARDED_BY(mutex_);
};

}  // namespace qv::desk
