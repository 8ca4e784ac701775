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
#include "spot/scanner.hpp"

namespace qv::futures {

using Providers = std::map<std::string, std::shared_ptr<PerpetualProvider>>;  // venue key -> adapter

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

 private:
  Json validated(const Json& raw) const;
  void run(const Json& config);  // steps of one scan after the job is held
  std::vector<std::string> allowed() const;

  Clock& clock_;
  Providers providers_;
  spot::Providers spots_;
  mutable RecursiveMutex lock_;
  JobLock job_;
  std::optional<std::vector<std::string>> allowed_symbols_ GUARDED_BY(lock_);
  Json state_ GUARDED_BY(lock_);
};

// The spot adapters of the three venues, as spot-scanner providers.
spot::Providers futures_spot_providers(net::HttpGetter& http, Clock& clock = system_clock());

// A futures book map as the record the depth price works on.
spot::Book book_from_json(const Json& book);

}  // namespace qv::futures
