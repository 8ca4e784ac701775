// The paper side of the application through its HTTP routes, in demonstration mode.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "app/application.hpp"
#include "app/frame.hpp"
#include "app/tests/route_support.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "paper/engine.hpp"
#include "paper/market.hpp"
#include "paper/store.hpp"
#include "support/fake_clock.hpp"
#include "support/testsupport.hpp"

namespace qv::app {
namespace {

const std::string kMarketMessage =
    "Рыночные данные недоступны. Проверьте интернет, время компьютера и доступ к api.bybit.com. "
    "Исполнения на старых ценах запрещены.";

using qv::test::Answer;
using qv::test::call;

std::vector<std::string> kinds(const Json& state) {
  std::vector<std::string> out;
  for (const Json& e : state["events"]) out.push_back(e["kind"]);
  return out;
}

TEST(PaperRoutes, DemonstrationSessionFromPricesToTheEventsFile) {
  qv::test::TempDir dir;
  auto path = dir / "demo.sqlite3";
  // The demonstration path, every service on one hand-driven clock.
  qv::test::FakeClock clock;
  const std::int64_t base = clock.wall_ms();
  Dependencies deps;
  deps.clock = &clock;
  Application app(path, true, std::move(deps));

  Answer state = call(app, "GET", "/api/state");
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(state.body["source"], "demo");
  EXPECT_EQ(state.body["app"], (Json{{"version", "0.3.0"}, {"platform", "web"}}));
  EXPECT_EQ(state.body["history"]["BTCUSDT"], Json::array());

  EXPECT_EQ(call(app, "POST", "/api/market", {{"symbol", "XRPUSDT"}}).body["error"], "Неподдерживаемая торговая пара.");
  EXPECT_EQ(call(app, "POST", "/api/bots", {{"symbol", "BTCUSDT"}}).body["error"], "Сначала загрузите рыночные данные.");
  state = call(app, "POST", "/api/market", {{"symbol", "BTCUSDT"}});
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(state.body["quotes"]["BTCUSDT"]["mark"], "60000.0");
  EXPECT_EQ(state.body["history"]["BTCUSDT"], (Json{{{"time", base}, {"price", "60000.0"}}}));

  // A short grid sells into the rise of the demonstration path; a DCA bot buys at once.
  state = call(app, "POST", "/api/bots",
               {{"symbol", "BTCUSDT"}, {"strategy", "grid"}, {"side", "short"}, {"budget", "400"}, {"leverage", "3"},
                {"stop_pct", "10"}, {"lower", "59500"}, {"upper", "61500"}, {"levels", 10}});
  ASSERT_EQ(state.status, 200) << state.raw;
  state = call(app, "POST", "/api/bots",
               {{"symbol", "BTCUSDT"}, {"strategy", "dca"}, {"side", "long"}, {"budget", "300"}, {"leverage", "2"},
                {"stop_pct", "10"}, {"lower", "50000"}, {"upper", "70000"}, {"cycles", 3}, {"take_pct", "5"}});
  ASSERT_EQ(state.status, 200) << state.raw;
  EXPECT_EQ(kinds(state.body), (std::vector<std::string>{"created", "created", "entry"}));
  std::string grid = state.body["bots"][0]["id"];
  std::string dca = state.body["bots"][1]["id"];
  EXPECT_EQ(state.body["available"], "300");

  for (int i = 1; i <= 11; ++i) {
    clock.set(base + i * 2'000);
    state = call(app, "POST", "/api/market", {{"symbol", "BTCUSDT"}});
    ASSERT_EQ(state.status, 200) << state.raw;
  }
  Json bot = state.body["bots"][0];
  EXPECT_GE(bot["lots"].size(), 3u) << bot.dump();
  EXPECT_EQ(bot["status"], "running");
  EXPECT_EQ(state.body["history"]["BTCUSDT"].size(), 12u);

  for (const auto& [id, action, status] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {grid, "pause", "paused"}, {dca, "pause", "paused"}, {grid, "resume", "running"}, {dca, "resume", "running"}}) {
    state = call(app, "POST", "/api/control", {{"id", id}, {"action", action}});
    ASSERT_EQ(state.status, 200) << state.raw;
    for (const Json& b : state.body["bots"])
      if (b["id"] == id) {
        EXPECT_EQ(b["status"], status) << action;
      }
  }
  call(app, "POST", "/api/control", {{"id", grid}, {"action", "close"}});
  state = call(app, "POST", "/api/control", {{"id", dca}, {"action", "close"}});
  for (const Json& b : state.body["bots"]) {
    EXPECT_EQ(b["status"], "stopped");
    EXPECT_TRUE(b["lots"].empty());
  }
  EXPECT_EQ(call(app, "POST", "/api/control", {{"id", dca}, {"action", "resume"}}).body["error"],
            "Завершённого бота нельзя перезапустить. Создайте нового.");
  EXPECT_EQ(call(app, "POST", "/api/balance", {{"amount", 5000}}).body["error"],
            "Начальный баланс можно менять только до создания первого бота.");

  Answer csv = call(app, "GET", "/api/events.csv");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.raw.rfind("\xEF\xBB\xBFid,time,bot_id,symbol,kind,side,qty,price,fee,pnl,amount,rate,estimated,reason,gap_ms\r\n", 0),
            0u);
  std::size_t lines = 0;
  for (char ch : csv.raw) lines += ch == '\n';
  EXPECT_EQ(lines, app.engine->export_events().size() + 1);
  EXPECT_NE(csv.raw.find(",stopped,,,,,,,,,Закрыто пользователем,\r\n"), std::string::npos);

