#include "venues/original_spot.hpp"

#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"

namespace qv::venues {

namespace {

// The field when present and not an empty text, else null.
Json given(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) return nullptr;
  return *it;
}

std::string text_at(const Json& row, const char* key) { return row.at(key).get<std::string>(); }

// --- bybit ---

Json bybit_catalogs(PublicSpot& a) { return a._get("/v5/market/instruments-info", {{"category", "spot"}}).at("result").at("list"); }

std::optional<InstrumentValues> bybit_instrument(const Json& row) {
  if (row.at("status") != "Trading" || row.at("quoteCoin") != "USDT") return std::nullopt;
  const Json& lot = row.at("lotSizeFilter");
  InstrumentValues v;
  v.base = text_at(row, "baseCoin");
  v.native = text_at(row, "symbol");
  v.step = lot.at("basePrecision");
  v.min_qty = lot.at("minOrderQty");
  v.min_notional = given(lot, "minOrderAmt");
  v.max_qty = given(lot, "maxMarketOrderQty");
  if (v.max_qty.is_null()) v.max_qty = given(lot, "maxOrderQty");
  return v;
}

TickerRows bybit_tickers(PublicSpot& a) {
  const Json body = a._get("/v5/market/tickers", {{"category", "spot"}});
  TickerRows out;
  out.rows = body.at("result").at("list");
  out.response_time = integer_time(body.at("time"));
  return out;
}

TickerValues bybit_ticker_values(const Json& row, std::optional<std::int64_t> response_time) {
  return {row.at("bid1Price"), row.at("ask1Price"), row.at("bid1Size"), row.at("ask1Size"), response_time};
}

RawBook bybit_book(PublicSpot& a, const std::string& native) {
  const Json body = a._get("/v5/market/orderbook", {{"category", "spot"}, {"symbol", native}, {"limit", "50"}});
  const Json& r = body.at("result");
  if (r.at("s") != native) throw UserError("Получен стакан другого инструмента.");
  return {r.at("a"), r.at("b"), integer_time(r.at("ts"))};
}

// --- okx ---

Json okx_catalogs(PublicSpot& a) { return a._get("/api/v5/public/instruments", {{"instType", "SPOT"}}).at("data"); }

std::optional<InstrumentValues> okx_instrument(const Json& row) {
  if (row.at("state") != "live" || row.at("quoteCcy") != "USDT" || row.at("instType") != "SPOT") return std::nullopt;
  InstrumentValues v;
  v.base = text_at(row, "baseCcy");
  v.native = text_at(row, "instId");
  v.step = row.at("lotSz");
  v.min_qty = row.at("minSz");
  v.min_notional = "0";
  return v;
}

TickerRows okx_tickers(PublicSpot& a) {
  TickerRows out;
  out.rows = a._get("/api/v5/market/tickers", {{"instType", "SPOT"}}).at("data");
  return out;
}

TickerValues okx_ticker_values(const Json& row, std::optional<std::int64_t>) {
  return {row.at("bidPx"), row.at("askPx"), row.at("bidSz"), row.at("askSz"), integer_time(row.at("ts"))};
}

RawBook okx_book(PublicSpot& a, const std::string& native) {
  const Json body = a._get("/api/v5/market/books", {{"instId", native}, {"sz", "50"}});
  const Json& b = body.at("data").at(0);
  return {b.at("asks"), b.at("bids"), integer_time(b.at("ts"))};
}

// --- mexc ---

Json mexc_catalogs(PublicSpot& a) { return a._get("/api/v3/exchangeInfo").at("symbols"); }

std::optional<InstrumentValues> mexc_instrument(const Json& row) {
  const Json side = row.contains("tradeSideType") ? row.at("tradeSideType") : Json(1);
  if (text_form(row.at("status")) != "1" || row.at("quoteAsset") != "USDT" || row.at("isSpotTradingAllowed") != true ||
      text_form(side) != "1") {
    return std::nullopt;
  }
  InstrumentValues v;
  v.base = text_at(row, "baseAsset");
  v.native = text_at(row, "symbol");
  const std::string step = decimal_power_step(row.at("baseAssetPrecision"));
  v.step = step;
  const Json size_precision = given(row, "baseSizePrecision");
  if (!size_precision.is_null() && dec(size_precision) > Decimal(step)) {
    v.min_qty = size_precision;
  } else {
    v.min_qty = step;
  }
  v.min_notional = given(row, "quoteAmountPrecisionMarket");
  if (v.min_notional.is_null()) v.min_notional = given(row, "quoteAmountPrecision");
  return v;
}

TickerRows mexc_tickers(PublicSpot& a) {
  TickerRows out;
  out.rows = a._get("/api/v3/ticker/bookTicker");
  return out;
}

TickerValues mexc_ticker_values(const Json& row, std::optional<std::int64_t>) {
  return {row.at("bidPrice"), row.at("askPrice"), row.at("bidQty"), row.at("askQty"), std::nullopt};
}

RawBook mexc_book(PublicSpot& a, const std::string& native) {
  const Json body = a._get("/api/v3/depth", {{"symbol", native}, {"limit", "50"}});
  return {body.at("asks"), body.at("bids"), integer_time(body.contains("timestamp") ? body.at("timestamp") : Json())};
}

}  // namespace

std::vector<SpotFormat> original_spot_formats() {
  return {
      {"bybit", "symbol", false, bybit_catalogs, bybit_instrument, bybit_tickers, bybit_ticker_values, bybit_book},
      {"okx", "instId", false, okx_catalogs, okx_instrument, okx_tickers, okx_ticker_values, okx_book},
      {"mexc", "symbol", false, mexc_catalogs, mexc_instrument, mexc_tickers, mexc_ticker_values, mexc_book},
  };
}

}  // namespace qv::venues
