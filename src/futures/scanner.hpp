#pragma once
// Read-only analytics of USDT linear perpetuals across bybit, binance and okx:
// one scan reads a quote with funding per venue and symbol, a fresh perpetual
// and spot book per quote, and prices perpetual-perpetual and spot-perpetual
// entries with the depth price. Only the last scan is kept, in memory.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/concurrency.hpp"
#include "core/json.hpp"
#include "futures/perpetual.hpp"
#include "net/http_get.hpp"
#include "spot/hints.hpp"
#include "spot/scanner.hpp"

namespace qv::futures {

using Providers = std::map<std::string, std::shared_ptr<PerpetualProvider>>;  // venue key -> adapter

// One priced entry: buy on one leg (a perpetual or a spot book), sell on another.
struct Route {
  std::string kind;  // "futures-futures" or "spot-futures"
  std::string symbol;
  std::string buy;   // leg labels: a venue key or "<key>:spot"
  std::string sell;
  std::int64_t checked_at = 0;
  std::optional<spot::DepthResult> depth;
  std::string error;  // "" when priced
  std::optional<std::string> roundtrip_fees_estimate;
  // A spot-futures route only: what the venue's coin list says of the coin.
  // Snapshots write it after every other key.
  std::optional<spot::Hints> hints = std::nullopt;  // initialised: routes built without naming it stay valid

  // kind, symbol, buy, sell, checked_at, depth, error, [roundtrip_fees_estimate].
  Json to_json() const;
};

class FuturesScanner {
 public:
  // One Perpetual and one spot adapter per venue of VENUES over `http`.
  explicit FuturesScanner(net::HttpGetter& http, Clock& clock = system_clock());
  // Injected adapters (tests, the desk). No request is made.
  FuturesScanner(Providers providers, spot::Providers spots, Clock& clock = system_clock());

  static Json default_config();

  Json snapshot() const;
  // `raw`: any subset of budget, fee_bps, symbols, exchanges, spot_fee_bps.
  Json scan(const Json& raw);
  std::string export_csv() const;

  // When set, the symbols a scan may ask for; SYMBOLS otherwise.
  void set_allowed_symbols(std::optional<std::vector<std::string>> symbols);
  // The list set last, or nothing while none is set.
  std::optional<std::vector<std::string>> allowed_symbols() const;

  const Providers& providers() const { return providers_; }
  const spot::Providers& spots() const { return spots_; }

  // Each request of a scan gets at most `request` (4 s), each of its phases at
  // most `phase` (8 s); a venue that runs into either is skipped for the rest
  // of that scan. Set before scans start (tests).
  void set_waits(std::chrono::milliseconds request, std::chrono::milliseconds phase) {
    request_wait_ = request;
    phase_wait_ = phase;
  }

 private:
  std::chrono::milliseconds request_wait_{4000};
  std::chrono::milliseconds phase_wait_{8000};
  Json validated(const Json& raw) const;
  void run(const Json& config);  // steps of one scan after the job is held
  std::vector<std::string> allowed() const;

  Clock& clock_;
  Providers providers_;
  spot::Providers spots_;
  mutable RecursiveMutex lock_;
  JobLock job_;
  std::optional<std::vector<std::string>> allowed_symbols_ GUARDED_BY(lock_);
  // The last scan's state.
  bool scanning_ GUARDED_BY(lock_) = false;
  std::optional<std::int64_t> last_scan_ GUARDED_BY(lock_);
  std::vector<PerpetualQuote> quotes_ GUARDED_BY(lock_);
  std::vector<Route> routes_ GUARDED_BY(lock_);
  // "venue:[market:]symbol" -> text, in completion order.
  std::vector<std::pair<std::string, std::string>> errors_ GUARDED_BY(lock_);
  Json config_ GUARDED_BY(lock_);
  std::optional<Json> progress_ GUARDED_BY(lock_);  // while a scan runs
};

// The spot adapters of the three venues, as spot-scanner providers.
spot::Providers futures_spot_providers(net::HttpGetter& http, Clock& clock = system_clock());

// A futures book as the record the depth price works on.
spot::Book spot_book(const PerpetualBook& book);

}  // namespace qv::futures
