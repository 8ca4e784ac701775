// The workbench store: trims, the journal and its CSV.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/errors.hpp"
#include "core/sqlite.hpp"
#include "desk/desk.hpp"
#include "support/fake_clock.hpp"
#include "support/testsupport.hpp"
#include "support/user_error.hpp"

namespace qv::desk {
namespace {

using qv::test::FakeClock;
using qv::test::user_error;

std::int64_t scalar(const Workbench& store, const std::string& sql) {
  auto c = store.db();
  auto s = c.prepare(sql);
  return s.step() ? s.column_int64(0) : -1;
}

// Fills a table with `count` rows in one transaction, as if appended one by one earlier.
void fill(const Workbench& store, const char* sql, int count, std::int64_t time) {
  auto c = store.db();
  sqlite::Transaction tx(c);
  auto s = c.prepare(sql);
  for (int i = 0; i < count; ++i) {
    s.bind(1, time);
    s.run();
    s.reset();
  }
  tx.commit();
}

TEST(Workbench, EventsKeepTheNewest2000WithIncreasingIds) {
  qv::test::TempDir dir;
  Workbench store(dir / "w.sqlite3");
  fill(store, "INSERT INTO events (time, payload) VALUES (?, '{}')", 1999, 1);
  DeskEvent e;
  e.kind = "connection";
  e.title = "Данные не обновлены полностью";
  e.text = "x";
  EXPECT_EQ(store.event(e, 5), 2000);
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM events"), 2000);
  EXPECT_EQ(store.event(e, 6), 2001);
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM events"), 2000);
  EXPECT_EQ(scalar(store, "SELECT MIN(id) FROM events"), 2);
  const JournalView view = store.journal();
  ASSERT_EQ(view.events.size(), 50u);
  EXPECT_EQ(view.events[0].id, 2001);
  EXPECT_EQ(view.events[0].to_json(), (Json{{"id", 2001}, {"time", 6}, {"kind", "connection"},
                                            {"title", "Данные не обновлены полностью"}, {"text", "x"},
                                            {"route", nullptr}}));
}

TEST(Workbench, PointsKeepThirtyDaysAndTheNewest100000) {
  qv::test::TempDir dir;
  Workbench store(dir / "w.sqlite3");
  const std::int64_t now = 1'700'000'000'000;
  fill(store, "INSERT INTO points (time, route, payload) VALUES (?, 'old', '{}')", 1, now - POINT_AGE_MS - 1);
  fill(store, "INSERT INTO points (time, route, payload) VALUES (?, 'r', '{}')", 99'999, now - 1000);
  store.record({}, now);  // stores nothing, still trims by age
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM points WHERE route = 'old'"), 0);
  EXPECT_EQ(store.point_count(), 99'999);
  store.record({{"a", "{\"id\": \"a\"}"}, {"b", "{\"id\": \"b\"}"}}, now);
  EXPECT_EQ(store.point_count(), 100'000);
  EXPECT_EQ(scalar(store, "SELECT MIN(id) FROM points"), 3);
  const JournalView view = store.journal();
  ASSERT_EQ(view.recent.size(), 3u);
  EXPECT_EQ(view.recent[0].route, "b");
  EXPECT_EQ(view.recent[1].route, "a");
  EXPECT_EQ(view.recent[2].route, "r");
}

class Journal : public ::testing::Test {
 protected:
  Journal() : desk(DeskLinks{}, dir / "paper-workbench.sqlite3", clock) {}

  // A route known to the desk through its stored point.
  void known(const std::string& route) {
    DeskRow row;
    row.kind = "futures-futures";
    row.symbol = "BTCUSDT";
    row.buy = "binance";
    row.sell = "okx";
    row.id = route;
    row.observed_at = clock.wall_ms();
    desk.record({row});
  }

  qv::test::TempDir dir;
  FakeClock clock;
  Desk desk;
  const std::string route = "futures-futures:BTCUSDT:binance:okx";
};

TEST_F(Journal, PositionSettlesOnceWithTheWorkedResult) {
  known(route);
  EXPECT_EQ(desk.export_csv(),
            "\xEF\xBB\xBFid,source,symbol,buy,sell,qty,buy_entry,sell_entry,entry_fees,opened,closed,buy_exit,"
            "sell_exit,exit_fees,funding_net,other_costs,gross_pnl,result\r\n");
  Json snap = desk.position(Json{{"route", route}, {"qty", 1}, {"buy_entry", 100}, {"sell_entry", "101"},
                                 {"entry_fees", "0.2"}, {"note", "пробная"}});
  ASSERT_EQ(snap["positions"].size(), 1u);
  const Json open = snap["positions"][0];
  EXPECT_EQ(open.size(), 14u);
  EXPECT_EQ(open["id"].get<std::string>().size(), 32u);
  EXPECT_EQ(open["buy"], "binance");
  EXPECT_TRUE(open["closed"].is_null());
  EXPECT_EQ(open["source"], "manual-journal");

  clock.advance(60'000);
  const Json settle{{"id", open["id"]}, {"buy_exit", 101}, {"sell_exit", "100.5"}, {"exit_fees", "0.2"},
                    {"funding_net", "0.1"}};
  const Json closed = desk.settle(settle)["positions"][0];
  EXPECT_EQ(closed.size(), 20u);
  EXPECT_EQ(closed["gross_pnl"], "1.5");
  EXPECT_EQ(closed["result"], "1.2");
  EXPECT_EQ(closed["closed"], clock.wall_ms());
  EXPECT_EQ(closed["other_costs"], "0");

  clock.advance(1000);
  EXPECT_EQ(user_error([&] { desk.settle(settle); }), "Результат уже зафиксирован.");
  EXPECT_EQ(desk.snapshot()["positions"][0], closed);
  EXPECT_EQ(user_error([&] {
              desk.settle(Json{{"id", "nope"}, {"buy_exit", 1}, {"sell_exit", 1}});
            }),
            "Запись не найдена.");
  const std::string csv = desk.export_csv();
  EXPECT_NE(csv.find("," + std::to_string(clock.wall_ms() - 1000) + ",101,100.5,0.2,0.1,0,1.5,1.2\r\n"),
            std::string::npos)
      << csv;
  EXPECT_EQ(csv.find("пробная"), std::string::npos);  // notes and routes stay out of the CSV
}

TEST_F(Journal, ConcurrentSettlesCloseAPositionOnce) {
  known(route);
  const Json snap = desk.position(Json{{"route", route}, {"qty", 1}, {"buy_entry", 100}, {"sell_entry", 101}});
  const Json id = snap["positions"][0]["id"];
  std::atomic<int> settled{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // Separate desks over one file: only SQLite's immediate transaction keeps them apart.
      Desk other(DeskLinks{}, dir / "paper-workbench.sqlite3", clock);
      try {
        other.settle(Json{{"id", id}, {"buy_exit", 100 + i}, {"sell_exit", 100}});
        ++settled;
      } catch (const UserError&) {
        ++refused;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(settled, 1);
  EXPECT_EQ(refused, 3);
}

TEST_F(Journal, InputRulesWriteNothing) {
  known(route);
  const std::string note501(501, 'z');
  const struct {
    Json raw;
    std::string message;
  } positions[] = {
      {Json{{"route", "spot:X"}, {"qty", 1}, {"buy_entry", 1}, {"sell_entry", 1}},
       "Связка не найдена. Выполните новый проход."},
      {Json{{"route", route}, {"qty", 0}, {"buy_entry", 1}, {"sell_entry", 1}},
       "Числовое значение: допустимо от 0.000000000001 до 1000000000."},
      {Json{{"route", route}, {"qty", 1}, {"buy_entry", 1}}, "Ожидалось конечное число."},
      {Json{{"route", route}, {"qty", 1}, {"buy_entry", 1}, {"sell_entry", 1}, {"note", note501}},
       "Заметка до 500 символов."},
  };
  for (const auto& c : positions) EXPECT_EQ(user_error([&] { desk.position(c.raw); }), c.message) << c.raw.dump();
  EXPECT_TRUE(desk.snapshot()["positions"].empty());

  EXPECT_EQ(user_error([&] { desk.review(Json{{"id", route}, {"identity", "yes"}}); }), "Проверьте отметки.");
  EXPECT_EQ(user_error([&] { desk.review(Json{{"id", route}, {"network", nullptr}}); }), "Проверьте отметки.");
  EXPECT_EQ(user_error([&] { desk.review(Json{{"id", route}, {"note", note501}}); }), "Заметка до 500 символов.");
  EXPECT_TRUE(desk.detail(route)["review"].is_null());
  const Json review = desk.review(Json{{"id", route}, {"note", std::string(500, 'z')}})["review"];
  EXPECT_EQ(review, (Json{{"time", clock.wall_ms()}, {"source", "manual-user-review"}, {"note", std::string(500, 'z')},
                          {"identity", false}, {"inventory", false}, {"network", false},
                          {"deposit_withdrawal", false}, {"expired", false}}));
  clock.advance(25 * 3'600'000);
  EXPECT_EQ(desk.detail(route)["review"]["expired"], true);
}

TEST_F(Journal, StoredConfigurationSurvivesAndIsValidatedAtStart) {
  desk.configure(Json{{"budget", "250"}, {"favorites", {"избранное"}}});
  Desk again(DeskLinks{}, dir / "paper-workbench.sqlite3", clock);
  EXPECT_EQ(again.config().budget.str(), "250");
  EXPECT_EQ(again.config().favorites, std::vector<std::string>{"избранное"});
  {
    auto c = again.store().db();
    c.exec("UPDATE settings SET payload = '{\"budget\": 5}'");
  }
  EXPECT_EQ(user_error([&] { Desk broken(DeskLinks{}, dir / "paper-workbench.sqlite3", clock); }),
            "Числовое значение: допустимо от 10 до 100000.");
}

}  // namespace
}  // namespace qv::desk
