// BingX: the public spot API (/openApi/spot/v1). It allows about one request a
// second per address, so its adapter is paced far slower than the others.
#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/module.hpp"

namespace qv::venues {

namespace {

constexpr std::string_view kName = "bingx";

bool api_error(const Json& body) { return !(body.is_object() && body.contains("code") && text_form(body.at("code")) == "0"); }

Json catalogs(const Get& get) {
  return array_at(kName, get("/openApi/spot/v1/common/symbols", {}).at("data").at("symbols"), "data.symbols");
}

std::optional<InstrumentValues> instrument(const Json& row) {
  const std::string& symbol = text(row, "symbol");
  auto parts = split(symbol, '-');
  if (parts.size() != 2) return std::nullopt;
  auto status = row.find("status");
  bool active = status != row.end() && status->is_number() && *status == 1;
  if (parts[1] != "USDT" || !active || !is_true(row, "apiStateBuy") || !is_true(row, "apiStateSell"))
    return std::nullopt;
  return DecimalValues{parts[0],
                       symbol,
                       required(row, "stepSize"),
                       required(row, "minQty"),
                       required(row, "minNotional"),
                       optional_value(row, "maxQty"),
                       optional_value(row, "maxMarketNotional"),
                       {}}
      .values();
}

TickerRows tickers(const Get& get) {
  return {array_at(kName, get("/openApi/spot/v1/ticker/24hr", {}).at("data"), "data"), std::nullopt};
}

TickerValues ticker_values(const Json& row, std::optional<std::int64_t>) {
  // A missing, empty or zero close time means the row carries no time at all.
  std::optional<std::int64_t> close;
  if (given(row, "closeTime"))
    if (std::int64_t t = source_millis(row.at("closeTime")); t != 0) close = t;
  // Sizes are bidQty/askQty in the current reference, bidVolume/askVolume in older answers.
  auto size = [&row](const char* current, const char* older) {
    return given(row, current) ? row.at(current) : given_or_null(row, older);
  };
  return {row.at("bidPrice"), row.at("askPrice"), size("bidQty", "bidVolume"), size("askQty", "askVolume"), close};
}

// The same answer read without a tree (fast_tickers.hpp).
FastValues fast_values(const FastRow& row, std::optional<std::int64_t>) {
  std::optional<std::int64_t> close;
  if (row.given(6))
    if (std::int64_t t = source_millis(row.at(6)); t != 0) close = t;
  auto size = [&row](std::size_t current, std::size_t older) {
    return row.given(current) ? row.at(current) : row.given_or_null(older);
  };
  return {row.at(0), row.at(1), size(2, 3), size(4, 5), close};
}

bool fast_envelope(const JsonToken& code) {
  return (code.is_plain_string() || code.kind == JsonToken::Kind::Number) && code.text == "0";
}

constexpr FastTickerReader kFastTickers{
    "/openApi/spot/v1/ticker/24hr", {}, {},
    {"symbol", {"bidPrice", "askPrice", "bidQty", "bidVolume", "askQty", "askVolume", "closeTime"}, {"data"}, "code",
     fast_envelope, {}, 0, nullptr},
    fast_values};

RawBook book(const Get& get, const std::string& native) {
  Json body = get("/openApi/spot/v1/market/depth", {{"symbol", native}, {"limit", "50"}});
  const Json& data = body.at("data");
  auto time = optional_source_millis(data, "ts");
  if (!time) time = optional_source_millis(data, "timestamp");
  return levels_of(kName, data, time);
}

}  // namespace

const VenueModule modules::bingx{
    "bingx",
    {"symbol", true, catalogs, instrument, tickers, ticker_values, book, &kFastTickers},
    api_error,
    std::chrono::milliseconds(1050),
    nullptr,
    nullptr,
};

}  // namespace qv::venues
