// MEXC: the V3 public spot API.
#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/module.hpp"

namespace qv::venues {

namespace {

bool api_error(const Json& body) { return body.is_object() && body.contains("code"); }

std::string text_at(const Json& row, const char* key) { return row.at(key).get<std::string>(); }

// The current reference shows `symbols` as one object where a list is meant.
Json catalogs(const Get& get) {
  Json symbols = get("/api/v3/exchangeInfo", {}).at("symbols");
  if (symbols.is_object()) return Json::array({std::move(symbols)});
  return symbols;
}

// The older reference writes an active status as 1, the current one as "ENABLED".
bool active_status(const Json& status) {
  const std::string text = text_form(status);
  return text == "1" || text == "ENABLED";
}

std::optional<InstrumentValues> instrument(const Json& row) {
  const Json side = row.contains("tradeSideType") ? row.at("tradeSideType") : Json(1);
  if (!active_status(row.at("status")) || row.at("quoteAsset") != "USDT" || row.at("isSpotTradingAllowed") != true ||
      text_form(side) != "1") {
    return std::nullopt;
  }
  InstrumentValues v;
  v.base = text_at(row, "baseAsset");
  v.native = text_at(row, "symbol");
  const std::string step = decimal_power_step(row.at("baseAssetPrecision"));
  v.step = step;
  const Json size_precision = given_or_null(row, "baseSizePrecision");
  if (!size_precision.is_null() && dec(size_precision) > Decimal(step)) {
    v.min_qty = size_precision;
  } else {
    v.min_qty = step;
  }
  v.min_notional = given_or_null(row, "quoteAmountPrecisionMarket");
  if (v.min_notional.is_null()) v.min_notional = given_or_null(row, "quoteAmountPrecision");
  return v;
}

TickerRows tickers(const Get& get) {
  TickerRows out;
  out.rows = get("/api/v3/ticker/bookTicker", {});
  return out;
}

TickerValues ticker_values(const Json& row, std::optional<std::int64_t>) {
  return {row.at("bidPrice"), row.at("askPrice"), row.at("bidQty"), row.at("askQty"), std::nullopt};
}

// The same answer read without a tree (fast_tickers.hpp).
FastValues fast_values(const FastRow& row, std::optional<std::int64_t>) {
  return {row.at(0), row.at(1), row.at(2), row.at(3), std::nullopt};
}

constexpr FastTickerReader kFastTickers{
    "/api/v3/ticker/bookTicker", {}, {},
    {"symbol", {"bidPrice", "askPrice", "bidQty", "askQty"}, {}, {}, nullptr, {}, 0, nullptr},
    fast_values};

RawBook book(const Get& get, const std::string& native) {
  const Json body = get("/api/v3/depth", {{"symbol", native}, {"limit", "50"}});
  return {body.at("asks"), body.at("bids"), integer_time(body.contains("timestamp") ? body.at("timestamp") : Json())};
}

}  // namespace

const VenueModule modules::mexc{
    "mexc",
    {"symbol", false, catalogs, instrument, tickers, ticker_values, book, &kFastTickers},
    api_error,
    std::chrono::milliseconds(60),
    nullptr,
    nullptr,
};

}  // namespace qv::venues
