// Passes, the worker and the views of the desk over injected scanner snapshots.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "desk/desk.hpp"
#include "support/fake_clock.hpp"
#include "support/testsupport.hpp"

namespace qv::desk {
namespace {

using qv::test::FakeClock;

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A depth whose result survives the desk's (zero) perpetual fees.
Json depth(const std::string& result, std::int64_t at, const std::string& buy_cost = "1000") {
  return Json{{"qty", "1"}, {"buy_cost", buy_cost}, {"sell_proceeds", (Decimal(buy_cost) + Decimal(result)).str()},
              {"fees", "0"}, {"result", result}, {"checked_at", at}, {"spread_pct", "1"}};
}

Json route(const std::string& symbol, const std::string& buy, const std::string& sell, Json depth_value) {
  return Json{{"kind", "futures-futures"}, {"symbol", symbol}, {"buy", buy}, {"sell", sell},
              {"checked_at", depth_value.is_object() ? depth_value["checked_at"] : Json(0)},
              {"depth", depth_value}, {"error", ""}};
}

class DeskPasses : public ::testing::Test {
 protected:
  DeskPasses() {
    DeskLinks links;
    links.stop = &stop;
    links.active = &active;
    links.background = &background;
    links.link = &link;
    links.version = "0.3.0";
    links.pass_source = [this](const DeskConfig& config) {
      if (gate) gate();
      if (failure) throw UserError(*failure);
      Json s = source;
      if (config.mode == "spot") s["rows"] = spot_rows;
      return s;
    };
    desk = std::make_unique<Desk>(std::move(links), dir / "w.sqlite3", clock);
    desk->configure(Json{{"alert_hold_sec", 0}, {"future_fees", zero_fees()}});
  }

  static Json zero_fees() {
    Json fees = DEFAULTS()["future_fees"];
    for (auto& [_, v] : fees.items()) v = "0";
    return fees;
  }

  std::multiset<std::string> kinds(const Json& snap) {
    std::multiset<std::string> out;
    for (const Json& e : snap["events"]) out.insert(e["kind"].get<std::string>());
    return out;
  }