  // A second terminal on the same database is turned away.
  try {
    Application second(path, true, {});
    ADD_FAILURE() << "a second terminal opened the database";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Эта база уже открыта другим терминалом. Используйте работающий экземпляр или отдельную базу.");
  }
}

// A feed that fails on demand and otherwise answers fixed quotes at chosen times.
class ScriptedMarket : public venues::MarketFeed {
 public:
  Json fetch(const std::string& symbol) override {
    {
      std::lock_guard guard(m);
      ++fetched[symbol];
    }
    if (fail || symbol == fail_symbol) throw std::runtime_error("no route to host");
    Json q{{"symbol", symbol}, {"source", "demo"}, {"time", time.load()}, {"last", "100"}, {"mark", "100"},
           {"bid", "99.9"}, {"ask", "100.1"}, {"change_pct", "0"}, {"funding_rate", "0.0001"},
           {"next_funding", 0}};
    q["instrument"] = Json{{"tick_size", "0.1"},      {"qty_step", "0.001"}, {"min_qty", "0.001"},
                           {"min_notional", "5"},     {"max_market_qty", "1000"}, {"max_leverage", "10"},
                           {"funding_interval_min", 480}};
    q["funding_events"] = Json::array();
    return q;
  }
  const std::string& source() const override { return source_; }
  int count(const std::string& symbol) {
    std::lock_guard guard(m);
    return fetched[symbol];
  }
  std::atomic<bool> fail{false};
  std::string fail_symbol;
  std::atomic<std::int64_t> time{0};
  std::mutex m;
  std::map<std::string, int> fetched;

