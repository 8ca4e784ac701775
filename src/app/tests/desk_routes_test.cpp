// The research desk through the HTTP routes, over the venue simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "app/application.hpp"
#include "app/frame.hpp"
#include "app/tests/route_support.hpp"
#include "core/decimal.hpp"
#include "venues/registry.hpp"

namespace qv::app {
namespace {

using qv::test::Answer;
using qv::test::call;

class DeskRoutes : public qv::test::SimulatedVenues {
 protected:
  Json post(Application& app, const std::string& action, const Json& body = Json::object()) {
    Answer a = call(app, "POST", "/api/desk/" + action, body);
    EXPECT_EQ(a.status, 200) << action << ": " << a.raw;
    return a.body;
  }

  std::multiset<std::string> event_kinds(const Json& snapshot) {
    std::multiset<std::string> kinds;
    for (const Json& e : snapshot["events"]) kinds.insert(e["kind"].get<std::string>());
    return kinds;
  }
};

TEST_F(DeskRoutes, PassesSignalsAndTheJournal) {
  Application app(dir / "demo.sqlite3", true, {});
  Answer empty = call(app, "GET", "/api/desk");
  ASSERT_EQ(empty.status, 200) << empty.raw;
  EXPECT_EQ(empty.body["name"], "Quorvantis");
  EXPECT_EQ(empty.body["config"]["mode"], "futures");
  EXPECT_TRUE(empty.body["rows"].empty());
  EXPECT_TRUE(empty.body["live"].is_null());

  // A futures pass: one symbol on three venues gives six perpetual and three spot-perpetual routes.
  // Without perpetual fees some perpetual route of the simulated market enters above zero.
  Json fees = Json::object();
  for (auto venue : venues::EXCHANGES) fees[std::string(venue)] = "0";
  Json config = post(app, "config",
                     {{"symbols", {"BTCUSDT"}}, {"alert_min_result", "0"}, {"alert_hold_sec", 1},
                      {"hide_unconfirmed", false}, {"min_result", "-100000"}, {"future_fees", fees}});
  EXPECT_EQ(config["config"]["alert_hold_sec"], 1);
  Json first = post(app, "scan");
  EXPECT_EQ(first["all_count"], 9) << first["error"];
  EXPECT_EQ(first["rows"].size(), 9u);
  EXPECT_EQ(first["history_count"], 9);
  std::string qualifying;
  for (const Json& row : first["rows"]) {
    EXPECT_TRUE(row["id"].get<std::string>().starts_with(row["kind"].get<std::string>() + ":BTCUSDT:")) << row["id"];
    EXPECT_TRUE(row.contains("funding_net_hourly"));
    if (row["confirmed"] == true && Decimal(row["depth"]["result"].get<std::string>()) >= Decimal(0))
      qualifying = row["id"];
  }
  ASSERT_FALSE(qualifying.empty()) << first["rows"].dump();
  EXPECT_EQ(event_kinds(first).count("opportunity"), 0u);

  // Still qualifying a second later: the hold is over, an opportunity is raised.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Json second = post(app, "scan");
  bool raised = false;
  for (const Json& e : second["events"])
    raised = raised || (e["kind"] == "opportunity" && e["route"] == qualifying);
  EXPECT_TRUE(raised) << second["events"].dump();

  // The perpetual books fail: the routes lose their depth and disappear (three events at most).
  for (const char* venue : {"bybit", "okx", "binance-futures"}) simulator.set_fault(venue, "perp-book", {"500", 0, -1});
  simulator.set_fault("bybit", "book", {"500", 0, -1});
  Json third = post(app, "scan");
  EXPECT_GE(event_kinds(third).count("disappeared"), 1u) << third["events"].dump();
  EXPECT_LE(event_kinds(third).count("disappeared"), 3u);
  EXPECT_EQ(event_kinds(third).count("connection"), 1u);
  EXPECT_FALSE(third["error"].get<std::string>().empty());
  simulator.clear_faults();

  // The route left the pass but its detail comes from its latest point.
  Json detail = post(app, "detail", {{"id", qualifying}});
  EXPECT_EQ(detail["id"], qualifying);
  EXPECT_GE(detail["history"].size(), 2u);
  EXPECT_TRUE(detail["review"].is_null());
  Answer unknown = call(app, "POST", "/api/desk/detail", {{"id", "spot:NOPEUSDT:bybit:spot:okx:spot"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body["error"], "Связка не найдена. Выполните новый проход.");

  // A journal position opened and settled on that route.
  Json opened = post(app, "position", {{"route", qualifying}, {"qty", "0.01"}, {"buy_entry", "65000"},
                                       {"sell_entry", "65010"}, {"entry_fees", "0.78"}});
  ASSERT_EQ(opened["positions"].size(), 1u);
  const Json id = opened["positions"][0]["id"];
  Json settled = post(app, "settle", {{"id", id}, {"buy_exit", "65100"}, {"sell_exit", "65090"},
                                      {"exit_fees", "0.78"}, {"funding_net", "-0.05"}});
  const Json& position = settled["positions"][0];
  EXPECT_EQ(position["gross_pnl"], "0.20");  // 0.01 x (65100 - 65000 + 65010 - 65090)
  EXPECT_EQ(position["result"], "-1.41");
  Answer twice = call(app, "POST", "/api/desk/settle", {{"id", id}, {"buy_exit", 1}, {"sell_exit", 1}});
  EXPECT_EQ(twice.body["error"], "Результат уже зафиксирован.");
  Answer csv = call(app, "GET", "/api/desk/journal.csv");
  ASSERT_EQ(csv.status, 200);
  EXPECT_NE(csv.raw.find("\r\n" + id.get<std::string>() + ",manual-journal,BTCUSDT,"), std::string::npos) << csv.raw;
  EXPECT_NE(csv.raw.find(",0.20,-1.41\r\n"), std::string::npos) << csv.raw;

  // A spot pass over three venues fills the snapshot with spot routes.
  post(app, "config", {{"mode", "spot"}, {"exchanges", {"bybit", "okx", "mexc"}}});
  Json spot = post(app, "scan");
  EXPECT_GT(spot["all_count"].get<int>(), 0) << spot["error"];
  for (const Json& row : spot["rows"]) {
    EXPECT_EQ(row["kind"], "spot");
    EXPECT_TRUE(row["buy"].get<std::string>().ends_with(":spot"));
  }

  Json projection = post(app, "projection", {{"qty", 2}, {"buy_entry", 100}, {"sell_entry", 101}, {"buy_exit", 102},
                                             {"sell_exit", "101.5"}, {"buy_fee_bps", 10}, {"sell_fee_bps", 10}});
  EXPECT_EQ(projection["cycle_result"], "2.1910");
  Json stopped = post(app, "stop");
  EXPECT_EQ(stopped["enabled"], false);
  EXPECT_EQ(post(app, "start")["enabled"], true);
}

TEST_F(DeskRoutes, UniverseAndContextReadTheSimulator) {
  Application app(dir / "demo.sqlite3", true, {});
  Json universe = post(app, "universe");
  EXPECT_EQ(universe["threshold_usdt"], "10000000");
  ASSERT_GE(universe["rows"].size(), 3u) << universe.dump();
  EXPECT_EQ(universe["rows"][0]["symbol"], "BTCUSDT");
  EXPECT_EQ(universe["rows"][0]["venues"].size(), 3u);
  EXPECT_EQ(call(app, "GET", "/api/desk").body["universe"], universe["rows"]);

  // A universe symbol may now be scanned as a contract.
  const std::string symbol = universe["rows"][3]["symbol"];
  post(app, "config", {{"symbols", {symbol}}});
  Json pass = post(app, "scan");
  ASSERT_GT(pass["all_count"].get<int>(), 0) << pass["error"];
  const std::string route = "spot-futures:" + symbol + ":okx:spot:okx";
  Json context = post(app, "context", {{"id", route}});
  EXPECT_EQ(context["legs"]["buy"], (Json{{"market", "spot"}, {"history", Json::array()}}));
  const Json& sell = context["legs"]["sell"];
  EXPECT_EQ(sell["market"], "futures");
  EXPECT_TRUE(sell["open_interest_usdt"].is_string());
  EXPECT_TRUE(sell["volume_24h_usdt"].is_string());
  EXPECT_EQ(sell["history"].size(), 21u);  // 7 days of 8-hour settlements
  for (const char* venue_route : {"futures-futures:%:bybit:binance", "futures-futures:%:binance:bybit"}) {
    std::string key = venue_route;
    key.replace(key.find('%'), 1, symbol);
    Json ff = post(app, "context", {{"id", key}});
    EXPECT_GE(ff["legs"]["buy"]["history"].size(), 20u) << key;
    EXPECT_TRUE(ff["legs"]["sell"]["open_interest_usdt"].is_string()) << key;
  }
}

// A route with a Bybit leg and an OKX perpetual leg watched live: the row is
// re-priced from the streams, gone while a stream is down, back after it.
TEST_F(DeskRoutes, WatchedRouteFollowsTheStreams) {
  Application app(dir / "demo.sqlite3", true, {});
  post(app, "config", {{"symbols", {"BTCUSDT"}}});
  const Json pass = post(app, "scan");
  const std::string route = "futures-futures:BTCUSDT:bybit:okx";
  ASSERT_NE(pass.dump().find(route), std::string::npos) << pass.dump();

  Answer unknown = call(app, "POST", "/api/desk/watch", {{"id", "spot:BTCUSDT:bybit:spot:gate:spot"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body["error"], "Связка не найдена. Выполните новый проход.");

  EXPECT_EQ(post(app, "watch", {{"id", route}})["live_id"], route);
  auto live_until = [&](const std::function<bool(const Json&)>& done) {
    Json live;
    for (int i = 0; i < 1'500; ++i) {
      live = call(app, "GET", "/api/desk").body["live"];
      if (done(live)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return live;
  };
  Json live = live_until([](const Json& l) { return l["row"].is_object(); });
  ASSERT_TRUE(live["row"].is_object()) << live.dump();
  EXPECT_EQ(live["row"]["transport"], "websocket");
  EXPECT_EQ(live["row"]["id"], route);
  EXPECT_TRUE(live["row"]["depth"]["result"].is_string());

  simulator.streams().set_fault("okx-stream", {"down", 0, -1});
  live = live_until([](const Json& l) { return l["row"].is_null() && l["errors"].contains("sell"); });
  EXPECT_TRUE(live["row"].is_null());
  EXPECT_TRUE(live["errors"]["sell"].get<std::string>().starts_with("Поток недоступен; ждём новое подключение и полный снимок. "));
  simulator.streams().clear_faults();
  live = live_until([](const Json& l) { return l["row"].is_object(); });
  EXPECT_TRUE(live["row"].is_object()) << live.dump();

  const Json after = post(app, "unwatch");
  EXPECT_TRUE(after["live"].is_null());
  EXPECT_TRUE(after["live_id"].is_null());
}

}  // namespace
}  // namespace qv::app