  struct Link : HostLink {
    std::atomic<bool> spot_linked{false}, peer{false};
    bool linked() override { return spot_linked; }
    bool has_peer() override { return peer; }
  } link;
  Event stop;
  Event active{true};
  std::atomic<bool> background{false};
  qv::test::TempDir dir;
  FakeClock clock;
  Json source = Json{{"routes", Json::array()}, {"quotes", Json::array()}, {"errors", Json::object()}};
  Json spot_rows = Json::array();
  std::optional<std::string> failure;
  std::function<void()> gate;
  std::unique_ptr<Desk> desk;
};

TEST_F(DeskPasses, PartialFailuresRaiseOneConnectionEventUntilTheyClear) {
  source["routes"] = Json::array({route("BTCUSDT", "binance", "okx", depth("2", clock.wall_ms()))});
  source["errors"] = Json{{"bybit:BTCUSDT", "Публичный API вернул HTTP 500."}};
  Json first = desk->scan();
  EXPECT_EQ(first["error"], "bybit:BTCUSDT: Публичный API вернул HTTP 500.");
  EXPECT_EQ(first["rows"].size(), 1u);  // the rows stay
  EXPECT_EQ(first["events"][0]["title"], "Данные не обновлены полностью");
  EXPECT_EQ(first["events"][0]["text"], "bybit:BTCUSDT: Публичный API вернул HTTP 500.");
  clock.advance(30'000);
  source["routes"][0]["depth"]["checked_at"] = clock.wall_ms();
  Json second = desk->scan();
  EXPECT_EQ(kinds(second).count("connection"), 1u);  // the same text again raises nothing
  source["errors"] = Json::object();
  clock.advance(30'000);
  Json third = desk->scan();
  EXPECT_EQ(third["error"], "");
  EXPECT_EQ(kinds(third).count("connection"), 2u);
  EXPECT_EQ(third["events"][0]["title"], "Данные снова доступны");
}

TEST_F(DeskPasses, AFailedPassDropsTheRowsAndReportsItsError) {
  source["routes"] = Json::array({route("BTCUSDT", "binance", "okx", depth("2", clock.wall_ms())),
                                  route("ETHUSDT", "binance", "okx", depth("2", clock.wall_ms()))});
  desk->scan();
  failure = "Дождитесь завершения сканирования фьючерсов.";
  clock.advance(30'000);
  EXPECT_EQ(message_of([&] { desk->scan(); }), *failure);
  Json snap = desk->snapshot();
  EXPECT_EQ(snap["error"], *failure);
  EXPECT_EQ(snap["all_count"], 0);
  EXPECT_FALSE(snap["scanning"]);
  EXPECT_EQ(snap["last_attempt"], clock.wall_ms());
  EXPECT_EQ(kinds(snap).count("disappeared"), 2u);
  EXPECT_EQ(kinds(snap).count("connection"), 1u);

  // A spot pass while the spot side is served by a LAN host.
  desk->configure(Json{{"mode", "spot"}, {"exchanges", {"bybit", "okx"}}});
  link.spot_linked = true;
  EXPECT_EQ(message_of([&] { desk->scan(); }),
            "Отключите старый спотовый сканер Windows перед локальным проходом Quorvantis.");
  EXPECT_EQ(desk->snapshot()["error"], "Отключите старый спотовый сканер Windows перед локальным проходом Quorvantis.");
}

TEST_F(DeskPasses, SnapshotFiltersAndConfirmation) {
  const std::int64_t t = clock.wall_ms();
  source["routes"] = Json::array({route("BTCUSDT", "binance", "okx", depth("2", t)),
                                  route("ETHUSDT", "binance", "okx", depth("-5", t, "10")),
                                  route("SOLUSDT", "binance", "okx", nullptr),
                                  route("XRPUSDT", "bybit", "okx", depth("2", t))});
  source["quotes"] = Json::array({Json{{"exchange", "binance"}, {"symbol", "BTCUSDT"}, {"mark", "100"},
                                       {"funding_rate", "0.0001"}, {"funding_interval_hours", "8"},
                                       {"time", t - 31'000}, {"stale", false}}});
  desk->configure(Json{{"blacklist", {"XRPUSDT"}}, {"min_result", "0"}, {"hide_unconfirmed", false}});
  desk->scan();
  Json snap = desk->snapshot();
  EXPECT_EQ(snap["all_count"], 4);
  std::vector<std::string> shown;
  for (const Json& row : snap["rows"]) shown.push_back(row["symbol"]);
  // The blacklisted and the below-minimum rows go; a row without depth passes the depth filters.
  EXPECT_EQ(shown, (std::vector<std::string>{"BTCUSDT", "SOLUSDT"}));
  const Json& btc = snap["rows"][0];
  EXPECT_TRUE(btc["funding_net_hourly"].is_null());  // its buy quote is 31 s old
  EXPECT_EQ(btc["observed_seconds"], 0.0);
  EXPECT_EQ(btc["favorite"], false);
  EXPECT_TRUE(btc["confirmed"]);

  // Six seconds on, confirmation has lapsed: hidden by default, shown unconfirmed otherwise.
  clock.advance(6000);
  EXPECT_EQ(desk->snapshot()["rows"].size(), 2u);
  EXPECT_FALSE(desk->snapshot()["rows"][0]["confirmed"]);
  desk->configure(Json{{"hide_unconfirmed", true}});
  snap = desk->snapshot();
  EXPECT_TRUE(snap["rows"].empty());
  EXPECT_EQ(snap["all_count"], 4);
  // Observed seconds count from the start of the route's hold.
  clock.advance(4000);
  source["routes"] = Json::array({route("BTCUSDT", "binance", "okx", depth("2", clock.wall_ms()))});
  desk->scan();
  EXPECT_EQ(desk->snapshot()["rows"][0]["observed_seconds"], 10.0);
}

TEST_F(DeskPasses, DetailOfARouteThatLeftThePass) {
  const std::string key = "futures-futures:BTCUSDT:binance:okx";
  EXPECT_EQ(message_of([&] { desk->detail(key); }), "Связка не найдена. Выполните новый проход.");
  source["routes"] = Json::array({route("BTCUSDT", "binance", "okx", depth("2", clock.wall_ms()))});
  desk->scan();
  Json live = desk->detail(key);
  EXPECT_TRUE(live["confirmed"]);
  EXPECT_EQ(live["history"].size(), 1u);
  EXPECT_EQ(live["history"][0], (Json{{"time", clock.wall_ms()}, {"result", "2"}, {"spread", "1"},
                                      {"funding_net_hourly", "0"}}));
  source["routes"] = Json::array();
  clock.advance(30'000);
  desk->scan();
  Json gone = desk->detail(key);
  EXPECT_EQ(gone["id"], key);
  EXPECT_FALSE(gone["confirmed"]);
  EXPECT_EQ(gone["history"].size(), 1u);
  EXPECT_TRUE(gone["review"].is_null());
}

// The route card shows what the venues' coin lists said of the route, from
// the pass and, once the route has left it, from its last observation.
TEST_F(DeskPasses, DetailCarriesTheCoinListHints) {
  const std::string key = "spot-futures:BTCUSDT:okx:spot:okx";
  const Json hints{{"identity", "unknown"}, {"transfer", "closed"}, {"reason", "OKX: вывод закрыт (ETH)."},
                   {"networks", Json::array({Json{{"network", "ETH"}, {"same_contract", true},
                                                  {"buy_withdraw", false}, {"sell_deposit", true}}})}};
  Json row = route("BTCUSDT", "okx:spot", "okx", depth("2", clock.wall_ms()));
  row["kind"] = "spot-futures";
  row["hints"] = hints;
  source["routes"] = Json::array({row});
  desk->scan();
  EXPECT_EQ(desk->detail(key)["hints"], hints);
  EXPECT_EQ(desk->snapshot()["rows"][0]["hints"], hints);
  source["routes"] = Json::array();
  clock.advance(30'000);
  desk->scan();
  EXPECT_EQ(desk->detail(key)["hints"], hints);
}

TEST_F(DeskPasses, OnePassAtATimeAndNoSettingsDuringIt) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  gate = [&] {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::thread pass([&] { desk->scan(); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  EXPECT_EQ(message_of([&] { desk->scan(); }), "Проход уже выполняется.");
  EXPECT_EQ(message_of([&] { desk->configure(Json{{"budget", 500}}); }), "Дождитесь окончания прохода.");
  EXPECT_TRUE(desk->snapshot()["scanning"]);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  pass.join();
  gate = nullptr;
  EXPECT_FALSE(desk->snapshot()["scanning"]);
  EXPECT_NO_THROW(desk->scan());
}

TEST_F(DeskPasses, MaterialChangesClearRowsAndHolds) {
  source["routes"] = Json::array({route("BTCUSDT", "binance", "okx", depth("2", clock.wall_ms()))});
  desk->configure(Json{{"alert_hold_sec", 60}});
  desk->scan();
  desk->configure(Json{{"alert_min_result", "1.5"}});
  EXPECT_EQ(desk->snapshot()["all_count"], 1);
  EXPECT_GT(desk->snapshot()["rows"][0]["observed_seconds"].get<double>(), -1.0);
  desk->configure(Json{{"budget", "500"}});
  EXPECT_EQ(desk->snapshot()["all_count"], 0);
  // The hold starts again: no opportunity on the next pass, one 60 s after it.
  clock.advance(30'000);
  source["routes"][0]["depth"]["checked_at"] = clock.wall_ms();
  EXPECT_EQ(kinds(desk->scan()).count("opportunity"), 0u);
}

TEST_F(DeskPasses, WorkerRunsDuePassesAndStopsWhenSuspended) {
  source["routes"] = Json::array({route("BTCUSDT", "binance", "okx", depth("2", clock.wall_ms()))});
  std::int64_t next = 0;
  desk->poll_once(next);
  EXPECT_EQ(desk->snapshot()["last_attempt"], 0);  // not enabled
  desk->start();
  desk->poll_once(next);
  EXPECT_EQ(desk->snapshot()["last_attempt"], clock.wall_ms());
  EXPECT_EQ(next, clock.wall_ms() + 30'000);
  clock.advance(10'000);
  desk->poll_once(next);
  EXPECT_EQ(desk->snapshot()["last_attempt"], clock.wall_ms() - 10'000);  // not due yet

  background = true;
  active.clear();
  desk->poll_once(next);
  EXPECT_TRUE(desk->enabled());  // background monitoring keeps it running
  background = false;
  desk->poll_once(next);
  EXPECT_FALSE(desk->enabled());
  active.set();
  desk->start();
  link.peer = true;
  desk->poll_once(next);
  EXPECT_FALSE(desk->enabled());  // a LAN client leaves the work to its host

  // The worker loop itself ends when the application stops.
  link.peer = false;
  std::thread worker([&] { desk->poll(); });
  stop.set();
  worker.join();
}

TEST_F(DeskPasses, SpotPassesKeyRowsBySpotLegs) {
  desk->configure(Json{{"mode", "spot"}, {"exchanges", {"bybit", "okx"}}});
  spot_rows = Json::array({Json{{"id", "BTCUSDT:bybit:okx"}, {"symbol", "BTCUSDT"}, {"buy", "bybit"}, {"sell", "okx"},
                                {"depth", depth("3", clock.wall_ms())}, {"anomaly", false}}});
  Json snap = desk->scan();
  ASSERT_EQ(snap["rows"].size(), 1u);
  EXPECT_EQ(snap["rows"][0]["id"], "spot:BTCUSDT:bybit:spot:okx:spot");
  EXPECT_EQ(snap["recent_routes"][0], (Json{{"id", "spot:BTCUSDT:bybit:spot:okx:spot"}, {"symbol", "BTCUSDT"},
                                            {"kind", "spot"}, {"buy", "bybit:spot"}, {"sell", "okx:spot"},
                                            {"time", clock.wall_ms()}, {"result", "3"}}));
  // Recording the same depth again stores no new point; a new check does.
  desk->scan();
  EXPECT_EQ(desk->snapshot()["history_count"], 1);
  spot_rows[0]["depth"]["checked_at"] = clock.wall_ms() + 1;
  desk->scan();
  EXPECT_EQ(desk->snapshot()["history_count"], 2);
}

// ---- universe and context over a scripted reader ----

class ScriptedReader : public PerpetualReader {
 public:
  std::map<std::string, std::vector<std::string>> catalogue;
  std::function<Json(const std::string&, const std::string&, const Params&)> answer;
  std::vector<std::string> calls;
  std::mutex m;

  std::vector<std::string> symbols(const std::string& venue) override { return catalogue[venue]; }
  Json get(const std::string& venue, const std::string& path, const Params& params) override {
    {
      std::lock_guard guard(m);
      std::string call = venue + path;
      for (const auto& [k, v] : params) call += " " + k + "=" + v;
      calls.push_back(call);
    }
    return answer(venue, path, params);
  }
};

TEST(DeskUniverse, TwoLiquidVenuesMakeARow) {
  ScriptedReader reader;
  for (const char* v : {"bybit", "binance", "okx"}) reader.catalogue[v] = {"AAAUSDT", "BBBUSDT", "CCCUSDT"};
  reader.answer = [](const std::string& venue, const std::string&, const PerpetualReader::Params&) -> Json {
    if (venue == "bybit")
      return Json{{"result", {{"list", {Json{{"symbol", "AAAUSDT"}, {"turnover24h", "10000000"}},
                                        Json{{"symbol", "BBBUSDT"}, {"turnover24h", "10000000"}},
                                        Json{{"symbol", "CCCUSDT"}, {"turnover24h", "50000000"}}}}}}};
    if (venue == "binance")
      return Json::array({Json{{"symbol", "BBBUSDT"}, {"quoteVolume", "20000000"}},
                          Json{{"symbol", "CCCUSDT"}, {"quoteVolume", "30000000.5"}}});
    // okx: base volume times last; AAA just under the threshold.
    return Json{{"data", {Json{{"instId", "AAA-USDT-SWAP"}, {"volCcy24h", "999999.9"}, {"last", "10"}},
                          Json{{"instId", "CCC-USDT-SWAP"}, {"volCcy24h", "1000"}, {"last", ""}}}}};
  };
  const auto rows = select_universe(reader);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].to_json(), (Json{{"symbol", "CCCUSDT"},
                                     {"venues", {{"bybit", "50000000"}, {"binance", "30000000.5"}}},
                                     {"min_volume", "30000000.5"}}));
  EXPECT_EQ(rows[1].to_json()["symbol"], "BBBUSDT");
  EXPECT_EQ(rows[1].to_json()["min_volume"], "10000000");

  reader.answer = [](const std::string& venue, const std::string&, const PerpetualReader::Params&) -> Json {
    if (venue == "okx") throw UserError("Публичный API вернул HTTP 500.");
    if (venue == "bybit") return Json{{"result", {{"list", Json::array()}}}};
    return Json::array();
  };
  EXPECT_THROW(select_universe(reader), UserError);
}

TEST(DeskContext, LegsAndTheirHistories) {
  ScriptedReader reader;
  const std::int64_t now = 1'700'000'000'000;
  const std::int64_t hour = 3'600'000;
  EXPECT_EQ(context_leg(reader, "okx:spot", "BTCUSDT", now), (Json{{"market", "spot"}, {"history", Json::array()}}));
  EXPECT_TRUE(reader.calls.empty());

  // OKX pages backwards by `after`, at most three pages even with older data left.
  reader.answer = [&](const std::string&, const std::string& path, const PerpetualReader::Params& params) -> Json {
    if (path == "/api/v5/market/ticker") return Json{{"data", {Json{{"last", "2"}, {"volCcy24h", "100"}}}}};
    if (path == "/api/v5/public/open-interest") return Json{{"data", {Json{{"oiUsd", "12345.6"}}}}};
    std::int64_t before = now + 1;
    for (const auto& [k, v] : params)
      if (k == "after") before = std::stoll(v);
    Json data = Json::array();
    for (int i = 1; i <= 100; ++i)
      data.push_back(Json{{"fundingTime", std::to_string(before - i * hour / 4)}, {"fundingRate", "0.0002"},
                          {"realizedRate", i == 1 ? "" : "0.0001"}});
    return Json{{"data", data}};
  };
  Json leg = context_leg(reader, "okx", "BTCUSDT", now);
  int pages = 0;
  for (const std::string& call : reader.calls) pages += call.starts_with("okx/api/v5/public/funding-rate-history");
  EXPECT_EQ(pages, 3);
  EXPECT_NE(std::find(reader.calls.begin(), reader.calls.end(),
                      "okx/api/v5/public/funding-rate-history instId=BTC-USDT-SWAP limit=100"),
            reader.calls.end());
  EXPECT_EQ(leg["market"], "futures");
  EXPECT_EQ(leg["open_interest_usdt"], "12345.6");
  EXPECT_EQ(leg["volume_24h_usdt"], "200");
  EXPECT_EQ(leg["received"], now);
  ASSERT_EQ(leg["history"].size(), 300u);
  EXPECT_EQ(leg["history"].back(), (Json{{"time", now + 1 - hour / 4}, {"rate", "0.0002"}}));  // realized rate empty
  EXPECT_LT(leg["history"][0]["time"], leg["history"][1]["time"]);

  // Binance: items outside the 7 days are dropped, one item per time, ascending.
  reader.calls.clear();
  reader.answer = [&](const std::string&, const std::string& path, const PerpetualReader::Params&) -> Json {
    if (path == "/fapi/v1/openInterest") return Json{{"openInterest", "10"}};
    if (path == "/fapi/v1/ticker/24hr") return Json{{"lastPrice", "2.5"}, {"quoteVolume", "777"}};
    return Json::array({Json{{"fundingTime", now - 8 * 24 * hour}, {"fundingRate", "0.1"}},
                        Json{{"fundingTime", now - 8 * hour}, {"fundingRate", "0.2"}},
                        Json{{"fundingTime", now - 8 * hour}, {"fundingRate", "0.3"}},
                        Json{{"fundingTime", now - 16 * hour}, {"fundingRate", "0.4"}},
                        Json{{"fundingTime", now + hour}, {"fundingRate", "0.5"}}});
  };
  leg = context_leg(reader, "binance", "ETHUSDT", now);
  EXPECT_EQ(leg["open_interest_usdt"], "25.0");
  EXPECT_EQ(leg["volume_24h_usdt"], "777");
  EXPECT_EQ(leg["history"], (Json::array({Json{{"time", now - 16 * hour}, {"rate", "0.4"}},
                                          Json{{"time", now - 8 * hour}, {"rate", "0.3"}}})));
  EXPECT_NE(std::find(reader.calls.begin(), reader.calls.end(),
                      "binance/fapi/v1/fundingRate symbol=ETHUSDT startTime=" + std::to_string(now - 7 * 24 * hour) +
                          " limit=1000"),
            reader.calls.end());
}

}  // namespace
}  // namespace qv::desk