 private:
  std::string source_ = "demo";
};

// Dependencies whose paper feed is `market`.
Dependencies scripted(std::unique_ptr<ScriptedMarket> market) {
  Dependencies deps;
  auto shared = std::make_shared<std::unique_ptr<ScriptedMarket>>(std::move(market));
  deps.feed = [shared](bool, net::HttpGetter&, Clock&) -> std::unique_ptr<venues::MarketFeed> {
    return std::move(*shared);
  };
  return deps;
}

TEST(PaperRoutes, RefreshKeepsErrorsHistoryAndWatchedApart) {
  qv::test::TempDir dir;
  auto owned = std::make_unique<ScriptedMarket>();
  ScriptedMarket& market = *owned;
  Application app(dir / "demo.sqlite3", true, scripted(std::move(owned)));

  EXPECT_THROW(app.refresh(Json()), UserError);
  EXPECT_TRUE(app.errors.empty());
  EXPECT_TRUE(app.watched.empty());

  market.fail = true;
  try {
    app.refresh(Json("BTCUSDT"));
    ADD_FAILURE();
  } catch (const UserError& e) {
    EXPECT_EQ(e.what(), kMarketMessage);
  }
  EXPECT_EQ(call(app, "GET", "/api/state").body["errors"], (Json{{"BTCUSDT", kMarketMessage}}));

  market.fail = false;
  const std::int64_t start = now_ms() - 4'000;
  for (int i = 0; i <= 360; ++i) {
    market.time = start + i;
    app.refresh(Json("BTCUSDT"));
  }
  app.refresh(Json("BTCUSDT"));  // same time again: fed, but no new point
  Json state = call(app, "GET", "/api/state").body;
  EXPECT_EQ(state["errors"], Json::object());
  ASSERT_EQ(state["history"]["BTCUSDT"].size(), 360u);
  EXPECT_EQ(state["history"]["BTCUSDT"][0]["time"], start + 1);
  EXPECT_EQ(state["history"]["BTCUSDT"].back()["time"], start + 360);
  EXPECT_EQ(app.watched, (std::set<std::string>{"BTCUSDT"}));

  // A quote the engine refuses (too old) is a market failure like any other.
  market.time = now_ms() - 60'000;
  EXPECT_THROW(app.refresh(Json("ETHUSDT")), UserError);
  EXPECT_EQ(app.errors.at("ETHUSDT"), kMarketMessage);
  EXPECT_EQ(app.watched.count("ETHUSDT"), 0u);
}

TEST(PaperRoutes, PollerRefreshesWatchedAndBotSymbolsThroughFailures) {
  qv::test::TempDir dir;
  auto owned = std::make_unique<ScriptedMarket>();
  ScriptedMarket& market = *owned;
  Application app(dir / "demo.sqlite3", true, scripted(std::move(owned)));
  market.time = now_ms();
  app.refresh(Json("ETHUSDT"));
  app.engine->create(Json{{"symbol", "ETHUSDT"}, {"strategy", "dca"}, {"side", "long"}, {"budget", 100},
                          {"leverage", 1}, {"stop_pct", 10}, {"lower", 90}, {"upper", 110}, {"cycles", 2}});
  app.refresh(Json("BTCUSDT"));
  market.fail_symbol = "BTCUSDT";  // set before the poller starts reading it

  std::thread poller([&] { app.poll(); });
  while (market.count("ETHUSDT") < 2 || market.count("BTCUSDT") < 2) {
    market.time = now_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  app.stop.set();
  poller.join();
  std::lock_guard guard(app.lock);
  EXPECT_EQ(app.errors.count("BTCUSDT"), 1u);
  EXPECT_EQ(app.errors.count("ETHUSDT"), 0u);
}

TEST(PaperRoutes, ADatabaseOfTheOtherFeedIsRefused) {
  qv::test::TempDir dir;
  auto path = dir / "paper.sqlite3";
  {
    paper::Store store(path);
    paper::Engine engine(store);
    Json q = ScriptedMarket().fetch("BTCUSDT");
    q["time"] = now_ms();
    q["source"] = "bybit";
    engine.feed(q);
    engine.create(Json{{"symbol", "BTCUSDT"}, {"strategy", "dca"}, {"side", "long"}, {"budget", 100},
                       {"leverage", 1}, {"stop_pct", 10}, {"lower", 90}, {"upper", 110}, {"cycles", 2}});
  }
  try {
    Application app(path, true, {});
    ADD_FAILURE() << "opened";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Источник данных не соответствует базе. Используйте отдельную базу для демонстрации.");
  }
  Application app(path, false, {});  // the refused attempt released the database
  EXPECT_EQ(app.source(), "bybit");
}

}  // namespace
}  // namespace qv::app
