#pragma once
// SpotScanner: the read-only cross-venue spot scanner. A scan reads bulk tickers
// of the enabled venues, ranks candidates, re-prices the best five against two
// fresh books, tracks how long each candidate has been seen and stores every
// candidate as an observation.
//
// Two locks: `lock_` guards the in-memory state and is never held across network
// or database work, so snapshot() answers at once during a scan; `job_` admits
// one of configure, run, verify and probe at a time and is only ever tried.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/concurrency.hpp"
#include "core/event.hpp"
#include "core/json.hpp"
#include "spot/hints.hpp"
#include "spot/market.hpp"
#include "spot/pricing.hpp"
#include "spot/store.hpp"

namespace qv::spot {

// One venue's public spot market as the scanner needs it. Every call may block
// on the network and may throw: a UserError carries a text for the user, any
// other failure is replaced by the scanner's generic text.
class SpotProvider {
 public:
  virtual ~SpotProvider() = default;
  virtual bool has_catalog() const { return true; }
  virtual void instruments() = 0;  // fetches (or reuses) the catalogue
  virtual TickerBatch tickers() = 0;
  virtual Book book(const std::string& symbol) = 0;
  // The venue's coin networks for identity and transfer hints; null when it
  // publishes none or they could not be read. Never throws.
  virtual std::shared_ptr<const venues::CoinNetworks> coins() { return nullptr; }
};

using Providers = std::map<std::string, std::shared_ptr<SpotProvider>>;  // venue key -> adapter

// A venue's entry in the snapshot's `exchanges`: a scan's ticker figures, a
// probe's latency, or the failure's text.
struct VenueStatus {
  bool ok = false;
  std::int64_t count = 0;
  std::string error;                           // when not ok
  std::optional<std::int64_t> catalog_count;   // a scan's entry only
  std::optional<std::int64_t> rejected;        // a scan's entry only
  std::int64_t received = 0;
  std::int64_t latency_ms = 0;

  static VenueStatus scanned(const TickerBatch& batch);
  static VenueStatus probed(const TickerBatch& batch);
  static VenueStatus failed(std::string error);
  // ok, count, then error; or catalog_count, rejected, received, latency_ms
  // (a scan); or latency_ms, received (a probe).
  Json to_json() const;
};

// One candidate as the scanner keeps it between scans: its preliminary figures,
// the result of its depth check and how long it has been seen.
struct CandidateRow {
  Candidate candidate;
  std::string status = "preliminary";  // or depth_positive, depth_negative, depth_error
  std::optional<DepthResult> depth;
  std::optional<std::string> depth_error;
  bool error_after_seen = false;  // a verification added the error after the continuity fields
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;
  std::int64_t samples = 0;  // 0 until the scan has counted it
  std::optional<Hints> hints;  // from the venues' coin lists; written last

  void priced(const DepthResult& result);  // status from the result's sign; no error
  void refused(std::string reason);        // status depth_error, no depth
  // The candidate's row with status, depth and depth_error, then first_seen,
  // last_seen and samples, then hints.
  Json to_json() const;
};

class SpotScanner {
 public:
  // With a path, opens or creates the store and loads the stored settings
  // (a stored value that fails validation fails construction). Without a path
  // nothing is read or written.
  SpotScanner(std::optional<std::filesystem::path> path, Providers providers, Clock& clock = system_clock());

  // Validates a settings map into a complete, normalised one.
  static Json settings(const Json& raw);
  static Json defaults();

  void configure(const Json& raw);
  Json snapshot();
  Json run(bool persist = true);
  Json verify(const std::string& candidate_id);
  std::string export_csv();
  Json probe(const std::string& exchange);
  Json set_enabled(bool enabled);

  // The scheduler loop: `wait` waits up to the given time for the stop event and
  // returns true once it is set.
  void poll(const std::function<bool(std::chrono::milliseconds)>& wait);
  void poll(const Event& stop);

  // How long a scan waits for the venues' ticker batches (6 s: well inside the
  // 10-second freshness of their quotes). Set before scans start (tests).
  void set_ticker_wait(std::chrono::milliseconds wait) { ticker_wait_ = wait; }
  // One scheduler decision: runs a due scan on the calling thread, swallowing its failure.
  bool poll_once();

  std::shared_ptr<SpotProvider> provider(const std::string& exchange) const;
  Json config();

 private:
  struct Seen {
    std::int64_t first_seen;
    std::int64_t last_seen;
    std::int64_t samples;
  };

  void run_locked(const Json& config, bool persist);
  void mark_progress(const std::string& venue, bool ok);
  Json payload(const Json& config, const CandidateRow& row) const;

  std::optional<SpotStore> store_;
  Providers providers_;
  Clock& clock_;
  std::chrono::milliseconds ticker_wait_{6000};

  RecursiveMutex lock_;
  JobLock job_;

  struct Probe {
    std::string exchange;
    std::int64_t time = 0;
    VenueStatus entry;
  };

  bool enabled_ GUARDED_BY(lock_) = false;
  Json config_ GUARDED_BY(lock_);
  std::map<std::string, Seen> observations_ GUARDED_BY(lock_);
  std::uint64_t forgotten_ GUARDED_BY(lock_) = 0;  // counts clearings of `observations_`
  std::optional<std::int64_t> last_scan_ GUARDED_BY(lock_);
  std::optional<std::int64_t> last_attempt_ GUARDED_BY(lock_);
  bool scanning_ GUARDED_BY(lock_) = false;
  std::vector<CandidateRow> rows_ GUARDED_BY(lock_);
  std::map<std::string, VenueStatus> exchanges_ GUARDED_BY(lock_);
  std::int64_t shared_pairs_ GUARDED_BY(lock_) = 0;
  std::int64_t candidate_count_ GUARDED_BY(lock_) = 0;
  std::string error_ GUARDED_BY(lock_);
  std::int64_t history_count_ GUARDED_BY(lock_) = 0;
  std::optional<Probe> last_probe_ GUARDED_BY(lock_);
  // While a scan runs: {"started": ms, "venues": {key: "pending" | "done" | "failed"}}.
  std::optional<Json> progress_ GUARDED_BY(lock_);
};

}  // namespace qv::spot
