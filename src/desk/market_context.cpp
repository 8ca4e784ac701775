#include "desk/market_context.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/concurrency.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"
#include "futures/perpetual.hpp"
#include "futures/scanner.hpp"
#include "venues/public_spot.hpp"

namespace qv::desk {

namespace {

constexpr const char* UNIVERSE_VENUES[] = {"bybit", "binance", "okx"};

class ScannerReader : public PerpetualReader {
 public:
  explicit ScannerReader(futures::FuturesScanner& scanner) : scanner_(scanner) {}

  std::vector<std::string> symbols(const std::string& venue) override {
    std::vector<std::string> out;
    for (const auto& [symbol, _] : perpetual(venue).instruments()) out.push_back(symbol);
    return out;
  }

  Json get(const std::string& venue, const std::string& path, const Params& params) override {
    return perpetual(venue).public_get()._get(path, params);
  }

 private:
  futures::Perpetual& perpetual(const std::string& venue) {
    const auto& providers = scanner_.providers();
    auto it = providers.find(venue);
    auto* adapter = it == providers.end() ? nullptr : dynamic_cast<futures::Perpetual*>(it->second.get());
    if (adapter == nullptr) throw std::runtime_error("desk: no public perpetual adapter for " + venue);
    return *adapter;
  }

  futures::FuturesScanner& scanner_;
};

// A venue's number (text or JSON number) as a decimal; absent, null and the
// empty text read as zero where the venue may leave a figure out.
Decimal figure(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()))
    return ZERO;
  return dec(*it);
}

std::string plain(const Json& value) { return dec(value).str(); }

Json optional_plain(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return plain(*it);
}

const Json& first(const Json& list) {
  if (!list.is_array() || list.empty()) throw UserError("Публичные данные фьючерса недоступны.");
  return list.front();
}

std::int64_t int_time(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return dec(value).to_int64();
}

std::map<std::string, Decimal> turnovers(PerpetualReader& reader, const std::string& venue) {
  std::map<std::string, Decimal> ticker;
  if (venue == "bybit") {
    const Json answer = reader.get(venue, "/v5/market/tickers", {{"category", "linear"}});
    for (const Json& row : answer.at("result").at("list"))
      ticker[row.at("symbol").get<std::string>()] = dec(row.at("turnover24h"));
  } else if (venue == "binance") {
    for (const Json& row : reader.get(venue, "/fapi/v1/ticker/24hr", {}))
      ticker[row.at("symbol").get<std::string>()] = dec(row.at("quoteVolume"));
  } else {
    const Json answer = reader.get(venue, "/api/v5/market/tickers", {{"instType", "SWAP"}});
    for (const Json& row : answer.at("data")) {
      std::string symbol = row.at("instId").get<std::string>();
      const auto at = symbol.find("-USDT-SWAP");
      if (at == std::string::npos) continue;
      symbol.replace(at, 10, "USDT");
      ticker[symbol] = figure(row, "volCcy24h") * figure(row, "last");
    }
  }
  std::map<std::string, Decimal> out;
  for (const std::string& symbol : reader.symbols(venue)) {
    auto it = ticker.find(symbol);
    out[symbol] = it == ticker.end() ? ZERO : it->second;
  }
  return out;
}

Json funding_item(std::int64_t time, const Json& rate) { return Json{{"time", time}, {"rate", plain(rate)}}; }

Json bybit_leg(PerpetualReader& r, const std::string& symbol, std::int64_t, Json& history) {
  const Json ticker = first(r.get("bybit", "/v5/market/tickers", {{"category", "linear"}, {"symbol", symbol}})
                                .at("result")
                                .at("list"));
  const Json funding = r.get("bybit", "/v5/market/funding/history",
                             {{"category", "linear"}, {"symbol", symbol}, {"limit", "200"}});
  for (const Json& item : funding.at("result").at("list"))
    history.push_back(funding_item(int_time(item.at("fundingRateTimestamp")), item.at("fundingRate")));
  return Json{{"open_interest_usdt", optional_plain(ticker, "openInterestValue")},
              {"volume_24h_usdt", optional_plain(ticker, "turnover24h")}};
}

Json binance_leg(PerpetualReader& r, const std::string& symbol, std::int64_t cutoff, Json& history) {
  const Json interest = r.get("binance", "/fapi/v1/openInterest", {{"symbol", symbol}});
  const Json ticker = r.get("binance", "/fapi/v1/ticker/24hr", {{"symbol", symbol}});
  const Json funding = r.get("binance", "/fapi/v1/fundingRate",
                             {{"symbol", symbol}, {"startTime", std::to_string(cutoff)}, {"limit", "1000"}});
  for (const Json& item : funding) history.push_back(funding_item(int_time(item.at("fundingTime")), item.at("fundingRate")));
  Json oi = nullptr;
  if (interest.contains("openInterest") && ticker.contains("lastPrice"))
    oi = (dec(interest["openInterest"]) * dec(ticker["lastPrice"])).str();
  return Json{{"open_interest_usdt", oi}, {"volume_24h_usdt", optional_plain(ticker, "quoteVolume")}};
}

