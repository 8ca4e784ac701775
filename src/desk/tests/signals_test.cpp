// Normalisation of scanner rows and the signal rules.
#include <gtest/gtest.h>

#include "desk/scans.hpp"
#include "desk/signals.hpp"

namespace qv::desk {
namespace {

constexpr std::int64_t T0 = 1'700'000'000'000;

Json depth(const std::string& result, std::int64_t checked_at, const std::string& buy_cost = "1000") {
  return Json{{"qty", "1"},           {"buy_cost", buy_cost},    {"sell_proceeds", "1010"}, {"fees", "0"},
              {"result", result},     {"checked_at", checked_at}, {"spread_pct", "1"}};
}

// A confirmed futures-futures row at `now` qualifying with `result`.
DeskRow row(const std::string& symbol, const std::string& result, std::int64_t now, const std::string& buy = "binance",
            const std::string& sell = "okx") {
  DeskRow r;
  r.kind = "futures-futures";
  r.symbol = symbol;
  r.buy = buy;
  r.sell = sell;
  r.id = route_key(r.kind, symbol, buy, sell);
  r.confirmed = true;
  r.depth = DepthFigures::from_json(depth(result, now));
  return r;
}

std::vector<std::string> kinds(const Raised& events) {
  std::vector<std::string> out;
  for (const DeskEvent& e : events) out.push_back(e.kind);
  return out;
}

DeskConfig config(Json raw = Json::object()) { return settings(raw); }

TEST(Normalize, SpotRowsGetRouteKeysLegLabelsAndSpotFees) {
  Json spot_fees = DEFAULTS()["spot_fees"];
  spot_fees["bybit"] = "8";
  const DeskConfig c = config({{"spot_fees", spot_fees}});
  Json source{{"rows", Json::array({Json{{"id", "BTCUSDT:bybit:okx"}, {"symbol", "BTCUSDT"}, {"buy", "bybit"},
                                         {"sell", "okx"}, {"depth", depth("2", T0 - 5000)}, {"anomaly", false},
                                         {"samples", 3}}})}};
  auto rows = normalize(source, "spot", c, T0);
  ASSERT_EQ(rows.size(), 1u);
  const Json out = rows[0].to_json();
  EXPECT_EQ(out["id"], "spot:BTCUSDT:bybit:spot:okx:spot");
  EXPECT_EQ(out["kind"], "spot");
  EXPECT_EQ(out["buy"], "bybit:spot");
  EXPECT_EQ(out["buy_fee_bps"], "8");
  EXPECT_EQ(out["sell_fee_bps"], "10");
  EXPECT_EQ(out["samples"], 3);             // source fields stay as they came
  EXPECT_EQ(out["depth"]["result"], "2");   // spot depth is the scanner's own
  EXPECT_EQ(out["confirmed"], true);
  EXPECT_FALSE(out.contains("funding"));

  source["rows"][0]["depth"]["checked_at"] = T0 - 5001;
  EXPECT_FALSE(normalize(source, "spot", c, T0)[0].confirmed);
  source["rows"][0]["depth"]["checked_at"] = T0;
  source["rows"][0]["anomaly"] = true;
  EXPECT_FALSE(normalize(source, "spot", c, T0)[0].confirmed);
}

Json quote(const std::string& exchange, const std::string& rate, Json interval, bool stale = false) {
  return Json{{"exchange", exchange}, {"symbol", "ETHUSDT"}, {"mark", "100"}, {"funding_rate", rate},
              {"funding_interval_hours", interval}, {"stale", stale}};
}

TEST(Normalize, FuturesRoutesTakeDeskFeesAndHourlyFunding) {
  Json fut = DEFAULTS()["future_fees"];
  fut["binance"] = "5";
  Json spot = DEFAULTS()["spot_fees"];
  spot["okx"] = "20";
  const DeskConfig c = config({{"future_fees", fut}, {"spot_fees", spot}});
  Json ff{{"kind", "futures-futures"}, {"symbol", "ETHUSDT"}, {"buy", "binance"}, {"sell", "okx"},
          {"checked_at", T0}, {"depth", depth("10", T0)}, {"error", ""}, {"roundtrip_fees_estimate", "0"}};
  Json sf{{"kind", "spot-futures"}, {"symbol", "ETHUSDT"}, {"buy", "okx:spot"}, {"sell", "okx"},
          {"checked_at", T0}, {"depth", nullptr}, {"error", "Стакан недоступен."}};
  Json source{{"routes", Json::array({ff, sf})}, {"quotes", Json::array({quote("binance", "0.0001", "8")})}};
  auto rows = normalize(source, "futures", c, T0);
  ASSERT_EQ(rows.size(), 2u);
  const Json a = rows[0].to_json();
  EXPECT_EQ(a["id"], "futures-futures:ETHUSDT:binance:okx");
  EXPECT_EQ(a["buy_fee_bps"], "5");
  EXPECT_EQ(a["sell_fee_bps"], "6");
  // 1000 x 5 bps + 1010 x 6 bps
  EXPECT_EQ(a["depth"]["fees"], "1.106");
  EXPECT_EQ(a["depth"]["result"], "8.894");
  EXPECT_EQ(a["roundtrip_fees_estimate"], "0");
  // The buy leg pays 100 x 1 x 0.0001 / 8 per hour; okx has no quote.
  EXPECT_EQ(a["funding_net_hourly"], "-0.00125");
  EXPECT_TRUE(a["funding"]["sell"].is_null());
  const Json b = rows[1].to_json();
  EXPECT_EQ(b["id"], "spot-futures:ETHUSDT:okx:spot:okx");
  EXPECT_EQ(b["buy_fee_bps"], "20");
  EXPECT_EQ(b["sell_fee_bps"], "6");
  EXPECT_TRUE(b["depth"].is_null());
  EXPECT_EQ(b["funding_net_hourly"], "0");
  EXPECT_FALSE(b["confirmed"]);

  for (const Json& bad : {quote("okx", "0.0002", "8", true), quote("okx", "0.0002", nullptr), quote("okx", "0.0002", "")}) {
    source["quotes"] = Json::array({quote("binance", "0.0001", "8"), bad});
    EXPECT_TRUE(normalize(source, "futures", c, T0)[0].to_json()["funding_net_hourly"].is_null()) << bad.dump();
  }
  // Without a depth the budget is the notional: +1000 x 0.0002 / 4 on the short leg.
  source["routes"][0]["depth"] = nullptr;
  source["quotes"] = Json::array({quote("okx", "0.0002", "4")});
  EXPECT_EQ(normalize(source, "futures", c, T0)[0].to_json()["funding_net_hourly"], "0.0500");
}

TEST(Normalize, PassErrorJoinsThePerVenueMessages) {
  EXPECT_EQ(pass_error(Json{{"error", "нет"}, {"errors", {{"a", "b"}}}}), "нет");
  EXPECT_EQ(pass_error(Json{{"errors", {{"binance:ETHUSDT", "x"}, {"okx:spot:SOLUSDT", "y"}}}}),
            "binance:ETHUSDT: x; okx:spot:SOLUSDT: y");
  EXPECT_EQ(pass_error(Json{{"error", ""}, {"errors", Json::object()}}), "");
}

TEST(Signals, OpportunityAfterTheHold) {
  const DeskConfig c = config();  // hold 15 s, interval 30 s
  Signals s;
  EXPECT_TRUE(s.evaluate({row("BTCUSDT", "2", T0)}, c, T0).empty());
  Raised second = s.evaluate({row("BTCUSDT", "2", T0 + 30'000)}, c, T0 + 30'000);
  ASSERT_EQ(kinds(second), std::vector<std::string>{"opportunity"});
  EXPECT_EQ(second[0].title, "BTCUSDT · условие наблюдается");
  EXPECT_EQ(second[0].text, "binance → okx · вход после комиссий 2 USDT; выход и исполнение не подтверждены.");
  EXPECT_EQ(second[0].route, "futures-futures:BTCUSDT:binance:okx");

  Signals now;
  EXPECT_EQ(kinds(now.evaluate({row("BTCUSDT", "2", T0)}, config({{"alert_hold_sec", 0}}), T0)),
            std::vector<std::string>{"opportunity"});
}

TEST(Signals, HoldRestartsAfterAMissOrAPause) {
  const DeskConfig c = config({{"alert_hold_sec", 50}, {"interval_sec", 15}});
  Signals s;
  s.evaluate({row("BTCUSDT", "2", T0)}, c, T0);
  s.evaluate({}, c, T0 + 15'000);  // missed once: the hold is gone
  s.evaluate({row("BTCUSDT", "2", T0 + 30'000)}, c, T0 + 30'000);
  EXPECT_EQ(s.hold("futures-futures:BTCUSDT:binance:okx")->first, T0 + 30'000);
  // Consecutive evaluations further apart than max(10 s, two intervals) restart it too.
  s.evaluate({row("BTCUSDT", "2", T0 + 60'000)}, c, T0 + 60'000);
  EXPECT_EQ(s.hold("futures-futures:BTCUSDT:binance:okx")->first, T0 + 30'000);
  s.evaluate({row("BTCUSDT", "2", T0 + 90'001)}, c, T0 + 90'001);
  EXPECT_EQ(s.hold("futures-futures:BTCUSDT:binance:okx")->first, T0 + 90'001);
}

TEST(Signals, CooldownsPerRouteAndKind) {
  Json quotes = Json::array({quote("binance", "0.0001", "1")});
  const DeskConfig c = config({{"alert_hold_sec", 0}, {"alert_cooldown_sec", 60}});
  auto funded = [&](std::int64_t now, const std::string& hourly) {
    DeskRow r = row("ETHUSDT", "2", now);
    r.has_funding = true;
    r.funding_net_hourly = Decimal(hourly);
    return r;
  };
  Signals s;
  EXPECT_EQ(kinds(s.evaluate({funded(T0, "0.1")}, c, T0)), std::vector<std::string>{"opportunity"});
  // 0.1 -> 0.2 USDT/h on 1000 USDT is 1 bps: a funding event, the opportunity still cooling down.
  EXPECT_EQ(kinds(s.evaluate({funded(T0 + 5'000, "0.2")}, c, T0 + 5'000)), std::vector<std::string>{"funding"});
  EXPECT_TRUE(s.evaluate({funded(T0 + 10'000, "0.3")}, c, T0 + 10'000).empty());
  EXPECT_EQ(kinds(s.evaluate({funded(T0 + 60'000, "0.3")}, c, T0 + 60'000)), std::vector<std::string>{"opportunity"});
  EXPECT_EQ(kinds(s.evaluate({funded(T0 + 65'000, "0.2")}, c, T0 + 65'000)), std::vector<std::string>{"funding"});
  // A change below the threshold raises nothing, even after the cooldown.
  EXPECT_TRUE(s.evaluate({funded(T0 + 200'000, "0.29")}, config({{"alert_hold_sec", 0}, {"alert_cooldown_sec", 600}}),
                         T0 + 200'000)
                  .empty());
}

TEST(Signals, FundingIsCheckedBeforeTheResultRule) {
  const DeskConfig c = config({{"alert_min_result", "100"}});
  Signals s;
  DeskRow r = row("ETHUSDT", "2", T0);
  r.funding_net_hourly = Decimal("0.1");
  s.evaluate({r}, c, T0);
  r.funding_net_hourly = Decimal("0.5");
  EXPECT_EQ(kinds(s.evaluate({r}, c, T0 + 1000)), std::vector<std::string>{"funding"});
  EXPECT_TRUE(s.state().qualified.empty());
}

TEST(Signals, RowsOutsideTheFiltersNeverQualify) {
  Signals s;
  const std::int64_t now = T0;
  const struct {
    Json config;
    DeskRow row;
  } cases[] = {
      {Json{{"blacklist", {"BTCUSDT"}}}, row("BTCUSDT", "5", now)},
      {Json{{"buy_exchanges", {"okx"}}}, row("BTCUSDT", "5", now)},
      {Json{{"sell_exchanges", {"binance"}}}, row("BTCUSDT", "5", now)},
      {Json{{"only_favorites", true}}, row("BTCUSDT", "5", now)},
      {Json{{"min_notional", "1001"}}, row("BTCUSDT", "5", now)},
      {Json::object(), row("BTCUSDT", "0.99", now)},
      {Json::object(), row("BTCUSDT", "5", now - 5001)},  // a depth too old
  };
  for (const auto& c : cases) {
    Json raw = c.config;
    raw["alert_hold_sec"] = 0;
    EXPECT_TRUE(s.evaluate({c.row}, config(raw), now).empty()) << c.config.dump();
    EXPECT_TRUE(s.state().qualified.empty());
  }
  DeskRow unconfirmed = row("BTCUSDT", "5", now);
  unconfirmed.confirmed = false;
  EXPECT_TRUE(s.evaluate({unconfirmed}, config({{"alert_hold_sec", 0}}), now).empty());
  EXPECT_EQ(s.evaluate({row("BTCUSDT", "5", now)}, config({{"alert_hold_sec", 0}, {"only_favorites", true},
                                                            {"favorites", {"futures-futures:BTCUSDT:binance:okx"}}}),
                       now).size(), 1u);
}

TEST(Signals, AtMostThreeDisappearancesForTheSmallestKeys) {
  const DeskConfig c = config({{"alert_hold_sec", 0}});
  Signals s;
  std::vector<DeskRow> rows;
  for (const char* symbol : {"EEEUSDT", "BBBUSDT", "DDDUSDT", "AAAUSDT", "CCCUSDT"}) rows.push_back(row(symbol, "2", T0));
  EXPECT_EQ(s.evaluate(rows, c, T0).size(), 5u);
  Raised gone = s.evaluate({}, c, T0 + 30'000);
  ASSERT_EQ(kinds(gone), (std::vector<std::string>(3, "disappeared")));
  EXPECT_EQ(gone[0].route, "futures-futures:AAAUSDT:binance:okx");
  EXPECT_EQ(gone[1].route, "futures-futures:BBBUSDT:binance:okx");
  EXPECT_EQ(gone[2].route, "futures-futures:CCCUSDT:binance:okx");
  EXPECT_EQ(gone[0].title, "Условие больше не подтверждается");
  EXPECT_TRUE(s.evaluate({}, c, T0 + 60'000).empty());  // nothing is qualified any more

  s.evaluate(rows, c, T0 + 90'000);
  EXPECT_TRUE(s.evaluate({}, config({{"alert_hold_sec", 0}, {"alert_disappear", false}}), T0 + 120'000).empty());
}

TEST(Signals, OneConnectionEventPerNewError) {
  Signals s;
  EXPECT_TRUE(s.connection_status("").empty());
  Raised first = s.connection_status("okx:BTCUSDT: нет");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].title, "Данные не обновлены полностью");
  EXPECT_EQ(first[0].text, "okx:BTCUSDT: нет");
  EXPECT_FALSE(first[0].route);
  EXPECT_TRUE(s.connection_status("okx:BTCUSDT: нет").empty());
  EXPECT_EQ(s.connection_status("другое").size(), 1u);
  Raised back = s.connection_status("");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].title, "Данные снова доступны");
  EXPECT_EQ(back[0].text, "Новые результаты получены; проверьте время обеих ног.");
  EXPECT_TRUE(s.connection_status("").empty());
}

}  // namespace
}  // namespace qv::desk
