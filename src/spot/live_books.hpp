#pragma once
// LiveBooks: the live two-leg watch of one route. Each leg whose venue has a
// stream (bybit, binance, okx) runs on a thread of its own: a REST seed, a new
// connection, the subscription, then a BookState kept from the messages. Any
// failure invalidates the leg's book, records the reason and reconnects after
// a back-off of 1, 2, 4 ... 30 s (back to the first after an accepted message),
// so no price is shown again before a new full snapshot over a new connection.
//
// Threads: row, snapshot and close are safe from any thread. One re-entrant
// lock guards the books, errors and connections; no network wait happens under
// it. close ends every leg within its time-outs; an object is not restarted.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/json.hpp"

namespace qv::spot {

inline constexpr std::string_view kLiveErrorPrefix = "Поток недоступен; ждём новое подключение и полный снимок. ";
inline constexpr std::string_view kLiveNote = "Поток двух ног. После обрыва расчёт недоступен до нового полного снимка.";
inline constexpr std::string_view kRestOnly =
    "Поток доступен для Bybit, Binance и OKX; остальные площадки остаются в REST-обзоре.";

// Where a leg's REST seed comes from: for a spot leg the spot scanner's adapter
// of the venue, for a perpetual leg the venue's futures adapter. Called from
// the leg threads, possibly at the same time; may block and throw.
class SeedSource {
 public:
  virtual ~SeedSource() = default;
  // The REST book record of the symbol on the leg (a leg label), with at least
  // symbol, base, native, qty_step, min_qty, min_notional, max_qty, and
  // contract_value for a perpetual.
  virtual Json seed(const std::string& leg, const std::string& symbol) = 0;
};

struct LiveTiming {
  std::chrono::milliseconds connect_timeout{5'000};
  std::chrono::milliseconds receive_timeout{5'000};
  std::chrono::milliseconds close_timeout{1'000};
  std::chrono::milliseconds keep_alive{15'000};  // of traffic, on the monotonic clock
  std::chrono::milliseconds first_backoff{1'000};
  std::chrono::milliseconds max_backoff{30'000};
  std::chrono::milliseconds join_timeout{6'000};  // per leg thread in close
  std::int64_t stale_ms = 10'000;                 // book age at which a silent connection fails
};

class LiveBooks {
 public:
  // original: the desk's route row (buy, sell, symbol, buy_fee_bps,
  // sell_fee_bps, optional observed_at; every field is copied into the live
  // row); config: the desk settings (budget is read).
  LiveBooks(std::shared_ptr<SeedSource> seeds, Json original, Json config, Clock& clock = system_clock(),
            LiveTiming timing = {});
  ~LiveBooks();  // closes
  LiveBooks(const LiveBooks&) = delete;
  LiveBooks& operator=(const LiveBooks&) = delete;

  // Starts a thread per supported leg; an unsupported one gets its error once.
  void start();
  // The body of a leg thread ("buy" or "sell"): returns once closed.
  void run(const std::string& leg);
  // The route re-priced from the two live books, or nothing while either has
  // no fresh valid book or they cannot be priced. Never throws.
  std::optional<Json> row();
  // {row, errors, active, note}.
  Json snapshot();
  void close();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The first `count` characters (code points) of UTF-8 text.
std::string utf8_prefix(const std::string& text, std::size_t count);

}  // namespace qv::spot
