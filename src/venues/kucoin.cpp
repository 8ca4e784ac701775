// KuCoin: the public spot API (V2 symbols, V1 market data).
#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/coins.hpp"
#include "venues/module.hpp"

namespace qv::venues {

namespace {

constexpr std::string_view kName = "kucoin";

bool api_error(const Json& body) { return !(body.is_object() && body.contains("code") && text_form(body.at("code")) == "200000"); }

Json first(const Json& levels, std::size_t count) {
  Json out = Json::array();
  for (std::size_t i = 0; i < levels.size() && i < count; ++i) out.push_back(levels[i]);
  return out;
}

Json catalogs(const Get& get) { return array_at(kName, get("/api/v2/symbols", {}).at("data"), "data"); }

std::optional<InstrumentValues> instrument(const Json& row) {
  if (!is_text(row, "quoteCurrency", "USDT") || !is_true(row, "enableTrading")) return std::nullopt;
  // A symbol in its call auction has no continuous book yet.
  if (auto it = row.find("callauctionIsEnabled"); it != row.end() && !it->is_null() &&
                                                  !(it->is_boolean() && !it->get<bool>()))
    return std::nullopt;
  (void)row.at("minFunds");  // required, though null or empty reads as no minimum
  return DecimalValues{text(row, "baseCurrency"),          text(row, "symbol"),
                       required(row, "baseIncrement"),     required(row, "baseMinSize"),
                       or_zero(row, "minFunds"),           optional_value(row, "baseMaxSize"),
                       optional_value(row, "quoteMaxSize"), {}}
      .values();
}

TickerRows tickers(const Get& get) {
  Json body = get("/api/v1/market/allTickers", {});
  const Json& data = body.at("data");
  return {array_at(kName, data.at("ticker"), "data.ticker"), source_millis(data.at("time"))};
}

TickerValues ticker_values(const Json& row, std::optional<std::int64_t> response_time) {
  return {row.at("buy"), row.at("sell"), given_or_null(row, "bestBidSize"), given_or_null(row, "bestAskSize"),
          response_time};
}

// The same answer read without a tree (fast_tickers.hpp).
FastValues fast_values(const FastRow& row, std::optional<std::int64_t> response_time) {
  return {row.at(0), row.at(1), row.given_or_null(2), row.given_or_null(3), response_time};
}

bool fast_envelope(const JsonToken& code) {
  return (code.is_plain_string() || code.kind == JsonToken::Kind::Number) && code.text == "200000";
}
std::optional<std::int64_t> fast_time(const Json& v) { return source_millis(v); }

constexpr FastTickerReader kFastTickers{
    "/api/v1/market/allTickers", {}, {},
    {"symbol", {"buy", "sell", "bestBidSize", "bestAskSize"}, {"data", "ticker"}, "code", fast_envelope, "time", 1,
     fast_time},
    fast_values};

RawBook book(const Get& get, const std::string& native) {
  Json body = get("/api/v1/market/orderbook/level2_100", {{"symbol", native}});
  const Json& data = body.at("data");
  // The venue only offers 20 or 100 levels; the rest of the system prices 50.
  return {first(array_at(kName, data.at("asks"), "asks"), 50), first(array_at(kName, data.at("bids"), "bids"), 50),
          optional_source_millis(data, "time")};
}

// GET /api/v3/currencies: {"code": "200000", "data": [{currency, chains: [{chainName,
// contractAddress, isDepositEnabled, isWithdrawEnabled, ...}]}]}; chains is null for
// a coin that moves nowhere.
std::optional<ChainEntry> coin_chain(const Json& row, const Json& chain) {
  const Json& contract = chain.at("contractAddress");  // present on every chain, null for none
  return ChainEntry{row.at("currency").get<std::string>(), chain.at("chainName").get<std::string>(),
                    contract.is_string() ? contract.get<std::string>() : "", coin_flag(chain.at("isDepositEnabled")),
                    coin_flag(chain.at("isWithdrawEnabled"))};
}

const CoinDialect kCoins{kName, "/api/v3/currencies", "data", coin_chain};

}  // namespace

const VenueModule modules::kucoin{
    "kucoin",
    {"symbol", true, catalogs, instrument, tickers, ticker_values, book, &kFastTickers},
    api_error,
    std::chrono::milliseconds(60),
    nullptr,
    nullptr,
    &kCoins,
};

}  // namespace qv::venues
