#include "paper/engine.hpp"
#include "paper/market.hpp"
#include "paper_support.hpp"

namespace qv::paper {
namespace {

using test::Bench;
using test::make_quote;
using test::QuoteSpec;
using test::T0;
using test::user_error;

// A SOLUSDT quote with bid, ask and mark at one price unless given apart.
QuoteSpec sol(const std::string& mark, const std::string& bid = "", const std::string& ask = "") {
  QuoteSpec s;
  s.symbol = "SOLUSDT";
  s.mark = mark;
  s.bid = bid;
  s.ask = ask;
  s.tick = "0.01";
  s.qty_step = "0.001";
  return s;
}

// Grid from 100 to 110 in five steps of 2 (levels at 100, 102, ..., 108), no fees or slippage.
Json grid(const std::string& side) {
  return Json{{"symbol", "SOLUSDT"}, {"strategy", "grid"}, {"side", side},      {"budget", 1000},
              {"leverage", 1},       {"stop_pct", 50},     {"lower", 100},      {"upper", 110},
              {"levels", 5},         {"fee_bps", 0},       {"slippage_bps", 0}};
}

Json dca(const std::string& side, int cycles) {
  return Json{{"symbol", "SOLUSDT"}, {"strategy", "dca"}, {"side", side},   {"budget", 400},
              {"leverage", 1},       {"stop_pct", 50},    {"lower", 90},    {"upper", 180},
              {"cycles", cycles},    {"interval_sec", 30}, {"take_pct", 1}, {"fee_bps", 0},
              {"slippage_bps", 0}};
}

std::vector<std::string> kinds_after(const Json& events, std::int64_t after) {
  std::vector<std::string> out;
  for (const Json& e : events)
    if (e["id"].get<std::int64_t>() > after) out.push_back(e["kind"]);
  return out;
}

TEST(PaperStep, RefusesBadQuotesBeforeTouchingAnything) {
  struct Case {
    std::function<void(Json&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {[](Json& q) { q["symbol"] = "XRPUSDT"; }, "Неподдерживаемый источник котировки."},
      {[](Json& q) { q["source"] = "binance"; }, "Неподдерживаемый источник котировки."},
      {[](Json& q) { q["time"] = T0 - 30'001; },
       "Котировка устарела или время компьютера не синхронизировано. Обновите рынок."},
      {[](Json& q) { q["time"] = T0 + 5'001; },
       "Котировка устарела или время компьютера не синхронизировано. Обновите рынок."},
      {[](Json& q) { q["mark"] = "0"; }, "mark: допустимо от 0.00000001 до 1e9."},
      {[](Json& q) { q["ask"] = "NaN"; }, "Число вне допустимого диапазона."},
      {[](Json& q) { q["bid"] = "105.01"; }, "Некорректный bid/ask."},
      {[](Json& q) { q["instrument"]["tick_size"] = "0"; }, "tick_size: допустимо от 0.00000001 до 1e9."},
      {[](Json& q) { q["instrument"]["min_notional"] = "-1"; }, "min_notional: допустимо от 0 до 1e9."},
      {[](Json& q) { q["funding_events"] = Json{{{"time", T0}, {"rate", "0.2"}}}; },
       "Funding: допустимо от -0.1 до 0.1."},
      {[](Json& q) { q["funding_events"] = Json{{{"time", 0}, {"rate", "0.0001"}}}; },
       "Время funding: допустимо от 1 до 1e15."},
  };
  Bench b;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Json q = make_quote(sol("105"));
    c.spoil(q);
    EXPECT_EQ(user_error([&] { b.engine.feed(q); }), c.message);
  }
  EXPECT_TRUE(b.engine.snapshot()["quotes"].empty());
}

TEST(PaperStep, GridEntriesFollowLevelCrossingsInsideTheRange) {
  struct Case {
    const char* side;
    const char* start;  // bid = ask = mark at creation
    const char* move;   // bid = ask = mark of the next quote
    std::vector<std::int64_t> levels;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {"long", "105", "101", {2, 1}, {"106", "104"}},   // highest level first
      {"short", "103", "107", {2, 3}, {"102", "104"}},  // lowest level first
      {"long", "105", "99", {}, {}},                    // crossed, but the mark left the range
      {"short", "105", "111", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + c.start + " -> " + c.move);
    Bench b;
    b.feed(sol(c.start));
    b.engine.create(grid(c.side));
    b.clock.advance(5000);
    b.feed(sol(c.move));
    Json bot = b.bot();
    std::vector<std::int64_t> levels;
    std::vector<std::string> targets;
    for (const Json& lot : bot["lots"]) {
      levels.push_back(lot["level"]);
      targets.push_back(lot["target"]);
      EXPECT_EQ(lot["entry"], c.move);  // filled at the quote, not at the level
    }
    EXPECT_EQ(levels, c.levels);
    EXPECT_EQ(targets, c.targets);
    EXPECT_EQ(bot["status"], "running");  // no lots, so no capital stop either
  }
}

TEST(PaperStep, GridExitsReachedTargetsAndReusesNoHeldLevel) {
  Bench b;
  b.feed(sol("105"));
  b.engine.create(grid("long"));
  b.clock.advance(5000);
  b.feed(sol("101"));  // lots at levels 2 and 1
  b.clock.advance(5000);
  b.feed(sol("103"));
  b.clock.advance(5000);
  b.feed(sol("101.5"));  // crosses level 1 again, which is still held
  ASSERT_EQ(b.bot()["lots"].size(), 2u);

  std::int64_t seq = b.engine.snapshot()["sequence"];
  b.clock.advance(5000);
  b.feed(sol("104"));
  Json bot = b.bot();
  ASSERT_EQ(bot["lots"].size(), 1u);
  EXPECT_EQ(bot["lots"][0]["level"], 2);
  Json exit = b.events().back();
  EXPECT_EQ(kinds_after(b.events(), seq), (std::vector<std::string>{"exit"}));
  EXPECT_EQ(exit["reason"], "Цель уровня Grid");
  EXPECT_EQ(exit["qty"], "1.636");
  EXPECT_EQ(exit["pnl"], "4.908");  // 1.636 x (104 - 101)
  EXPECT_EQ(bot["realized"], "4.908");

  // Above the range nothing new is bought, but the last target still pays.
  b.clock.advance(5000);
  b.feed(sol("111"));
  EXPECT_TRUE(b.bot()["lots"].empty());
  EXPECT_EQ(b.bot()["status"], "running");
}

TEST(PaperStep, AGapPausesTheBotButExitsStillRun) {
  Bench b;
  b.feed(sol("105"));
  b.engine.create(grid("long"));
  b.clock.advance(5000);
  b.feed(sol("101"));
  std::int64_t seq = b.engine.snapshot()["sequence"];
  b.clock.advance(31'000);
  b.feed(sol("104"));
  Json bot = b.bot();
  EXPECT_EQ(bot["status"], "paused");
  EXPECT_EQ(bot["incomplete"], true);
  EXPECT_EQ(bot["reason"], "Пропуск котировок более 30 секунд. Входы на паузе; история пути цены неполная.");
  EXPECT_EQ(kinds_after(b.events(), seq), (std::vector<std::string>{"data_gap", "exit"}));
  EXPECT_EQ(b.events()[static_cast<std::size_t>(seq)]["gap_ms"], 31000);

  // Paused: a fall through free levels buys nothing.
  b.clock.advance(5000);
  b.feed(sol("100.5"));
  EXPECT_EQ(b.bot()["lots"].size(), 1u);
}

TEST(PaperStep, CapitalStopClosesAtOrBelowTheLine) {
  // 50 SOL bought at 150 with a budget of 1000 and a 10 % stop: the line is a bid of 148.
  struct Case {
    const char* bid;
    const char* status;
  };
  const Case cases[] = {{"148.01", "holding"}, {"148", "stopped"}, {"120", "stopped"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bid);
    Bench b;
    b.feed(sol("150"));
    Json config = dca("long", 1);
    config.update(Json{{"budget", 1000}, {"leverage", 10}, {"stop_pct", 10}, {"lower", 100}, {"upper", 180}});
    b.engine.create(config);
    ASSERT_EQ(b.bot()["unit_qty"], "50.0");
    b.clock.advance(5000);
    b.feed(sol(c.bid));
    Json bot = b.bot();
    EXPECT_EQ(bot["status"], c.status);
    if (bot["status"] == "stopped") {
      EXPECT_EQ(bot["reason"], "Стоп по убытку капитала бота");
      EXPECT_TRUE(bot["lots"].empty());
    }
    EXPECT_NE(bot["max_drawdown"], "0");
  }
}

TEST(PaperStep, DcaEntersOnItsIntervalAndClosesAtItsTarget) {
  Bench b;
  b.feed(sol("100"));
  b.engine.create(dca("long", 3));
  b.clock.advance(20'000);
  b.feed(sol("99.5"));  // before next_entry
  EXPECT_EQ(b.bot()["cycles_done"], 1);
  b.clock.advance(10'000);
  b.feed(sol("85"));  // due, but the mark is below the range
  EXPECT_EQ(b.bot()["cycles_done"], 1);
  EXPECT_EQ(b.bot()["status"], "running");
  b.clock.advance(5'000);
  b.feed(sol("95"));  // back inside: the due entry is made
  EXPECT_EQ(b.bot()["cycles_done"], 2);
  EXPECT_EQ(b.bot()["next_entry"], T0 + 35'000 + 30'000);

  struct Case {
    const char* side;
    const char* price;
    const char* status;
  };
  // Average entry 100, target 1 %: 101 for a long bot, 99 for a short one.
  const Case cases[] = {{"long", "100.99", "running"}, {"long", "101", "stopped"},
                        {"short", "99.01", "running"}, {"short", "99", "stopped"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + c.price);
    Bench t;
    t.feed(sol("100"));
    t.engine.create(dca(c.side, 3));
    t.clock.advance(5000);
    t.feed(sol(c.price));
    EXPECT_EQ(t.bot()["status"], c.status);
  }

  Bench h;
  h.feed(sol("100"));
  h.engine.create(dca("long", 2));
  h.clock.advance(30'000);
  h.feed(sol("98"));
  Json bot = h.bot();
  EXPECT_EQ(bot["cycles_done"], 2);
  EXPECT_EQ(bot["next_entry"], T0 + 60'000);
  EXPECT_EQ(bot["status"], "holding");
  EXPECT_EQ(bot["reason"], "Все входы выполнены. Ожидание цели или ручного закрытия.");
  EXPECT_EQ(bot["lots"].size(), 2u);
}

TEST(PaperStep, FundingWaitsForThePublishedSettlement) {
  Bench b;
  b.engine.set_initial(10000);
  const std::int64_t T = T0 + 10'000;  // the settlement the quotes announce
  QuoteSpec s;
  s.mark = "60000.0";
  s.next_funding = T;
  b.feed(s);
  std::string id = b.engine.create(Json{{"symbol", "BTCUSDT"}, {"strategy", "dca"}, {"side", "long"},
                                        {"budget", 5000}, {"leverage", 10}, {"stop_pct", 50}, {"lower", 30000},
                                        {"upper", 90000}, {"cycles", 1}, {"fee_bps", 0}, {"slippage_bps", 0}});
  ASSERT_EQ(b.bot()["unit_qty"], "0.5");
  b.clock.set(T0 + 5'000);
  b.feed(s);  // the last quote before the settlement

  // Past T without a published rate: no exit although the target is passed.
  b.clock.set(T + 1'000);
  QuoteSpec after = s;
  after.mark = "61000";
  after.next_funding = T + 28'800'000;
  b.feed(after);
  Json bot = b.bot();
  EXPECT_EQ(bot["status"], "holding");
  EXPECT_EQ(bot["lots"].size(), 1u);
  EXPECT_EQ(bot["reason"], "Ожидание опубликованной ставки funding. Исполнения приостановлены.");
  EXPECT_EQ(bot["funding_pending"], (Json{{"time", T}, {"mark", "60000.0"}}));
  EXPECT_EQ(user_error([&] { b.engine.control(id, "close"); }), "Сначала дождитесь опубликованной ставки funding.");
  EXPECT_EQ(user_error([&] { b.engine.control(id, "resume"); }), "Сначала дождитесь опубликованной ставки funding.");

  // The settlement arrives (with one old and one future event, both ignored).
  b.clock.set(T + 2'000);
  after.mark = "61000";
  after.funding_events = Json{{{"time", T + 5'000}, {"rate", "0.01"}},
                              {{"time", T}, {"rate", "0.0001"}},
                              {{"time", T0 - 28'800'000}, {"rate", "0.01"}}};
  b.feed(after);
  bot = b.bot();
  EXPECT_EQ(bot["funding"], "-3.000000");  // 0.5 x 60000.0 x 0.0001, paid by the long side
  EXPECT_EQ(bot["funding_cursor"], T);
  EXPECT_TRUE(bot["funding_pending"].is_null());
  EXPECT_EQ(bot["funding_estimated"], true);
  EXPECT_EQ(bot["status"], "stopped");  // it trades in the same step
  EXPECT_EQ(bot["reason"], "Цель DCA по средней цене");
  Json funding;
  for (const Json& e : b.events())
    if (e["kind"] == "funding") funding = e;
  EXPECT_EQ(funding["time"], T);
  EXPECT_EQ(funding["amount"], "-3.000000");
  EXPECT_EQ(funding["rate"], "0.0001");
  EXPECT_EQ(funding["estimated"], true);
}

TEST(PaperStep, OldQuotesAndForeignSourcesChangeNothing) {
  Bench b;
  b.feed(sol("105"));
  b.engine.create(grid("long"));
  b.clock.advance(5000);
  b.feed(sol("101"));
  Json before = b.engine.snapshot();

  QuoteSpec same = sol("99");
  same.time = b.clock.wall_ms();
  EXPECT_FALSE(b.engine.feed(make_quote(same)));  // not newer than the stored quote

  b.clock.advance(5000);
  QuoteSpec venue = sol("104");
  venue.source = "bybit";
  EXPECT_EQ(user_error([&] { b.feed(venue); }), "Нельзя смешивать демонстрационные и биржевые данные.");
  Json after = b.engine.snapshot();
  after["now"] = before["now"];
  EXPECT_EQ(after, before);
}

TEST(PaperStep, DemonstrationBotPassesASettlementAndKeepsTrading) {
  const std::int64_t B = 1'700'006'400'000;  // an 8-hour boundary
  Bench b;
  b.clock.set(B - 10'000);
  DemoMarket market(b.clock);
  b.engine.feed(market.fetch("BTCUSDT"));
  std::string id = b.engine.create(Json{{"symbol", "BTCUSDT"}, {"strategy", "dca"}, {"side", "long"},
                                        {"budget", 500}, {"leverage", 2}, {"stop_pct", 10}, {"lower", 50000},
                                        {"upper", 70000}, {"cycles", 3}, {"interval_sec", 30}, {"take_pct", 5}});
  b.clock.set(B + 5'000);
  b.engine.feed(market.fetch("BTCUSDT"));
  Json bot = b.bot();
  EXPECT_TRUE(bot["funding_pending"].is_null());
  EXPECT_EQ(bot["funding_cursor"], B);
  EXPECT_EQ(bot["reason"], "");
  EXPECT_EQ(b.events().back()["kind"], "funding");
  EXPECT_EQ(b.events().back()["time"], B);

  b.clock.set(B + 25'000);
  b.engine.feed(market.fetch("BTCUSDT"));
  EXPECT_EQ(b.bot()["cycles_done"], 2);
  b.engine.control(id, "close");
  EXPECT_EQ(b.bot()["status"], "stopped");
}

}  // namespace
}  // namespace qv::paper
