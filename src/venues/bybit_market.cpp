#include "venues/bybit_market.hpp"

#include <regex>
#include <stdexcept>

#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"
#include "net/https_client.hpp"

namespace qv::venues {

namespace {

const Json& first_row(const Json& answer) {
  const Json& list = answer.at("result").at("list");
  if (!list.is_array() || list.empty()) throw std::runtime_error("Bybit: empty result list");
  return list.at(0);
}


}  // namespace

BybitMarket::BybitMarket(net::HttpGetter& http, Clock& clock, std::string base_url)
    : http_(http), clock_(clock), base_url_(std::move(base_url)) {}

Json BybitMarket::request(const std::string& endpoint, const std::string& query) {
  net::GetRequest req;
  req.url = base_url_ + "/v5/market/" + endpoint + "?category=linear&" + query;
  req.headers = {{"User-Agent", "Halvory-Paper/0.1"}, {"Accept", "application/json"}};
  req.max_body = kBybitMaxBody;
  req.timeout = std::chrono::milliseconds(10'000);
  net::GetResponse response;
  try {
    response = http_.get(req);
  } catch (const net::BodyTooLarge&) {
    throw UserError("Слишком большой ответ Bybit.");
  }
  if (response.status < 200 || response.status >= 300)
    throw std::runtime_error("Bybit: HTTP status " + std::to_string(response.status));
  if (response.body.size() > kBybitMaxBody) throw UserError("Слишком большой ответ Bybit.");
  Json answer = parse_json(response.body);
  const Json* code = answer.is_object() && answer.contains("retCode") ? &answer["retCode"] : nullptr;
  if (code == nullptr || !code->is_number() || *code != 0) throw UserError("Bybit вернул ошибку публичного API.");
  return answer;
}

Json BybitMarket::fetch(const std::string& symbol) {
  static const std::regex kSymbol("[A-Z0-9]{2,25}USDT");
  if (!std::regex_match(symbol, kSymbol)) throw UserError("Неподдерживаемая торговая пара.");

  const double now = static_cast<double>(clock_.wall_ms()) / 1000.0;
  const std::string query = "symbol=" + symbol;

  // The kept parts are read with no lock held; a caller finding one stale meanwhile shares the read.
  const Stamped instrument = instruments_.get(
      symbol, [now](const Stamped& kept) { return now - kept.first <= 3600; },
      [&] {
        Json answer = request("instruments-info", query);
        const Json& row = first_row(answer);
        if (row.value("settleCoin", "") != "USDT" || row.value("contractType", "") != "LinearPerpetual" ||
            row.value("status", "") != "Trading")
          throw UserError("Требуется активный бессрочный контракт с расчётом в USDT.");
        const Json& price = row.at("priceFilter");
        const Json& lot = row.at("lotSizeFilter");
        Json limits{{"tick_size", price.at("tickSize")},
                    {"qty_step", lot.at("qtyStep")},
                    {"min_qty", lot.at("minOrderQty")},
                    {"min_notional", lot.contains("minNotionalValue") ? lot["minNotionalValue"] : Json("0")},
                    {"max_market_qty", lot.at("maxMktOrderQty")},
                    {"max_leverage", row.at("leverageFilter").at("maxLeverage")},
                    {"funding_interval_min", row.at("fundingInterval")}};
        return Stamped{now, std::move(limits)};
      });

  Json ticker_answer = request("tickers", query);
  const Json& ticker = first_row(ticker_answer);
  if (ticker.at("symbol") != symbol) throw UserError("Bybit вернул другую торговую пару.");

  const Stamped funding = funding_.get(
      symbol, [now](const Stamped& kept) { return now - kept.first <= 20; },
      [&] {
        Json answer = request("funding/history", query + "&limit=3");
        Json events = Json::array();
        for (const Json& row : answer.at("result").at("list"))
          events.push_back(Json{{"time", whole_number(row.at("fundingRateTimestamp"))},
                                {"rate", plain(row.at("fundingRate"))}});
        return Stamped{now, std::move(events)};
      });

  Json index = nullptr;
  if (auto it = ticker.find("indexPrice"); it != ticker.end() && !it->is_null() && *it != "") index = plain(*it);
  return Json{{"symbol", symbol},
              {"source", source_},
              {"time", whole_number(ticker_answer.at("time"))},
              {"last", plain(ticker.at("lastPrice"))},
              {"mark", plain(ticker.at("markPrice"))},
              {"index", index},
              {"bid", plain(ticker.at("bid1Price"))},
              {"ask", plain(ticker.at("ask1Price"))},
              {"change_pct", (dec(ticker.at("price24hPcnt")) * Decimal(100)).str()},
              {"funding_rate", plain(ticker.at("fundingRate"))},
              {"next_funding", whole_number(ticker.at("nextFundingTime"))},
              {"instrument", instrument.second},
              {"funding_events", funding.second}};
}

}  // namespace qv::venues
