#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/errors.hpp"
#include "spot/scanner.hpp"
#include "spot/tests/fakes.hpp"
#include "support/json_shape.hpp"
#include "support/testsupport.hpp"

using namespace qv;
using namespace qv::spot;
using qv::spot::test::FakeClock;
using qv::spot::test::FakeVenue;
using qv::spot::test::user_error;
using qv::test::key_shape;

namespace {

const std::int64_t T0 = 1'700'000'000'000;

// bybit sells every symbol at 1.00; okx buys S<i> at 1 + i/100; mexc is quiet.
struct Market {
  FakeClock clock{T0};
  std::shared_ptr<FakeVenue> bybit = std::make_shared<FakeVenue>("bybit", clock);
  std::shared_ptr<FakeVenue> okx = std::make_shared<FakeVenue>("okx", clock);
  std::shared_ptr<FakeVenue> mexc = std::make_shared<FakeVenue>("mexc", clock);

  Market() {
    for (int i = 1; i <= 7; ++i) {
      const std::string symbol = "S" + std::to_string(i) + "USDT";
      const std::string bid = "1.0" + std::to_string(i);
      bybit->quote(symbol, "0.99", "1.00");
      okx->quote(symbol, bid, "1.10");
    }
  }
  Providers providers() const { return {{"bybit", bybit}, {"okx", okx}, {"mexc", mexc}}; }
};

std::vector<std::string> ids(const Json& snapshot) {
  std::vector<std::string> out;
  for (const auto& row : snapshot["rows"]) out.push_back(row["id"]);
  return out;
}

std::size_t lines(const std::string& csv) { return static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')); }

}  // namespace

TEST(SpotSettings, ValidatesMergesAndNormalises) {
  const Json d = SpotScanner::settings(Json::object());
  EXPECT_EQ(d.dump(),
            R"({"budget":"100","min_spread_pct":"0.3","buffer_bps":"5","fees_bps":{"bybit":"10","okx":"10","mexc":"10",)"
            R"("binance":"10","kucoin":"10","bitget":"10","gate":"10","kraken":"10","bingx":"10"},"interval_sec":15,)"
            R"("enabled_exchanges":["bybit","okx","mexc"]})");

  const Json s = SpotScanner::settings(Json{{"budget", ".5e2"},
                                            {"buffer_bps", "0.50"},
                                            {"interval_sec", 20.0},
                                            {"fees_bps", {{"okx", "7.5"}, {"bybit", 1}, {"mexc", "0"}}},
                                            {"enabled_exchanges", {"okx", "bingx", "bybit"}}});
  EXPECT_EQ(s["budget"], "5E+1");
  EXPECT_EQ(s["buffer_bps"], "0.50");
  EXPECT_EQ(s["interval_sec"], 20);
  EXPECT_EQ(s["fees_bps"].dump(),
            R"({"bybit":"1","okx":"7.5","mexc":"0","binance":"10","kucoin":"10","bitget":"10","gate":"10",)"
            R"("kraken":"10","bingx":"10"})");
  EXPECT_EQ(s["enabled_exchanges"], Json({"bybit", "okx", "bingx"}));
  EXPECT_EQ(SpotScanner::settings(Json{{"enabled_exchanges", Json::array()}})["enabled_exchanges"], Json::array());

  Json eight = d["fees_bps"];
  eight.erase("bingx");
  const std::vector<std::pair<Json, std::string>> refused = {
      {Json{{"budget", "5"}}, "budget: допустимо от 10 до 100000."},
      {Json{{"min_spread_pct", "101"}}, "min_spread_pct: допустимо от 0 до 100."},
      {Json{{"colour", "red"}}, "Неизвестные параметры сканера."},
      {Json::array(), "Неизвестные параметры сканера."},
      {Json{{"interval_sec", 15.5}}, "Период обновления: требуется целое число."},
      {Json{{"interval_sec", 5}}, "Период обновления: допустимо от 10 до 300."},
      {Json{{"fees_bps", eight}}, "Укажите условные комиссии выбранных бирж; обновите обе версии приложения."},
      {Json{{"fees_bps", {{"bybit", "101"}, {"okx", "1"}, {"mexc", "1"}}}}, "Комиссия: допустимо от 0 до 100."},
      {Json{{"enabled_exchanges", {"okx", "okx"}}}, "Недопустимый список бирж."},
      {Json{{"enabled_exchanges", {"ftx"}}}, "Недопустимый список бирж."},
      {Json{{"enabled_exchanges", "okx"}}, "Недопустимый список бирж."},
  };
  for (const auto& [raw, message] : refused) EXPECT_EQ(user_error([&] { SpotScanner::settings(raw); }), message) << raw;
}

TEST(SpotScanner, ScanRanksPricesAndReportsVenues) {
  Market m;
  m.mexc->fail_tickers = "other";
  m.okx->failing_books = {"S5USDT"};
  qv::test::TempDir dir;
  SpotScanner scanner(dir / "sub" / "paper-spot.sqlite3", m.providers(), m.clock);
  const Json snap = scanner.run();

  EXPECT_EQ(snap["error"], "");
  EXPECT_EQ(ids(snap), (std::vector<std::string>{"S7USDT:bybit:okx", "S6USDT:bybit:okx", "S5USDT:bybit:okx",
                                                  "S4USDT:bybit:okx", "S3USDT:bybit:okx", "S2USDT:bybit:okx",
                                                  "S1USDT:bybit:okx"}));
  const Json& rows = snap["rows"];
  EXPECT_EQ(rows[0]["status"], "depth_positive");
  EXPECT_EQ(rows[0]["depth"]["qty"], "99.90");
  EXPECT_EQ(rows[2]["status"], "depth_error");
  EXPECT_EQ(rows[2]["depth_error"], "Стакан недоступен. Цены верхних заявок не подтверждены.");
  EXPECT_TRUE(rows[2]["depth"].is_null());
  EXPECT_EQ(rows[4]["status"], "depth_positive");
  for (int r : {5, 6}) {
    EXPECT_EQ(rows[r]["status"], "preliminary");
    EXPECT_TRUE(rows[r]["depth"].is_null());
  }
  EXPECT_EQ(rows[0]["samples"], 1);
  EXPECT_EQ(rows[0]["first_seen"], T0);
  EXPECT_FALSE(rows[0]["stale"]);
  EXPECT_FALSE(rows[0]["depth_stale"]);

  EXPECT_EQ(snap["exchanges"]["bybit"].dump(),
            R"({"ok":true,"count":7,"catalog_count":8,"rejected":1,"received":1700000000000,"latency_ms":40})");
  EXPECT_EQ(snap["exchanges"]["mexc"].dump(),
            R"({"ok":false,"count":0,"error":"Публичный API недоступен или формат данных изменился."})");
  EXPECT_EQ(snap["exchanges"]["binance"].dump(), R"({"ok":false,"disabled":true,"count":0})");
  EXPECT_EQ(snap["exchanges"].size(), 9u);
  EXPECT_EQ(snap["shared_pairs"], 7);
  EXPECT_EQ(snap["candidate_count"], 7);
  EXPECT_EQ(snap["history_count"], 7);
  EXPECT_EQ(snap["last_scan"], T0);
  EXPECT_EQ(snap["mode"], "spot-monitor");
  EXPECT_EQ(snap["venues"].size(), 9u);
  EXPECT_EQ(snap["protocol"], 4);

  // A failing catalogue: the UserError's own text, or the generic one.
  m.mexc->fail_tickers = "";
  m.mexc->fail_catalog = "user";
  EXPECT_EQ(scanner.run()["exchanges"]["mexc"]["error"], "Каталог закрыт.");
  m.mexc->fail_catalog = "other";
  EXPECT_EQ(scanner.run()["exchanges"]["mexc"]["error"], "Каталог активных спотовых инструментов недоступен.");
}

TEST(SpotScanner, ContinuityAndStaleFlags) {
  Market m;
  SpotScanner scanner(std::nullopt, m.providers(), m.clock);
  scanner.run();
  m.clock.advance(15'000);
  Json snap = scanner.run();
  EXPECT_EQ(snap["rows"][0]["samples"], 2);
  EXPECT_EQ(snap["rows"][0]["first_seen"], T0);
  EXPECT_EQ(snap["rows"][0]["last_seen"], T0 + 15'000);

  // 35 s is still continuous (15 s interval + 20 s); 36 s starts again.
  m.clock.advance(35'000);
  EXPECT_EQ(scanner.run()["rows"][0]["samples"], 3);
  m.clock.advance(36'000);
  snap = scanner.run();
  EXPECT_EQ(snap["rows"][0]["samples"], 1);
  EXPECT_EQ(snap["rows"][0]["first_seen"], snap["last_scan"]);

  // A candidate missing from one scan starts again at 1.
  m.okx->clear();
  m.okx->quote("S6USDT", "1.06", "1.10");
  m.clock.advance(1'000);
  scanner.run();
  m.okx->quote("S7USDT", "1.07", "1.10");
  m.clock.advance(1'000);
  snap = scanner.run();
  EXPECT_EQ(ids(snap), (std::vector<std::string>{"S7USDT:bybit:okx", "S6USDT:bybit:okx"}));
  EXPECT_EQ(snap["rows"][0]["samples"], 1);
  EXPECT_EQ(snap["rows"][1]["samples"], 3);

  // Switching automatic scanning off forgets continuity.
  scanner.set_enabled(false);
  m.clock.advance(1'000);
  EXPECT_EQ(scanner.run()["rows"][1]["samples"], 1);

  // Flags are computed when the snapshot is taken.
  m.clock.advance(5'000);
  snap = scanner.snapshot();
  EXPECT_FALSE(snap["rows"][0]["depth_stale"]);
  m.clock.advance(1);
  snap = scanner.snapshot();
  EXPECT_TRUE(snap["rows"][0]["depth_stale"]);
  EXPECT_FALSE(snap["rows"][0]["stale"]);
  m.clock.advance(5'000);
  EXPECT_TRUE(scanner.snapshot()["rows"][0]["stale"]);
}

TEST(SpotScanner, TooFewVenuesAndFailedStoreWrites) {
  Market m;
  qv::test::TempDir dir;
  const auto path = dir / "spot.sqlite3";
  SpotScanner scanner(path, m.providers(), m.clock);
  scanner.configure(Json{{"enabled_exchanges", {"bybit", "mexc"}}});
  m.mexc->fail_tickers = "user";
  Json snap = scanner.run();
  EXPECT_EQ(snap["error"], "Для сравнения нужны ответы как минимум двух бирж.");
  EXPECT_TRUE(snap["rows"].empty());
  EXPECT_EQ(snap["last_scan"], T0);
  EXPECT_EQ(snap["exchanges"]["mexc"]["error"], "Лимит API: повторите позже.");
  EXPECT_EQ(snap["exchanges"]["okx"]["disabled"], true);

  scanner.configure(Json{{"enabled_exchanges", Json::array()}});
  EXPECT_EQ(scanner.run()["error"], "Для сравнения нужны ответы как минимум двух бирж.");

  scanner.configure(Json{{"enabled_exchanges", {"bybit", "okx"}}, {"budget", "200"}});
  m.clock.advance(1'000);
  snap = scanner.run();
  ASSERT_EQ(snap["rows"].size(), 7u);

  // The store becomes unwritable: the scan fails with no rows shown and keeps
  // the last completed scan; a settings change fails and the settings stay.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  m.clock.advance(1'000);
  EXPECT_THROW(scanner.run(), std::exception);
  snap = scanner.snapshot();
  EXPECT_TRUE(snap["rows"].empty());
  EXPECT_EQ(snap["error"], "Сканирование не завершено. Результат не подтверждён; повторите запрос.");
  EXPECT_EQ(snap["last_scan"], T0 + 1'000);
  EXPECT_FALSE(snap["scanning"]);
  EXPECT_THROW(scanner.configure(Json{{"budget", "300"}}), std::exception);
  EXPECT_EQ(scanner.snapshot()["config"]["budget"], "200");
  EXPECT_EQ(user_error([&] { scanner.configure(Json::array()); }), "Ожидался объект параметров.");
}

TEST(SpotScanner, SettingsAndHistorySurviveARestart) {
  Market m;
  qv::test::TempDir dir;
  const auto path = dir / "spot.sqlite3";
  {
    SpotScanner scanner(path, m.providers(), m.clock);
    scanner.run();
    m.clock.advance(20'000);
    scanner.configure(Json{{"budget", "250.0"}, {"fees_bps", {{"bybit", "2"}, {"okx", "3"}, {"mexc", "4"}}}});
    Json snap = scanner.snapshot();
    EXPECT_TRUE(snap["rows"].empty());
    EXPECT_TRUE(snap["last_scan"].is_null());
    EXPECT_EQ(snap["last_attempt"], T0 + 20'000);
    EXPECT_EQ(snap["history_count"], 7);
    // A partial change keeps the other keys.
    scanner.configure(Json{{"interval_sec", 30}});
    EXPECT_EQ(scanner.config()["budget"], "250.0");
  }
  SpotScanner again(path, m.providers(), m.clock);
  const Json snap = again.snapshot();
  EXPECT_EQ(snap["config"]["budget"], "250.0");
  EXPECT_EQ(snap["config"]["interval_sec"], 30);
  EXPECT_EQ(snap["config"]["fees_bps"]["kraken"], "10");
  EXPECT_EQ(snap["history_count"], 7);
  EXPECT_FALSE(snap["enabled"]);
}

TEST(SpotScanner, BusyJobsFailAtOnceWhileSnapshotAnswers) {
  Market m;
  SpotScanner scanner(std::nullopt, m.providers(), m.clock);
  scanner.run();
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> armed{true};
  m.bybit->on_tickers = [&, released] {
    if (!armed.exchange(false)) return;
    entered.set_value();
    released.wait();
  };
  m.mexc->fail_catalog = "user";
  m.clock.wall = T0 + 60'000;
  auto scan = std::async(std::launch::async, [&] { return scanner.run(); });
  entered.get_future().wait();
  // okx answers while bybit still holds its tickers.
  const Json expected{{"started", T0 + 60'000}, {"venues", {{"bybit", "pending"}, {"okx", "done"}, {"mexc", "failed"}}}};
  Json during = scanner.snapshot();
  for (int i = 0; i < 500 && during["progress"] != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    during = scanner.snapshot();
  }
  EXPECT_EQ(during["progress"], expected);

  EXPECT_EQ(user_error([&] { scanner.run(); }), "Сканирование уже выполняется.");
  EXPECT_EQ(user_error([&] { scanner.configure(Json{{"budget", "50"}}); }),
            "Дождитесь завершения текущего сканирования.");
  EXPECT_EQ(user_error([&] { scanner.verify("S7USDT:bybit:okx"); }), "Дождитесь завершения сканирования.");
  EXPECT_EQ(user_error([&] { scanner.probe("okx"); }), "Дождитесь завершения сканирования.");
  EXPECT_EQ(user_error([&] { scanner.probe("ftx"); }), "Неизвестная биржа.");
  EXPECT_TRUE(scanner.snapshot()["scanning"]);
  EXPECT_TRUE(scanner.set_enabled(true)["enabled"]);
  EXPECT_FALSE(scanner.poll_once());  // a scan is running

  release.set_value();
  EXPECT_EQ(scan.get()["rows"].size(), 7u);
  EXPECT_FALSE(scanner.snapshot()["scanning"]);
  EXPECT_FALSE(scanner.snapshot().contains("progress"));
}

TEST(SpotScanner, VerifyProbeAndExport) {
  Market m;
  qv::test::TempDir dir;
  SpotScanner scanner(dir / "spot.sqlite3", m.providers(), m.clock);
  std::string csv = scanner.export_csv();
  EXPECT_EQ(csv,
            "\xEF\xBB\xBFtime,symbol,buy,sell,ask,bid,spread_pct,estimate,status,depth_result,depth_qty,first_seen,"
            "samples,budget,fees_bps,buffer_bps,identity_verified,transfer_verified\r\n");

  m.okx->failing_books = {"S7USDT"};
  scanner.run();
  EXPECT_EQ(user_error([&] { scanner.verify("S9USDT:bybit:okx"); }), "Кандидат отсутствует. Повторите сканирование.");
  Json snap = scanner.verify("S7USDT:bybit:okx");
  EXPECT_EQ(snap["rows"][0]["status"], "depth_error");
  EXPECT_EQ(snap["rows"][0]["depth_error"], "Пустой или перекрещенный стакан.");  // the book's own refusal
  m.okx->failing_books.clear();
  m.clock.advance(3'000);
  snap = scanner.verify("S7USDT:bybit:okx");
  const Json& row = snap["rows"][0];
  EXPECT_EQ(row["status"], "depth_positive");
  EXPECT_FALSE(row.contains("depth_error"));
  EXPECT_EQ(row["depth"]["checked_at"], T0 + 3'000);
  EXPECT_EQ(row["samples"], 1);
  EXPECT_EQ(snap["history_count"], 9);

  csv = scanner.export_csv();
  EXPECT_EQ(lines(csv), 10u);  // header, seven scan rows, two verifications
  const std::string first = csv.substr(csv.find("\r\n") + 2);
  EXPECT_EQ(first.rfind("1700000000000,S7USDT,bybit,okx,1.00,1.07,7.00,", 0), 0u) << first;
  EXPECT_NE(first.find(",depth_error,,,1700000000000,1,100,\"{\"\"binance\"\": \"\"10\"\", \"\"bingx\"\": "),
            std::string::npos)
      << first;
  EXPECT_NE(first.find(",5,False,False\r\n"), std::string::npos);

  // A probe records its entry; a venue that is not enabled stays shown as disabled.
  m.mexc->fail_tickers = "other";
  EXPECT_EQ(scanner.probe("mexc").dump(),
            R"({"exchange":"mexc","ok":false,"count":0,"error":"Публичный API недоступен."})");
  scanner.configure(Json{{"enabled_exchanges", {"bybit", "okx"}}});
  const Json okx = scanner.probe("okx");
  EXPECT_EQ(okx["count"], 7);
  snap = scanner.snapshot();
  EXPECT_EQ(snap["exchanges"]["okx"]["latency_ms"], 40);
  EXPECT_EQ(snap["exchanges"]["mexc"]["disabled"], true);
  EXPECT_EQ(snap["last_probe"]["exchange"], "okx");
  EXPECT_EQ(snap["last_probe"]["time"], T0 + 3'000);
}

TEST(SpotScanner, SchedulerRunsDueScans) {
  Market m;
  SpotScanner scanner(std::nullopt, m.providers(), m.clock);
  EXPECT_FALSE(scanner.poll_once());  // off at start
  scanner.set_enabled(true);
  EXPECT_TRUE(scanner.poll_once());
  m.clock.advance(14'999);
  EXPECT_FALSE(scanner.poll_once());
  m.clock.advance(1);
  EXPECT_TRUE(scanner.poll_once());
  EXPECT_EQ(scanner.snapshot()["rows"][0]["samples"], 2);
  int waits = 0;
  scanner.poll([&](std::chrono::milliseconds wait) {
    EXPECT_EQ(wait.count(), 1000);
    m.clock.advance(15'000);
    return ++waits > 2;
  });
  EXPECT_EQ(scanner.snapshot()["rows"][0]["samples"], 4);
  EXPECT_EQ(m.okx->ticker_calls, 4);
}

TEST(SpotScanner, ExportReadsStoredNumbersExactly) {
  FakeClock clock(T0);
  auto bybit = std::make_shared<FakeVenue>("bybit", clock);
  auto okx = std::make_shared<FakeVenue>("okx", clock);
  bybit->quote("TINYUSDT", "0.0000012", "0.0000012345678901");
  okx->quote("TINYUSDT", "0.0000013", "0.0000014");
  qv::test::TempDir dir;
  SpotScanner scanner(dir / "spot.sqlite3", {{"bybit", bybit}, {"okx", okx}}, clock);
  const Json row = scanner.run()["rows"][0];
  EXPECT_EQ(row["top_capacity"], "0.1235802457990100000");  // more places than user input may carry
  EXPECT_EQ(row["status"], "depth_error");
  const std::string csv = scanner.export_csv();
  EXPECT_NE(csv.find("TINYUSDT,bybit,okx,0.0000012345678901,0.0000013,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",,depth_error,,,"), std::string::npos) << csv;  // no estimate, no depth
}

// The answers keep their form (keys and their order) through pricing,
// continuity, a failed and a passed verification, a probe and the stored rows.
TEST(SpotScanner, AnswerFormsStayExact) {
  Market m;
  m.okx->failing_books = {"S5USDT"};
  qv::test::TempDir dir;
  SpotScanner scanner(dir / "spot.sqlite3", m.providers(), m.clock);
  Json snap = scanner.run();
  auto row_of = [](const Json& s, const std::string& id) {
    for (const Json& r : s["rows"])
      if (r["id"] == id) return key_shape(r);
    return std::string("(missing)");
  };
  const std::string positive = row_of(snap, "S7USDT:bybit:okx");
  const std::string failed = row_of(snap, "S5USDT:bybit:okx");
  const std::string preliminary = row_of(snap, "S1USDT:bybit:okx");
  // A verification that fails a row without an error, then one that passes a failed row.
  m.okx->failing_books = {"S7USDT"};
  m.clock.advance(1'000);
  const std::string verified_failed = row_of(scanner.verify("S7USDT:bybit:okx"), "S7USDT:bybit:okx");
  m.okx->failing_books.clear();
  const std::string verified_passed = row_of(scanner.verify("S5USDT:bybit:okx"), "S5USDT:bybit:okx");
  m.mexc->fail_tickers = "other";
  EXPECT_EQ(write_json(scanner.probe("okx")),
            R"({"exchange": "okx", "ok": true, "count": 7, "latency_ms": 40, "received": 1700000001000})");
  EXPECT_EQ(key_shape(scanner.probe("mexc")), "exchange ok count error");
  snap = scanner.snapshot();
  std::vector<std::string> stored;
  SpotStore(dir / "spot.sqlite3").each_observation([&](std::int64_t, const std::string& text) {
    stored.push_back(key_shape(parse_json(text)));
  });

  const std::string head = "id symbol base buy sell ask bid spread_pct estimate top_capacity received status ";
  const std::string depth = "depth{qty buy_vwap sell_vwap buy_cost sell_proceeds fees reserve result checked_at buy_time "
                            "sell_time spread_pct} ";
  const std::string flags = "anomaly identity_verified transfer_verified ";
  const std::string seen = "first_seen last_seen samples";
  const std::string tail = " stale depth_stale hints{identity transfer reason networks}";
  EXPECT_EQ(positive, head + depth + flags + seen + tail);
  EXPECT_EQ(failed, head + "depth " + flags + "depth_error " + seen + tail);
  EXPECT_EQ(preliminary, head + "depth " + flags + seen + tail);
  EXPECT_EQ(verified_failed, head + "depth " + flags + seen + " depth_error" + tail);
  EXPECT_EQ(verified_passed, head + depth + flags + seen + tail);
  EXPECT_EQ(key_shape(snap["exchanges"]["bybit"]), "ok count catalog_count rejected received latency_ms");
  EXPECT_EQ(key_shape(snap["exchanges"]["okx"]), "ok count latency_ms received");  // the probe's entry
  EXPECT_EQ(key_shape(snap["exchanges"]["mexc"]), "ok count error");
  EXPECT_EQ(key_shape(snap["exchanges"]["binance"]), "ok disabled count");
  EXPECT_EQ(key_shape(snap["last_probe"]), "exchange time ok count error");
  ASSERT_EQ(stored.size(), 9u);
  const std::string config = "config{budget min_spread_pct buffer_bps fees_bps{bybit okx mexc binance kucoin bitget "
                             "gate kraken bingx} interval_sec enabled_exchanges} ";
  EXPECT_EQ(stored.front(), config + head + depth + flags + seen);
  EXPECT_EQ(stored[7], config + head + "depth " + flags + seen + " depth_error");
  EXPECT_EQ(stored.back(), config + head + depth + flags + seen);
}
