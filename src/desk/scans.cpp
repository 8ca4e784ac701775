#include "desk/scans.hpp"

#include <optional>

#include "core/decimal.hpp"
#include "core/input.hpp"

namespace qv::desk {

namespace {

bool quote_void(const Json& quote) {
  auto it = quote.find("funding_interval_hours");
  if (it == quote.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) return true;
  auto stale = quote.find("stale");
  return stale != quote.end() && stale->is_boolean() && stale->get<bool>();
}

Decimal number(const Json& value) {
  if (value.is_string()) return Decimal(value.get_ref<const std::string&>());
  if (value.is_number_integer()) return Decimal(value.get<std::int64_t>());
  throw std::runtime_error("desk: not a decimal text");
}

Json find_quote(const Json& quotes, const std::string& venue, const std::string& symbol) {
  if (quotes.is_array())
    for (const Json& q : quotes)
      if (q.value("exchange", "") == venue && q.value("symbol", "") == symbol) return q;
  return nullptr;
}

// Positive when the pair receives funding: the short sell leg receives a
// positive rate, the long buy leg pays it.
std::optional<Decimal> net_hourly(const DeskRow& row, const Decimal& budget) {
  Decimal sum = ZERO;
  const std::pair<const char*, int> legs[] = {{"buy", -1}, {"sell", 1}};
  for (auto [leg, sign] : legs) {
    const Json& quote = row.funding[leg];
    if (quote.is_null()) continue;
    if (quote_void(quote)) return std::nullopt;
    const Decimal notional = row.depth ? number(quote.at("mark")) * row.depth->qty : budget;
    sum += Decimal(sign) * notional * number(quote.at("funding_rate")) / number(quote.at("funding_interval_hours"));
  }
  return sum;
}

}  // namespace

std::vector<DeskRow> normalize(const Json& source, const std::string& kind, const DeskConfig& config,
                               std::int64_t now) {
  const bool spot = kind == "spot";
  const Json empty = Json::array();
  const Json& list = source.contains(spot ? "rows" : "routes") ? source[spot ? "rows" : "routes"] : empty;
  const Json& quotes = !spot && source.contains("quotes") ? source["quotes"] : empty;
  std::vector<DeskRow> rows;
  for (const Json& item : list) {
    DeskRow row;
    row.source = item;
    Json& s = row.source;
    if (spot) {
      s["buy"] = s.value("buy", "") + ":spot";
      s["sell"] = s.value("sell", "") + ":spot";
    }
    row.kind = spot ? "spot" : s.value("kind", "");
    row.symbol = s.value("symbol", "");
    row.buy = s.value("buy", "");
    row.sell = s.value("sell", "");
    row.id = route_key(row.kind, row.symbol, row.buy, row.sell);
    row.observed_at = now;
    row.budget = config.budget.str();
    const Decimal buy_fee = config.fee(row.buy);
    const Decimal sell_fee = config.fee(row.sell);
    row.buy_fee_bps = buy_fee.str();
    row.sell_fee_bps = sell_fee.str();
    row.anomaly = s.value("anomaly", false) == true;
    if (s.contains("depth")) row.depth = DepthFigures::from_json(s["depth"]);
    row.confirmed = row.depth && now - row.depth->checked_at <= 5000 && !row.anomaly;
    if (!spot) {
      if (row.depth) {
        // The futures pass runs without fees or reserve; the desk's fees replace its figures.
        DepthFigures& d = *row.depth;
        d.fees = d.buy_cost * buy_fee / Decimal(10000) + d.sell_proceeds * sell_fee / Decimal(10000);
        d.result = d.sell_proceeds - d.buy_cost - d.fees;
        s["depth"]["fees"] = d.fees.str();
        s["depth"]["result"] = d.result.str();
      }
      row.has_funding = true;
      row.funding = Json::object();
      for (const char* leg : {"buy", "sell"}) {
        const std::string& label = leg == std::string_view("buy") ? row.buy : row.sell;
        row.funding[leg] = label.ends_with(":spot") ? Json(nullptr) : find_quote(quotes, leg_venue(label), row.symbol);
      }
      row.funding_net_hourly = net_hourly(row, config.budget);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string pass_error(const Json& source) {
  if (auto it = source.find("error"); it != source.end() && it->is_string() && !it->get<std::string>().empty())
    return it->get<std::string>();
  std::string out;
  if (auto it = source.find("errors"); it != source.end() && it->is_object())
    for (const auto& [key, message] : it->items()) {
      if (!out.empty()) out += "; ";
      out += key + ": " + (message.is_string() ? message.get<std::string>() : message.dump());
    }
  return out;
}

}  // namespace qv::desk
