#pragma once
// PublicSpot: the read-only adapter to one venue's public spot market. It turns
// the venue's catalogue, bulk best bid/ask and 50-level book into the common
// records below, paced so that no venue bans the user. What the venue speaks
// (paths, fields, error envelope, pacing) comes from its module (module.hpp);
// the common rules (pacing, status texts, record validation) live here.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/json.hpp"
#include "core/single_flight.hpp"
#include "net/http_get.hpp"
#include "venues/coins.hpp"
#include "venues/dialect.hpp"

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
  std::optional<std::string> max_notional;  // only where the venue carries it (null when none)
  std::optional<std::string> alias;         // only kraken: its altname
  bool has_max_notional = false;            // whether the field exists at all for this venue

  Json to_json() const;  // the record's fields in this order; absent fields left out
};

using Catalog = std::map<std::string, Instrument>;  // symbol -> record

// A catalogue's records by the names a ticker answer may give them: the
// native names, then the aliases over them. Views into the catalogue, which
// must outlive it.
using CatalogLookup = std::unordered_map<std::string_view, const Instrument*>;
CatalogLookup lookup_of(const Catalog& catalog);

// The prices and sizes are kept as the exact decimals the row was checked
// with; their text is written only when the quote is shown.
struct Quote : Instrument {
  std::string exchange;
  Decimal bid;
  Decimal ask;
  std::optional<Decimal> bid_qty;
  std::optional<Decimal> ask_qty;
  std::int64_t received = 0;                // ms, ticker response complete
  std::optional<std::int64_t> source_time;  // ms stamped by the venue

  Json to_json() const;  // exchange, the instrument fields, then the prices
};

// Quotes in the order the venue listed them, with a lookup by symbol beside
// them (rows of equal rank later keep this order).
class QuoteList {
 public:
  using const_iterator = std::vector<Quote>::const_iterator;
  const_iterator begin() const { return quotes_.begin(); }
  const_iterator end() const { return quotes_.end(); }
  std::size_t size() const { return quotes_.size(); }
  bool empty() const { return quotes_.empty(); }
  std::size_t count(std::string_view symbol) const { return index_.count(symbol); }
  const Quote* find(std::string_view symbol) const;  // nullptr when absent
  const Quote& at(std::string_view symbol) const;    // std::out_of_range when absent
  // A later quote of a symbol already listed replaces it in its place.
  void insert_or_assign(Quote quote);
  void reserve(std::size_t quotes);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<Quote> quotes_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

struct TickerBatch {
  std::string exchange;
  QuoteList quotes;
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

struct VenueModule;

// A body read strictly with the venue's error envelope applied (UserError
// with the reader's message, or "<Name> вернул ошибку API.").
Json read_answer(const VenueModule& module, std::string_view exchange, const std::string& text);

// The venue's ticker answer `text` read into quotes of the catalogued
// instruments stamped `received`: through the module's fast reader where it
// decides the text (and `fast` allows it), else strictly; `get` serves any
// further request of the strict reader. Throws as PublicSpot::tickers does.
TickerBatch read_tickers(const VenueModule& module, std::string_view exchange, const Catalog& catalog,
                         const std::string& text, std::int64_t received, bool fast, const Get& get);
// The same with the catalogue's lookup made beforehand (lookup_of(catalog)).
TickerBatch read_tickers(const VenueModule& module, std::string_view exchange, const Catalog& catalog,
                         const CatalogLookup& lookup, const std::string& text, std::int64_t received, bool fast,
                         const Get& get);

// Where a book's latency starts: when this thread's last request through a
// PublicSpot since the timer was made left its pacing slot (the time it was
// made when none did), so the wait for a paced venue's turn is not counted as
// the venue's slowness. One timer per request, on the requesting thread.
class SlotTimer {
 public:
  explicit SlotTimer(Clock& clock);
  std::int64_t start() const;

 private:
  std::int64_t asked_;
};

class PublicSpot {
 public:
  using Params = venues::Params;

  // Refuses a key outside EXCHANGES with "Неизвестная биржа.". The host is the
  // registry's (or its override). The getter and the clock must outlive the adapter.
  PublicSpot(std::string exchange, net::HttpGetter& http, Clock& clock = system_clock());

  // One paced public GET of host + path + "?" + params; the parsed body once the
  // venue's error envelope has been applied.
  Json _get(std::string_view path, const Params& params = {});

  // The same GET as a reader of the venue's module takes it.
  Get getter();

  std::shared_ptr<const Catalog> instruments();
  std::optional<Instrument> instrument(const Json& row) const;
  // The venue's coin networks, read at most once an hour like the catalogue
  // (a failed read is not repeated for a minute); null when the venue
  // publishes none or it could not be read. Never throws.
  std::shared_ptr<const CoinNetworks> coins();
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
  // The paced GET with the status texts applied: the body as it came.
  std::string fetch(std::string_view path, const Params& params);
  std::string exchange_;
  const VenueModule& module_;
  net::HttpGetter& http_;
  Clock& clock_;
  std::chrono::milliseconds interval_;

  struct StoredCatalog {
    std::shared_ptr<const Catalog> catalog;
    std::shared_ptr<const CatalogLookup> lookup;  // made once per catalogue, not per ticker batch
    std::int64_t time = 0;
  };
  SingleFlight<StoredCatalog> catalog_;
  StoredCatalog stored_catalog();

  struct StoredCoins {
    std::shared_ptr<const CoinNetworks> coins;  // the last list read, kept when a later read fails
    std::int64_t time = 0;
    std::int64_t failed = 0;  // when the last read failed, 0 after a success
  };
  SingleFlight<StoredCoins> coins_;

  std::mutex rate_lock_;
  std::chrono::steady_clock::time_point next_request_{};
  std::chrono::steady_clock::time_point blocked_until_{};
};

}  // namespace qv::venues
