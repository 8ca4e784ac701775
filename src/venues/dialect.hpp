#pragma once
// What a venue module's readers hand to the common rules, and the small reading
// helpers the nine modules share. A reader sees raw JSON rows and answers in its
// venue's own shape; the common rules (symbol pattern, leveraged tokens, decimal
// bounds, price and freshness checks) are applied afterwards by the adapters.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "core/json.hpp"

namespace qv::venues {

using Params = std::vector<std::pair<std::string, std::string>>;
// One paced public GET of the venue's adapter (status texts and the venue's error
// envelope applied): path and parameters to the parsed body.
using Get = std::function<Json(const std::string& path, const Params& params)>;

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
  Json max_notional;  // only where the venue carries it; null, "" or <= 0 gives none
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

// A USDT linear perpetual contract: quantities in base coin, prices in USDT,
// decimals as plain text.
struct PerpetualSpec {
  std::string symbol;  // base + "USDT"
  std::string base;
  std::string quote = "USDT";
  std::string settle = "USDT";
  std::string native;
  std::string qty_step;
  std::string min_qty;
  std::string min_notional = "0";
  std::optional<std::string> max_qty;
  std::optional<std::string> max_notional;
  bool has_max_notional = false;  // whether the venue carries the field at all
  std::string contract_value = "1";  // coins per contract; book sizes are multiplied by it

  // symbol, base, quote, settle, native, qty_step, min_qty, min_notional,
  // max_qty, [max_notional], contract_value.
  Json to_json() const;
};

using PerpetualCatalog = std::map<std::string, PerpetualSpec>;  // symbol -> contract

struct FundingEvent {
  std::int64_t time = 0;  // ms of the settlement
  std::string rate;       // plain decimal text

  Json to_json() const { return Json{{"time", time}, {"rate", rate}}; }
};

// What a venue publishes about one contract besides its book; raw values go
// through the decimal rules of the futures adapter.
struct PerpetualFacts {
  Json bid;
  Json ask;
  Json mark;
  std::optional<std::string> index;  // the venue's text, when it gives one
  Json rate;
  std::int64_t next_funding = 0;
  std::int64_t time = 0;  // the quote's own time stamp
  std::vector<FundingEvent> history;
  std::optional<Decimal> interval_hours;  // nothing: no regular interval could be told
};

// Helpers for the modules' readers.
std::string text_form(const Json& value);                 // text as is, numbers in decimal digits
std::string number_text(const Json& value);               // the same for a text or number only; throws otherwise
std::optional<std::int64_t> integer_time(const Json& v);  // null/absent-like -> nullopt; integer or digit text
std::int64_t whole_time(const Json& v);                   // integer ms from a number or digit text; throws otherwise
std::string decimal_power_step(const Json& precision);    // 10^-p for a whole p in 0..18 ("Точность количества")
Decimal step(const Json& precision);                      // the same as a decimal
std::string plain(const Json& value);                     // dec(value) in plain text form
// A venue's time stamp in ms through the whole-number input rule ("Время источника").
std::int64_t source_millis(const Json& value);
std::optional<std::int64_t> optional_source_millis(const Json& row, const char* key);  // nothing when not given

// A field counts as given when it is there and neither null nor an empty text
// (venues write both for "no value").
bool given(const Json& row, const char* key);
Json given_or_null(const Json& row, const char* key);  // the field when given, else null
const Json* field(const Json& object, const char* key);  // nullptr when absent or not an object
bool empty_value(const Json* value);                      // absent, null or ""
std::optional<std::int64_t> optional_whole_time(const Json& object, const char* key);

// Row rules of the venues that compute their limits in decimals.
struct DecimalValues {
  std::string base;
  std::string native;
  Decimal qty_step;
  Decimal min_qty;
  Decimal min_notional;
  std::optional<Decimal> max_qty;
  std::optional<Decimal> max_notional;
  std::optional<std::string> alias;

  InstrumentValues values() const;  // as decimal texts, null where none
};

[[noreturn]] void bad_shape(std::string_view exchange, std::string_view what);  // a body not in the documented shape
const Json& array_at(std::string_view exchange, const Json& value, std::string_view what);  // value, when a list
bool is_text(const Json& row, const char* key, std::string_view expected);
bool text_or(const Json& row, const char* key, std::string_view fallback, std::string_view expected);  // absent: fallback
bool is_true(const Json& row, const char* key);
const std::string& text(const Json& row, const char* key);
Decimal required(const Json& row, const char* key);
Decimal or_zero(const Json& row, const char* key);  // zero when not given
std::optional<Decimal> optional_value(const Json& row, const char* key);
// The smallest of the given values that are above zero.
std::optional<Decimal> smallest_positive(const Json& a, const char* ka, const Json& b, const char* kb);
void keep_larger(Decimal& current, const Decimal& other);
std::vector<std::string> split(const std::string& text, char sep);
// Maps from pair key to row (Kraken) as lists, the key stored under `field`.
Json keyed_rows(std::string_view exchange, const Json& body, const char* field);
RawBook levels_of(std::string_view exchange, const Json& data, std::optional<std::int64_t> time);

// Funding interval in hours from settlement times, or nothing when the gaps do
// not show one regular interval. At least three distinct settlements are needed.
std::optional<Decimal> funding_interval(const std::vector<FundingEvent>& history);

}  // namespace qv::venues