Json okx_leg(PerpetualReader& r, const std::string& symbol, std::int64_t cutoff, Json& history) {
  const std::string inst = symbol.substr(0, symbol.size() - 4) + "-USDT-SWAP";
  const Json ticker = first(r.get("okx", "/api/v5/market/ticker", {{"instId", inst}}).at("data"));
  const Json interest =
      first(r.get("okx", "/api/v5/public/open-interest", {{"instType", "SWAP"}, {"instId", inst}}).at("data"));
  std::string after;
  for (int page = 0; page < 3; ++page) {
    PerpetualReader::Params params{{"instId", inst}, {"limit", "100"}};
    if (page > 0) params.emplace_back("after", after);
    const Json data = r.get("okx", "/api/v5/public/funding-rate-history", params).at("data");
    if (!data.is_array() || data.empty()) break;
    for (const Json& item : data) {
      const Json& realized = item.contains("realizedRate") ? item["realizedRate"] : Json(nullptr);
      const bool use_realized = realized.is_string() ? !realized.get_ref<const std::string&>().empty() : !realized.is_null();
      history.push_back(funding_item(int_time(item.at("fundingTime")), use_realized ? realized : item.at("fundingRate")));
    }
    const Json& last = data.back().at("fundingTime");
    if (int_time(last) <= cutoff) break;
    after = last.is_string() ? last.get<std::string>() : std::to_string(int_time(last));
  }
  Json volume = nullptr;
  if (ticker.contains("last")) volume = (figure(ticker, "volCcy24h") * figure(ticker, "last")).str();
  return Json{{"open_interest_usdt", optional_plain(interest, "oiUsd")}, {"volume_24h_usdt", volume}};
}

}  // namespace

std::shared_ptr<PerpetualReader> scanner_reader(futures::FuturesScanner& scanner) {
  return std::make_shared<ScannerReader>(scanner);
}

Json UniverseRow::to_json() const {
  Json map = Json::object();
  for (const auto& [venue, turnover] : venues) map[venue] = turnover.str();
  return Json{{"symbol", symbol}, {"venues", map}, {"min_volume", min_volume.str()}};
}

std::vector<UniverseRow> select_universe(PerpetualReader& reader) {
  const WorkerPool pool(3);
  auto outcomes = pool.map(std::size(UNIVERSE_VENUES), [&](std::size_t i) { return turnovers(reader, UNIVERSE_VENUES[i]); });
  std::set<std::string> symbols;
  for (const auto& outcome : outcomes)
    for (const auto& [symbol, _] : outcome.get()) symbols.insert(symbol);  // rethrows a failed venue
  const Decimal threshold(UNIVERSE_THRESHOLD);
  std::vector<UniverseRow> rows;
  for (const std::string& symbol : symbols) {
    UniverseRow row{symbol, {}, ZERO};
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const auto& map = *outcomes[i].value;
      auto it = map.find(symbol);
      if (it == map.end() || it->second < threshold) continue;
      row.venues.emplace_back(UNIVERSE_VENUES[i], it->second);
      if (row.venues.size() == 1 || it->second < row.min_volume) row.min_volume = it->second;
    }
    if (row.venues.size() >= 2) rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const UniverseRow& a, const UniverseRow& b) { return a.min_volume > b.min_volume; });
  if (rows.size() > UNIVERSE_ROWS) rows.resize(UNIVERSE_ROWS);
  return rows;
}

Json context_leg(PerpetualReader& reader, const std::string& leg, const std::string& symbol, std::int64_t now) {
  if (leg.ends_with(":spot")) return Json{{"market", "spot"}, {"history", Json::array()}};
  const std::int64_t cutoff = now - CONTEXT_WINDOW_MS;
  const std::string venue = leg.substr(0, leg.find(':'));
  Json raw = Json::array();
  Json figures;
  if (venue == "bybit") figures = bybit_leg(reader, symbol, cutoff, raw);
  else if (venue == "binance") figures = binance_leg(reader, symbol, cutoff, raw);
  else if (venue == "okx") figures = okx_leg(reader, symbol, cutoff, raw);
  else throw UserError("Публичные данные фьючерса недоступны.");
  std::map<std::int64_t, Json> by_time;  // a later item with the same time replaces an earlier one
  for (Json& item : raw) {
    const std::int64_t time = item["time"].get<std::int64_t>();
    if (time >= cutoff && time <= now) by_time.insert_or_assign(time, std::move(item));
  }
  Json history = Json::array();
  for (auto& [_, item] : by_time) history.push_back(std::move(item));
  return Json{{"market", "futures"},
              {"open_interest_usdt", figures["open_interest_usdt"]},
              {"volume_24h_usdt", figures["volume_24h_usdt"]},
              {"history", std::move(history)},
              {"received", now}};
}

}  // namespace qv::desk
