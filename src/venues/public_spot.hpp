#pragma once
// PublicSpot: the read-only adapter to one venue's public spot market. It turns
// the venue's catalogue, bulk best bid/ask and 50-level book into the common
// records below, paced so that no venue bans the user. Venue-specific paths and
// fields live in a table of per-venue functions (SpotFormat); the common rules
// (pacing, status texts, error envelopes, record validation) live here.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "net/http_get.hpp"

namespace qv::venues {

// "^[A-Z0-9]{1,30}$" in full.
bool valid_symbol(std::string_view value);
inline bool valid_symbol(const std::string& value) { return valid_symbol(std::string_view(value)); }
inline bool valid_symbol(const char* value) { return valid_symbol(std::string_view(value)); }
bool valid_symbol(const Json& value);  // only a text value can be valid

// All numbers are decimal values in their plain text form (1E-8, 0.000001).
struct Instrument {
  std::string symbol;  // base + "USDT"
  std::string base;
  std::string quote = "USDT";
  std::string native;  // the venue's own identifier, used in every request
  std::string qty_step;
  std::string min_qty;
  std::string min_notional = "0";
  std::optional<std::string> max_qty;
  std::optional<std::string> max_notional;  // only the venues beyond ORIGINAL carry it (null when none)
  std::optional<std::string> alias;         // only kraken: its altname
  bool has_max_notional = false;            // whether the field exists at all for this venue

  Json to_json() const;  // the record's fields in this order; absent fields left out
};

using Catalog = std::map<std::string, Instrument>;  // symbol -> record

struct Quote : Instrument {
  std::string exchange;
  std::string bid;
  std::string ask;
  std::optional<std::string> bid_qty;
  std::optional<std::string> ask_qty;
  std::int64_t received = 0;                // ms, ticker response complete
  std::optional<std::int64_t> source_time;  // ms stamped by the venue

  Json to_json() const;  // exchange, the instrument fields, then the prices
};

struct TickerBatch {
  std::string exchange;
  std::map<std::string, Quote> quotes;  // symbol -> quote
  std::int64_t received = 0;
  std::int64_t latency_ms = 0;
  std::int64_t catalog_count = 0;
  std::int64_t rejected = 0;  // rows of catalogued instruments that failed validation

  Json to_json() const;
};

struct Level {
  std::string price;
  std::string size;
  bool operator==(const Level&) const = default;
};

struct BookRecord : Instrument {
  std::vector<Level> asks;  // ascending by price
  std::vector<Level> bids;  // descending by price
  std::string exchange;
  std::int64_t received = 0;
  std::optional<std::int64_t> source_time;
  std::int64_t latency_ms = 0;

  Json to_json() const;  // asks, bids ([[price, size], ...]), the instrument fields, then the rest
};

// What a venue's catalogue row yields before the common rules: the values are
// raw JSON (text or number, null when the venue gives none) and go through the
// decimal input rules afterwards.
struct InstrumentValues {
  std::string base;
  std::string native;
  Json step;
  Json min_qty;
  Json min_notional;  // null or "" gives "0"
  Json max_qty;       // null or "" gives none
  Json max_notional;  // venues beyond ORIGINAL only; null, "" or <= 0 gives none
  std::optional<std::string> alias;
};

struct TickerRows {
  Json rows = Json::array();
  std::optional<std::int64_t> response_time;
};

struct TickerValues {
  Json bid;
  Json ask;
  Json bid_qty;  // null: the venue gives no size
  Json ask_qty;
  std::optional<std::int64_t> source_time;
};

struct RawBook {
  Json asks = Json::array();
  Json bids = Json::array();
  std::optional<std::int64_t> time;
};

class PublicSpot;

// The venue-specific part of the adapter. Functions may throw anything for a
// malformed row (the row is then left out or counted as rejected) and a
// UserError for refusals the user should read.
struct SpotFormat {
  std::string_view exchange;
  std::string_view ticker_key;  // field that names a ticker row's instrument
  bool has_max_notional;        // records carry max_notional
  Json (*catalogs)(PublicSpot& adapter);                                // raw catalogue rows (an array)
  std::optional<InstrumentValues> (*instrument)(const Json& row);       // nullopt: not an active USDT spot row
  TickerRows (*tickers)(PublicSpot& adapter);
  TickerValues (*ticker_values)(const Json& row, std::optional<std::int64_t> response_time);
  RawBook (*book)(PublicSpot& adapter, const std::string& native);
};

// The format of a venue, or nullptr when none is registered for it.
const SpotFormat* spot_format(std::string_view exchange);

// Helpers for the venue functions.
std::string text_form(const Json& value);                // text as is, numbers in decimal digits
std::optional<std::int64_t> integer_time(const Json& v);  // null/absent-like -> nullopt; integer or digit text
std::string decimal_power_step(const Json& precision);   // 10^-p for a whole p in 0..18 ("Точность количества")

class PublicSpot {
 public:
  using Params = std::vector<std::pair<std::string, std::string>>;

  // Refuses a key outside EXCHANGES with "Неизвестная биржа.". The host is the
  // registry's (or its override). The getter and the clock must outlive the adapter.
  PublicSpot(std::string exchange, net::HttpGetter& http, Clock& clock = system_clock());

  // One paced public GET of host + path + "?" + params; the parsed body once the
  // venue's error envelope has been applied.
  Json _get(std::string_view path, const Params& params = {});

  std::shared_ptr<const Catalog> instruments();
  std::optional<Instrument> instrument(const Json& row) const;
  TickerBatch tickers();
  BookRecord book(const std::string& symbol);

  const std::string& exchange() const { return exchange_; }
  Clock& clock() { return clock_; }

  // Replaceable before the adapter is shared between threads (the futures
  // adapters point a binance adapter at the futures REST host).
  std::string host;

  static constexpr std::size_t MAX_BODY = 12'000'000;
  static constexpr std::int64_t CATALOG_TTL_MS = 3'600'000;

 private:
  const SpotFormat& format() const;

  std::string exchange_;
  net::HttpGetter& http_;
  Clock& clock_;
  std::chrono::milliseconds interval_;

  std::recursive_mutex catalog_lock_;
  std::shared_ptr<const Catalog> catalog_;
  std::int64_t catalog_time_ = 0;

  std::mutex rate_lock_;
  std::chrono::steady_clock::time_point next_request_{};
  std::chrono::steady_clock::time_point blocked_until_{};
};

}  // namespace qv::venues
