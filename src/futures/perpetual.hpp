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

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/json.hpp"
#include "net/http_get.hpp"
#include "venues/dialect.hpp"
#include "venues/registry.hpp"

namespace qv::venues {
class BybitMarket;
class PublicSpot;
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

// What the futures scanner needs of a perpetual venue; book is optional.
class PerpetualProvider {
 public:
  virtual ~PerpetualProvider() = default;
  virtual Json fetch(const std::string& symbol) = 0;
  virtual bool has_book() const { return false; }
  virtual Json book(const std::string& symbol);  // throws unless has_book()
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
  Json fetch(const std::string& symbol) override;
  bool has_book() const override { return true; }
  // A fresh book of a symbol an earlier fetch has recorded.
  Json book(const std::string& symbol) override;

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
  Json normalised_book(const venues::PerpetualSpec& spec, const RawBook& raw) const;

  std::string exchange_;
  const venues::PerpetualDialect& dialect_;
  Clock& clock_;
  std::unique_ptr<venues::PublicSpot> public_;
  std::unique_ptr<venues::BybitMarket> bybit_;

  std::mutex catalog_lock_;
  Catalog catalog_;
  std::int64_t catalog_time_ = 0;

  // Written one entry at a time; guarded so a reader never sees a half-built map.
  mutable std::mutex specs_lock_;
  std::map<std::string, venues::PerpetualSpec> specs_;
};

// Book normalisation shared by fetch and book: positive quantities only,
// quantities times the contract value (okx) in base coin, sorted sides,
// "Некорректный стакан фьючерса." / "Перекрещенный стакан." on bad books.
// Returns {"asks": [...], "bids": [...]}.
Json normalise_levels(const Json& asks, const Json& bids, const Decimal& multiplier);


}  // namespace qv::futures
