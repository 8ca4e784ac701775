#pragma once
// Desk: the research desk of one installation. It runs passes over the spot or
// the futures scanner, turns their rows into desk rows keyed by route, records
// them, raises signals, and keeps the trader's own journal of manual positions
// and route reviews. Nothing here places an order.
//
// Locks: `lock_` (re-entrant) guards the configuration, the rows of the last
// pass, the pass fields and every journal write; it is never held across a
// scanner call or a venue request. `job_` admits one pass at a time and is only
// ever tried. The signal state has its own lock inside Signals, so a pass and
// the live step never interleave inside one evaluation.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/concurrency.hpp"
#include "core/event.hpp"
#include "core/json.hpp"
#include "desk/market_context.hpp"
#include "desk/records.hpp"
#include "desk/settings.hpp"
#include "desk/signals.hpp"
#include "desk/store.hpp"

namespace qv::spot {
class SpotScanner;
class LiveBooks;
class SeedSource;
}
namespace qv::futures {
class FuturesScanner;
}

namespace qv::desk {

// What the desk needs of the LAN link; the sync layer implements it. On an
// installation that is not linked, both answer false.
class HostLink {
 public:
  virtual ~HostLink() = default;
  // The spot side is served by a linked host (a local spot pass is refused).
  virtual bool linked() = 0;
  // This installation is a LAN client of a host: the host's desk does the work.
  virtual bool has_peer() = 0;

  // A client's view of its host's desk, taken at once; none without a peer.
  struct HostView {
    std::optional<Json> desk;  // the host's last desk snapshot; none before the first
    std::string peer;          // the host's address
    bool offline = true;       // the link's offline rule
  };
  virtual std::optional<HostView> host_view() { return std::nullopt; }
  // The host's detail of a route (review null); fails with the link's UserError.
  virtual Json host_detail(const std::string& key) {
    (void)key;
    throw std::logic_error("desk: no host to ask");
  }
};

// What the desk reaches of the application that owns it. Every pointer must
// outlive the desk; a missing scanner makes a pass of that mode fail.
struct DeskLinks {
  spot::SpotScanner* spot = nullptr;
  futures::FuturesScanner* futures = nullptr;
  const Event* stop = nullptr;                   // set once at shutdown
  const Event* active = nullptr;                 // cleared while the interface is suspended
  const std::atomic<bool>* background = nullptr;  // background monitoring keeps the desk running
  HostLink* link = nullptr;
  std::string version;                           // shown in the snapshot
  // Replaces the scanners as the source of a pass (tests and benchmarks): the
  // snapshot a pass of that configuration's mode would read.
  std::function<Json(const DeskConfig&)> pass_source;
  // Where the live watch takes its REST seeds; null: the scanners' adapters.
  std::shared_ptr<spot::SeedSource> live_seeds;
};

class Desk {
 public:
  // Creates the workbench tables and loads the stored configuration (a stored
  // document that fails validation fails construction with its rule's message).
  // `reader` serves universe and context; by default the futures scanner's adapters.
  Desk(DeskLinks links, std::filesystem::path path, Clock& clock = system_clock(),
       std::shared_ptr<PerpetualReader> reader = nullptr);
  ~Desk();
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  // ---- scans and signals ----
  Json configure(const Json& raw);
  Json scan();
  Json start();
  Json stop();  // automatic passes off; the snapshot
  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }
  // The desk worker: one cycle a second until the application's `stop` is set.
  void poll();
  // One cycle of the worker; `next_scan` carries the schedule between cycles.
  void poll_once(std::int64_t& next_scan);

  // ---- views ----
  Json snapshot(bool local_only = false);
  Json detail(const std::string& key);
  Json universe();
  Json context(const std::string& key);

  // ---- journal ----
  Json review(const Json& raw);
  Json position(const Json& raw);
  Json settle(const Json& raw);
  std::string export_csv();

  // ---- live watch: one route re-priced from two live books ----
  // Watches the route (UserError "Связка не найдена. Выполните новый проход."
  // for an unknown key) in place of any running watch; the snapshot.
  Json watch(const std::string& key);
  // Closes the running watch, if any. Called by watch, a material configure,
  // the worker when the desk must not run, the unwatch route and the runtime.
  void stop_live();
  bool watching();

  // ---- for the backup and the LAN host ----
  DeskConfig config();
  // Installs a restored configuration and forgets every row and signal.
  void restored(const DeskConfig& config);
  // Held by the backup restore while it replaces the journal tables.
  std::recursive_mutex& journal_lock() { return lock_; }
  // Tried (never waited on) by the backup restore so it never runs beside a pass.
  JobLock& job() { return job_; }
  const Workbench& store() const { return store_; }
  Clock& clock() { return clock_; }

  // Appends an event stamped with the clock.
  void event(const DeskEvent& event);
  // Records observation points for rows whose stamp changed since their last point.
  void record(const std::vector<DeskRow>& rows);

 private:
  Json source_of(const DeskConfig& config);
  void raise(const Raised& events);
  Json live_state();                  // the watch's state, or null
  Json live_id();                     // the watched route key, or null
  std::optional<DeskRow> live_row();  // the watch's current row
  Json view_row(const DeskRow& row, const DeskConfig& config, std::int64_t now);
  Json host_snapshot(Json local, const HostLink::HostView& view);

  DeskLinks links_;
  Workbench store_;
  Clock& clock_;
  std::shared_ptr<PerpetualReader> reader_;

  std::recursive_mutex lock_;
  JobLock job_;
  std::atomic<bool> enabled_{false};
  DeskConfig config_;             // guarded by lock_
  std::vector<DeskRow> current_;  // guarded by lock_
  bool scanning_ = false;         // guarded by lock_
  std::string error_;             // guarded by lock_
  std::int64_t last_attempt_ = 0;  // guarded by lock_
  Json universe_rows_ = Json::array();  // guarded by lock_

  // The watch is replaced and closed outside this lock (closing waits for its legs).
  std::mutex live_lock_;
  std::shared_ptr<spot::LiveBooks> live_;  // guarded by live_lock_
  std::string live_id_;                    // guarded by live_lock_
  std::shared_ptr<spot::SeedSource> seeds_;

  Signals signals_;
  std::mutex record_lock_;
  std::map<std::string, std::int64_t> last_record_;  // guarded by record_lock_
};

}  // namespace qv::desk
