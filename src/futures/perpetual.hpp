#pragma once
// Public USDT linear perpetual data of bybit, binance and okx: the contract
// catalogue, a quote with its published funding, and a 50-level book. All
// quantities come out in base coin and all prices in USDT, so a perpetual book
// of one venue can be priced against any other book without venue knowledge.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/json.hpp"
#include "core/single_flight.hpp"
#include "net/http_get.hpp"
#include "venues/dialect.hpp"
#include "venues/public_spot.hpp"
#include "venues/registry.hpp"

namespace qv::venues {
class BybitMarket;
struct PerpetualDialect;
}

namespace qv::futures {

// The perpetual venues, in the order of the futures lists (the registry's).
inline constexpr auto VENUES = venues::PERPETUAL_VENUES;
// Symbols a futures scan accepts unless its allowed list is widened.
inline constexpr std::array<std::string_view, 3> SYMBOLS{"BTCUSDT", "ETHUSDT", "SOLUSDT"};

inline constexpr std::string_view FUNDING_KIND =
    "опубликованная / индикативная ставка, не гарантия следующей выплаты";

inline constexpr std::int64_t CATALOG_TTL_MS = 3'600'000;

bool is_venue(std::string_view key);

// Funding interval in hours from settlement times ({"time": ms or its text}),
// or nothing when the gaps do not show one regular interval. At least three
// distinct settlements are needed.
std::optional<Decimal> funding_interval(const Json& history);

// Contract specifications by symbol.
using Catalog = venues::PerpetualCatalog;

// A fresh perpetual book: sizes in base coin, prices in USDT, as plain texts.
struct PerpetualBook {
  std::vector<venues::Level> asks;  // ascending by price
  std::vector<venues::Level> bids;  // descending by price
  venues::PerpetualSpec spec;
  std::string exchange;
  std::int64_t received = 0;
  std::optional<std::int64_t> source_time;
  std::int64_t latency_ms = 0;

  // asks, bids ([[price, size], ...]), the spec's fields, exchange, received,
  // source_time, latency_ms.
  Json to_json() const;
};

// A quote with its published funding, and the book read with it.
struct PerpetualQuote {
  std::string exchange;
  std::string symbol;
  std::string base;
  std::string bid;
  std::string ask;
  std::string mark;
  std::optional<std::string> index;  // the venue's text, when it gives one
  std::int64_t time = 0;             // the venue's time of the quote
  std::int64_t received = 0;
  std::string funding_rate;
  std::int64_t next_funding = 0;
  std::optional<std::string> funding_interval_hours;
  std::optional<std::string> funding_24h_pct;
  std::vector<venues::FundingEvent> history;
  std::optional<PerpetualBook> book;
  std::string contract_value = "1";

  // exchange, symbol, base, market, settle, bid, ask, mark, index, time,
  // received, funding_rate, next_funding, funding_interval_hours,
  // funding_24h_pct, funding_kind, history, book (null when none), contract_value.
  Json to_json() const;
};

// What the futures scanner needs of a perpetual venue; book is optional.
class PerpetualProvider {
 public:
  virtual ~PerpetualProvider() = default;
  virtual PerpetualQuote fetch(const std::string& symbol) = 0;
  virtual bool has_book() const { return false; }
  virtual PerpetualBook book(const std::string& symbol);  // throws unless has_book()
};

class Perpetual : public PerpetualProvider {
 public:
  // No request is made here. Refuses an exchange outside VENUES. The getter and
  // the clock must outlive the adapter.
  Perpetual(std::string exchange, net::HttpGetter& http, Clock& clock = system_clock());
  ~Perpetual() override;

  // The cached catalogue, loaded when empty or an hour old.
  Catalog instruments();
  // A quote with funding data and a fresh book; records the contract spec.
  PerpetualQuote fetch(const std::string& symbol) override;
  bool has_book() const override { return true; }
  // A fresh book of a symbol an earlier fetch has recorded.
  PerpetualBook book(const std::string& symbol) override;

  const std::string& exchange() const { return exchange_; }
  std::optional<venues::PerpetualSpec> spec(const std::string& symbol) const;
  // The public GET (pacing, status texts, envelope) the desk reuses.
  venues::PublicSpot& public_get() { return *public_; }

 private:
  venues::PerpetualSpec catalog_spec(const std::string& symbol);
  struct RawBook {
    venues::RawBook levels;
    std::int64_t start = 0;
    std::int64_t received = 0;
  };
  RawBook request_book(const venues::PerpetualSpec& spec);
  PerpetualBook normalised_book(const venues::PerpetualSpec& spec, const RawBook& raw) const;

  std::string exchange_;
  const venues::PerpetualDialect& dialect_;
  Clock& clock_;
  std::unique_ptr<venues::PublicSpot> public_;
  std::unique_ptr<venues::BybitMarket> bybit_;

  struct StoredCatalog {
    std::shared_ptr<const Catalog> catalog;
    std::int64_t time = 0;
  };
  SingleFlight<StoredCatalog> catalog_;

  // Written one entry at a time; guarded so a reader never sees a half-built map.
  mutable std::mutex specs_lock_;
  std::map<std::string, venues::PerpetualSpec> specs_;
};

// Book normalisation shared by fetch and book: positive quantities only,
// quantities times the contract value (okx) in base coin, sorted sides,
// "Некорректный стакан фьючерса." / "Перекрещенный стакан." on bad books.
struct Sides {
  std::vector<venues::Level> asks;
  std::vector<venues::Level> bids;
};
Sides normalised_sides(const Json& asks, const Json& bids, const Decimal& multiplier);
// The same as {"asks": [...], "bids": [...]}.
Json normalise_levels(const Json& asks, const Json& bids, const Decimal& multiplier);


}  // namespace qv::futures
