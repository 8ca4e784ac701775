// Bitget: the V2 public spot API.
#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/coins.hpp"
#include "venues/module.hpp"

namespace qv::venues {

namespace {

constexpr std::string_view kName = "bitget";

bool api_error(const Json& body) { return !(body.is_object() && body.contains("code") && text_form(body.at("code")) == "00000"); }

Json catalogs(const Get& get) { return array_at(kName, get("/api/v2/spot/public/symbols", {}).at("data"), "data"); }

std::optional<InstrumentValues> instrument(const Json& row) {
  if (!is_text(row, "status", "online") || !is_text(row, "quoteCoin", "USDT") ||
      !text_or(row, "areaSymbol", "no", "no"))
    return std::nullopt;
  Decimal s = step(row.at("quantityPrecision"));
  (void)row.at("minTradeUSDT");
  return DecimalValues{text(row, "baseCoin"), text(row, "symbol"),
                       s,                     s,
                       or_zero(row, "minTradeUSDT"), std::nullopt,
                       optional_value(row, "maxMarketOrderValue"), {}}
      .values();
}

TickerRows tickers(const Get& get) {
  return {array_at(kName, get("/api/v2/spot/market/tickers", {}).at("data"), "data"), std::nullopt};
}

TickerValues ticker_values(const Json& row, std::optional<std::int64_t>) {
  return {row.at("bidPr"), row.at("askPr"), row.at("bidSz"), row.at("askSz"), source_millis(row.at("ts"))};
}

// The same answer read without a tree (fast_tickers.hpp).
FastValues fast_values(const FastRow& row, std::optional<std::int64_t>) {
  return {row.at(0), row.at(1), row.at(2), row.at(3), source_millis(row.at(4))};
}

bool fast_envelope(const JsonToken& code) { return code.is_plain_string() && code.text == "00000"; }

constexpr FastTickerReader kFastTickers{
    "/api/v2/spot/market/tickers", {}, {},
    {"symbol", {"bidPr", "askPr", "bidSz", "askSz", "ts"}, {"data"}, "code", fast_envelope, {}, 0, nullptr},
    fast_values};

RawBook book(const Get& get, const std::string& native) {
  Json body = get("/api/v2/spot/market/orderbook", {{"symbol", native}, {"type", "step0"}, {"limit", "50"}});
  const Json& data = body.at("data");
  return levels_of(kName, data, optional_source_millis(data, "ts"));
}

// GET /api/v2/spot/public/coins: {"code": "00000", "data": [{coin, transfer, chains:
// [{chain, withdrawable, rechargeable, contractAddress, ...}]}]}, switches as text.
std::optional<ChainEntry> coin_chain(const Json& row, const Json& chain) {
  return ChainEntry{row.at("coin").get<std::string>(), chain.at("chain").get<std::string>(),
                    text_or_empty(chain, "contractAddress"), coin_flag(chain.at("rechargeable")),
                    coin_flag(chain.at("withdrawable"))};
}

const CoinDialect kCoins{kName, "/api/v2/spot/public/coins", "data", coin_chain};

}  // namespace

const VenueModule modules::bitget{
    "bitget",
    {"symbol", true, catalogs, instrument, tickers, ticker_values, book, &kFastTickers},
    api_error,
    std::chrono::milliseconds(60),
    nullptr,
    nullptr,
    &kCoins,
};

}  // namespace qv::venues
