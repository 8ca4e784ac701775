#include "paper/engine.hpp"

#include "paper_support.hpp"

namespace qv::paper {
namespace {

using test::Bench;
using test::make_quote;
using test::QuoteSpec;
using test::T0;
using test::user_error;

Json grid_config() {
  return Json{{"symbol", "BTCUSDT"}, {"strategy", "grid"}, {"side", "long"}, {"budget", "500"},
              {"leverage", "2"},     {"stop_pct", "10"},     {"lower", "57000"}, {"upper", "63000"}};
}

QuoteSpec btc() {
  QuoteSpec s;
  s.mark = "60000";
  s.bid = "59999.9";
  s.ask = "60000.1";
  return s;
}

// A SOLUSDT quote at `mark` whose tick and quantity step are both 0.1.
QuoteSpec coarse_sol(const std::string& mark) {
  QuoteSpec s;
  s.symbol = "SOLUSDT";
  s.mark = mark;
  s.tick = "0.1";
  s.qty_step = "0.1";
  return s;
}

TEST(PaperEngine, NewEngineSavesAFreshAccount) {
  Bench b;
  Json saved = b.store.load();
  EXPECT_EQ(saved["initial"], "1000");
  EXPECT_TRUE(saved["bots"].empty());
  Json snap = b.engine.snapshot();
  EXPECT_EQ(snap["capital"], "1000");
  EXPECT_EQ(snap["pnl"], "0");
  EXPECT_EQ(snap["available"], "1000");
  EXPECT_EQ(snap["mode"], "paper");
  EXPECT_EQ(snap["now"], T0);
  EXPECT_EQ(snap["symbols"], (Json{"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
}

TEST(PaperEngine, CreationChecksRunInOrderWithTheirMessages) {
  struct Case {
    Json change;  // merged into the grid config; a null value removes the key
    const char* message;
  };
  const Case cases[] = {
      {{{"colour", "red"}}, "Неизвестные параметры бота."},
      {{{"symbol", "XRPUSDT"}}, "Поддерживаются BTCUSDT, ETHUSDT, SOLUSDT."},
      {{{"symbol", "ETHUSDT"}}, "Сначала загрузите рыночные данные."},
      {{{"strategy", "swing"}}, "Некорректные стратегия или направление."},
      {{{"side", "up"}, {"budget", "5"}}, "Некорректные стратегия или направление."},
      {{{"budget", "5"}}, "Капитал: допустимо от 10 до 1000000."},
      {{{"budget", nullptr}}, "Ожидалось конечное число."},
      {{{"budget", "2000000"}}, "Капитал: допустимо от 10 до 1000000."},
      {{{"budget", "1000.5"}, {"leverage", "0"}}, "Недостаточно свободного виртуального капитала."},
      {{{"leverage", "10.5"}}, "Плечо: допустимо от 1 до 10."},
      {{{"stop_pct", "0.05"}}, "Стоп по убытку: допустимо от 0.1 до 50."},
      {{{"fee_bps", 101}}, "Комиссия, б.п.: допустимо от 0 до 100."},
      {{{"slippage_bps", "-1"}}, "Проскальзывание, б.п.: допустимо от 0 до 100."},
      {{{"lower", "0"}}, "Нижняя граница: допустимо от 0.00000001 до 1e9."},
      {{{"upper", "2e9"}}, "Верхняя граница: допустимо от 0.00000001 до 1e9."},
      {{{"lower", "63000"}}, "Верхняя граница должна быть выше нижней."},
      {{{"lower", "60000"}}, "Текущая цена должна находиться внутри диапазона."},
      {{{"levels", 1}}, "Уровни: допустимо от 2 до 30."},
      {{{"levels", 2.5}}, "Уровни: требуется целое число."},
      {{{"cycles", 101}}, "Количество входов: допустимо от 1 до 100."},
      {{{"interval_sec", 10}}, "Интервал, сек.: допустимо от 30 до 86400."},
      {{{"take_pct", "0"}}, "Цель прибыли, %: допустимо от 0.1 до 100."},
      {{{"lower", "59999.95"}, {"upper", "60000.05"}}, "Границы после округления к шагу цены не подходят."},
      {{{"lower", "59000"}, {"upper", "61000"}, {"levels", 30}},
       "Шаг сетки слишком мал относительно комиссии и проскальзывания."},
      {{{"budget", "10"}, {"leverage", "1"}},
       "Суммы на один вход недостаточно для минимального ордера. Уменьшите число входов или увеличьте капитал."},
  };
  Bench b;
  b.feed(btc());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Json config = grid_config();
    for (auto& [key, value] : c.change.items()) {
      if (value.is_null() && key == "budget")
        config.erase(key);
      else
        config[key] = value;
    }
    EXPECT_EQ(user_error([&] { b.engine.create(config); }), c.message);
  }
  EXPECT_TRUE(b.engine.snapshot()["bots"].empty());
  EXPECT_EQ(b.engine.snapshot()["sequence"], 0);

  // The same narrow range is fine for DCA, which has no grid step to pay for.
  Json dca = grid_config();
  dca.update(Json{{"strategy", "dca"}, {"lower", "59000"}, {"upper", "61000"}, {"levels", 30}});
  EXPECT_NO_THROW(b.engine.create(dca));
}

TEST(PaperEngine, CreationLimitsComeFromTheInstrumentAndTheQuoteAge) {
  Bench b;
  QuoteSpec s = btc();
  s.max_leverage = "5.00";
  s.max_market_qty = "0.001";
  b.feed(s);
  Json config = grid_config();
  config["leverage"] = "6";
  EXPECT_EQ(user_error([&] { b.engine.create(config); }), "Плечо: допустимо от 1 до 5.00.");
  EXPECT_EQ(user_error([&] { b.engine.create(grid_config()); }), "Размер одного входа превышает лимит инструмента.");
  b.clock.advance(30'001);
  EXPECT_EQ(user_error([&] { b.engine.create(grid_config()); }),
            "Котировка устарела или время компьютера не синхронизировано. Обновите рынок.");
}

TEST(PaperEngine, CreatesGridAndDcaBots) {
  Bench b;
  b.feed(coarse_sol("105"));
  std::string id = b.engine.create(Json{{"symbol", "SOLUSDT"}, {"strategy", "grid"}, {"side", "long"}, {"budget", 300},
                                        {"leverage", 1}, {"stop_pct", 10}, {"lower", 100}, {"upper", 110},
                                        {"fee_bps", 0}, {"slippage_bps", 0}});
  Json grid = b.bot(0);
  EXPECT_EQ(grid["id"], id);
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(grid["step"], "1.6");  // 10 / 6 rounded down to the tick
  EXPECT_EQ(grid["unit_qty"], "0.4");
  EXPECT_EQ(grid["status"], "running");
  EXPECT_TRUE(grid["lots"].empty());
  EXPECT_EQ(grid["source"], "demo");

  b.engine.create(Json{{"symbol", "SOLUSDT"}, {"strategy", "dca"}, {"side", "long"}, {"budget", 300}, {"leverage", 1},
                       {"stop_pct", 10}, {"lower", 100}, {"upper", 110}, {"cycles", 1}, {"fee_bps", 0},
                       {"slippage_bps", 0}});
  Json dca = b.bot(1);
  EXPECT_EQ(dca["status"], "holding");
  EXPECT_EQ(dca["reason"], "");
  EXPECT_EQ(dca["cycles_done"], 1);
  ASSERT_EQ(dca["lots"].size(), 1u);
  EXPECT_EQ(dca["lots"][0]["entry"], "105");
  EXPECT_EQ(dca["next_entry"], T0 + 300'000);

  Json snap = b.engine.snapshot();
  EXPECT_EQ(snap["available"], "400");
  std::vector<std::string> kinds;
  for (const Json& e : snap["events"]) kinds.push_back(e["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"created", "created", "entry"}));

  // The capital is spoken for: another 600 does not fit beside 300 + 300.
  Json third = grid_config();
  third.update(Json{{"symbol", "SOLUSDT"}, {"budget", 600}, {"lower", 100}, {"upper", 110}});
  EXPECT_EQ(user_error([&] { b.engine.create(third); }), "Недостаточно свободного виртуального капитала.");
}

TEST(PaperEngine, RefusedDcaEntryLeavesNoTrace) {
  Bench b;
  b.feed(btc());
  Json config = grid_config();
  config.update(Json{{"strategy", "dca"}, {"cycles", 1}, {"leverage", 10}, {"fee_bps", 100}, {"lower", "59000"},
                     {"upper", "60001"}});
  EXPECT_EQ(user_error([&] { b.engine.create(config); }), "Параметры не оставляют достаточно виртуальной маржи для входа.");
  Json snap = b.engine.snapshot();
  EXPECT_TRUE(snap["bots"].empty());
  EXPECT_TRUE(snap["events"].empty());
  EXPECT_EQ(snap["sequence"], 0);
  EXPECT_TRUE(b.store.load()["events"].empty());
}

TEST(PaperEngine, ControlPausesResumesAndCloses) {
  Bench b;
  QuoteSpec s = coarse_sol("100");
  b.feed(s);
  std::string id = b.engine.create(Json{{"symbol", "SOLUSDT"}, {"strategy", "dca"}, {"side", "long"}, {"budget", 400},
                                        {"leverage", 1}, {"stop_pct", 50}, {"lower", 90}, {"upper", 180},
                                        {"cycles", 2}, {"interval_sec", 30}, {"fee_bps", 0}, {"slippage_bps", 0}});
  b.clock.advance(30'000);
  s.mark = "99";
  b.feed(s);  // second entry, at 99
  ASSERT_EQ(b.bot()["lots"].size(), 2u);
  EXPECT_EQ(b.bot()["status"], "holding");

  EXPECT_EQ(user_error([&] { b.engine.control("nope", "pause"); }), "Бот не найден.");
  EXPECT_EQ(user_error([&] { b.engine.control(id, "restart"); }), "Неизвестная команда.");
  b.engine.control(id, "pause");
  EXPECT_EQ(b.bot()["status"], "paused");
  EXPECT_EQ(b.bot()["reason"], "Входы приостановлены. Цели выхода, funding и стоп продолжают контролироваться.");
  b.engine.control(id, "resume");
  EXPECT_EQ(b.bot()["status"], "holding");  // all entries made
  EXPECT_EQ(b.bot()["next_entry"], T0 + 30'000 + 30'000);

  b.clock.advance(31'000);  // the stored quote is now too old to act on
  EXPECT_EQ(user_error([&] { b.engine.control(id, "close"); }),
            "Котировка устарела или время компьютера не синхронизировано. Обновите рынок.");
  s.mark = "98";
  b.feed(s);
  std::int64_t before = b.engine.snapshot()["sequence"];
  b.engine.control(id, "close");
  Json bot = b.bot();
  EXPECT_EQ(bot["status"], "stopped");
  EXPECT_EQ(bot["reason"], "Закрыто пользователем");
  EXPECT_TRUE(bot["lots"].empty());
  EXPECT_EQ(bot["realized"], "-3.0");  // (98 - 100) + (98 - 99), one unit each
  Json events = b.events();
  std::vector<std::string> tail;
  for (auto i = static_cast<std::size_t>(before); i < events.size(); ++i) tail.push_back(events[i]["kind"]);
  EXPECT_EQ(tail, (std::vector<std::string>{"exit", "exit", "stopped", "close"}));
  EXPECT_EQ(events.back()["time"], b.clock.wall_ms());

  for (const char* action : {"pause", "resume", "close"})
    EXPECT_EQ(user_error([&] { b.engine.control(id, action); }), "Завершённого бота нельзя перезапустить. Создайте нового.");
  // Bots are never deleted, so the starting capital is fixed from the first one on.
  EXPECT_EQ(user_error([&] { b.engine.set_initial(5000); }), "Начальный баланс можно менять только до создания первого бота.");
}

TEST(PaperEngine, StartingCapitalBeforeTheFirstBot) {
  Bench b;
  EXPECT_EQ(user_error([&] { b.engine.set_initial("5"); }), "Начальный баланс: допустимо от 10 до 1000000.");
  b.engine.set_initial("2500.50");
  Json snap = b.engine.snapshot();
  EXPECT_EQ(snap["initial"], "2500.50");
  EXPECT_EQ(snap["peak"], "2500.50");
  EXPECT_EQ(snap["available"], "2500.50");
}

TEST(PaperEngine, RestartPausesActiveBotsAndResumeRestoresThem) {
  test::ManualClock clock;
  qv::test::TempDir dir;
  auto path = dir / "paper.sqlite3";
  std::string grid_id, dca_id;
  {
    Store store(path);
    Engine engine(store, clock);
    QuoteSpec s = btc();
    engine.feed(make_quote(s));
    grid_id = engine.create(grid_config());
    Json dca = grid_config();
    dca.update(Json{{"strategy", "dca"}, {"cycles", 1}, {"budget", 100}});
    dca_id = engine.create(dca);
  }
  Store store(path);
  Engine engine(store, clock);
  Json snap = engine.snapshot();
  for (const Json& bot : snap["bots"]) {
    EXPECT_EQ(bot["status"], "paused");
    EXPECT_EQ(bot["incomplete"], true);
    EXPECT_EQ(bot["reason"], "После перезапуска: проверьте позицию и возобновите входы вручную.");
  }
  EXPECT_EQ(store.load()["bots"][0]["status"], "paused");  // saved at once
  engine.control(grid_id, "resume");
  engine.control(dca_id, "resume");
  snap = engine.snapshot();
  EXPECT_EQ(snap["bots"][0]["status"], "running");
  EXPECT_EQ(snap["bots"][1]["status"], "holding");
  EXPECT_EQ(snap["bots"][0]["incomplete"], true);
}

TEST(PaperEngine, AFailedSaveLeavesMemoryAndDiskAsBefore) {
  Bench b;
  b.feed(btc());
  Json before = b.engine.snapshot();
  Json on_disk = b.store.load();

  b.store.fail_next = true;
  EXPECT_THROW(b.engine.create(grid_config()), std::runtime_error);
  b.store.fail_next = true;
  QuoteSpec later = btc();
  b.clock.advance(1000);
  EXPECT_THROW(b.feed(later), std::runtime_error);
  b.store.fail_next = true;
  EXPECT_THROW(b.engine.set_initial(5000), std::runtime_error);

  Json after = b.engine.snapshot();
  after["now"] = before["now"];
  EXPECT_EQ(after, before);
  EXPECT_EQ(b.store.load(), on_disk);

  // With the disk back, the same changes go through.
  std::string id = b.engine.create(grid_config());
  b.store.fail_next = true;
  EXPECT_THROW(b.engine.control(id, "pause"), std::runtime_error);
  EXPECT_EQ(b.bot()["status"], "running");
  EXPECT_EQ(b.store.load()["bots"][0]["status"], "running");
}

TEST(PaperEngine, SnapshotShowsTheLast300EventsAndExportShowsAll) {
  Bench b;
  b.engine.set_initial(1000000);
  b.feed(btc());
  Json config = grid_config();
  config["budget"] = 1000;
  config["leverage"] = 10;
  config["levels"] = 2;
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(b.engine.create(config));
  EXPECT_EQ(user_error([&] { b.engine.create(config); }), "Достигнут лимит 100 виртуальных ботов в этом журнале.");
  for (int i = 0; i < 100; ++i) b.engine.control(ids[i], "pause");
  for (int i = 0; i < 150; ++i) b.engine.control(ids[i % 100], "resume");
  Json snap = b.engine.snapshot();
  ASSERT_EQ(snap["events"].size(), 300u);
  EXPECT_EQ(snap["events"].front()["id"], 51);
  EXPECT_EQ(snap["events"].back()["id"], 350);
  EXPECT_EQ(b.events().size(), 350u);
}

}  // namespace
}  // namespace qv::paper
