// The desk configuration rules and the cycle projection.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "desk/projection.hpp"
#include "desk/settings.hpp"

namespace qv::desk {
namespace {

TEST(DeskSettings, EmptyObjectGivesTheDefaultsInOrder) {
  const Json doc = settings(Json::object()).to_json();
  EXPECT_EQ(doc, DEFAULTS());
  ASSERT_EQ(doc.size(), 21u);
  std::size_t i = 0;
  for (const auto& [key, _] : doc.items()) EXPECT_EQ(key, CONFIG_KEYS[i++]);
  EXPECT_EQ(doc["interval_sec"], 30);
  EXPECT_EQ(doc["spot_fees"].size(), 9u);
  EXPECT_EQ(doc["future_fees"]["bingx"], "6");
  EXPECT_EQ(doc["buy_exchanges"].front(), "bybit");
  EXPECT_EQ(doc["sell_exchanges"].back(), "bingx");
}

TEST(DeskSettings, ValuesTakeTheirStoredForms) {
  const Json doc = settings(parse_json(R"({"budget": 1000, "min_result": "1e3", "interval_sec": "45",
      "alert_hold_sec": 30.0, "alert_funding_change_bps": "0.50", "mode": "spot",
      "exchanges": ["okx", "bybit"]})")).to_json();
  EXPECT_EQ(doc["budget"], "1000");
  EXPECT_EQ(doc["min_result"], "1E+3");
  EXPECT_EQ(doc["interval_sec"], 45);
  EXPECT_EQ(doc["alert_hold_sec"], 30);
  EXPECT_EQ(doc["alert_funding_change_bps"], "0.50");
  EXPECT_EQ(doc["exchanges"], Json::array({"okx", "bybit"}));
}

std::string nine_symbols() {
  return R"(["AAUSDT","BBUSDT","CCUSDT","DDUSDT","EEUSDT","FFUSDT","GGUSDT","HHUSDT","IIUSDT"])";
}

std::string blacklist_of(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string("\"S") + std::to_string(100 + i) + "USDT\"";
  return out + "]";
}

std::string fees_without_bingx() {
  return R"({"bybit":"1","okx":"1","mexc":"1","binance":"1","kucoin":"1","bitget":"1","gate":"1","kraken":"1"})";
}

TEST(DeskSettings, RulesFailWithTheirMessagesInOrder) {
  const std::string seven = R"({"bybit":"1","okx":"1","mexc":"1","binance":"1","kucoin":"1","bitget":"1","gate":"1")";
  const struct {
    std::string raw;
    std::string message;
  } cases[] = {
      {R"({"extra": 1})", "Неизвестные настройки Quorvantis."},
      {R"({"extra": 1, "mode": "spot"})", "Неизвестные настройки Quorvantis."},
      {R"({"mode": "margin"})", "Неизвестный сценарий."},
      {R"({"scenario": "loan"})", "Неизвестный сценарий."},
      {R"({"mode": "spot", "exchanges": ["bybit"]})", "Для спота нужны две биржи."},
      {R"({"exchanges": []})", "Для спота нужны две биржи."},
      {R"({"exchanges": ["mexc"]})", "Фьючерсы: Bybit, Binance, OKX."},
      {R"({"exchanges": ["bybit", "bybit"]})", "Проверьте биржи."},
      {R"({"buy_exchanges": ["nowhere"]})", "Проверьте биржи."},
      {R"({"sell_exchanges": "okx"})", "Проверьте биржи."},
      {R"({"symbols": ["btcusdt"]})", "Выберите до 8 контрактов; тикеры должны оканчиваться USDT."},
      {R"({"symbols": ["BTCUSD"]})", "Выберите до 8 контрактов; тикеры должны оканчиваться USDT."},
      {R"({"symbols": ["BUSDT"]})", "Выберите до 8 контрактов; тикеры должны оканчиваться USDT."},
      {R"({"symbols": )" + nine_symbols() + "}", "Выберите до 8 контрактов; тикеры должны оканчиваться USDT."},
      {R"({"blacklist": )" + blacklist_of(101) + "}", "Выберите до 8 контрактов; тикеры должны оканчиваться USDT."},
      {R"({"symbols": []})", "Выберите хотя бы один контракт."},
      {R"({"favorites": [1]})", "Проверьте избранное."},
      {R"({"favorites": [")" + std::string(181, 'a') + R"("]})", "Проверьте избранное."},
      {R"({"only_favorites": 1})", "Ожидался переключатель."},
      {R"({"hide_unconfirmed": "true"})", "Ожидался переключатель."},
      {R"({"budget": 5})", "Числовое значение: допустимо от 10 до 100000."},
      {R"({"min_result": -100001})", "Числовое значение: допустимо от -100000 до 100000."},
      {R"({"alert_funding_change_bps": 101})", "Числовое значение: допустимо от 0 до 100."},
      {R"({"interval_sec": 10})", "Числовое значение: допустимо от 15 до 600."},
      {R"({"interval_sec": 30.5})", "Ожидалось целое число секунд."},
      {R"({"alert_cooldown_sec": 29})", "Числовое значение: допустимо от 30 до 86400."},
      {R"({"spot_fees": )" + fees_without_bingx() + "}", "Нужен профиль комиссий всех бирж."},
      {R"({"future_fees": )" + seven + R"(,"kraken":"1","bingx":"1","ftx":"1"}})", "Нужен профиль комиссий всех бирж."},
      {R"({"future_fees": )" + seven + R"(,"kraken":"1","bingx":"101"}})", "Числовое значение: допустимо от 0 до 100."},
      // The first failing rule wins: the venue rule comes before the amounts.
      {R"({"budget": 5, "exchanges": ["mexc"]})", "Фьючерсы: Bybit, Binance, OKX."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    try {
      settings(parse_json(c.raw));
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_NO_THROW(settings(parse_json(R"({"favorites": [")" + std::string(180, 'a') + R"("]})")));
  EXPECT_NO_THROW(settings(parse_json(R"({"blacklist": )" + blacklist_of(100) + "}")));
}

TEST(DeskSettings, UnusableKindsAreParameterErrors) {
  EXPECT_THROW(settings(parse_json(R"({"exchanges": [{"a": 1}]})")), ParameterError);
  EXPECT_THROW(settings(parse_json(R"({"spot_fees": {"bybit":[1],"okx":"1","mexc":"1","binance":"1","kucoin":"1",
      "bitget":"1","gate":"1","kraken":"1","bingx":"1"}})")), ParameterError);
}

TEST(DeskSettings, MaterialKeys) {
  const DeskConfig base = settings(Json::object());
  EXPECT_FALSE(material_change(base, settings(Json{{"alert_min_result", "5"}, {"interval_sec", 60}})));
  EXPECT_TRUE(material_change(base, settings(Json{{"budget", "1E+3"}})));  // texts compare as texts
  EXPECT_TRUE(material_change(base, settings(Json{{"symbols", {"SOLUSDT", "ETHUSDT", "BTCUSDT"}}})));
  Json fees = DEFAULTS()["spot_fees"];
  fees["okx"] = "9";
  EXPECT_TRUE(material_change(base, settings(Json{{"spot_fees", fees}})));
}

TEST(DeskSettings, LegFees) {
  Json spot = DEFAULTS()["spot_fees"];
  spot["bybit"] = "7";
  Json fut = DEFAULTS()["future_fees"];
  fut["okx"] = "4";
  const DeskConfig c = settings(Json{{"spot_fees", spot}, {"future_fees", fut}});
  EXPECT_EQ(c.fee_text("bybit:spot"), "7");
  EXPECT_EQ(c.fee_text("bybit"), "6");
  EXPECT_EQ(c.fee_text("okx"), "4");
  EXPECT_EQ(c.fee_text("okx:spot"), "10");
}

TEST(CycleProjection, WorkedExample) {
  Json raw{{"qty", 2}, {"buy_entry", 100}, {"sell_entry", 101}, {"buy_exit", 102}, {"sell_exit", "101.5"},
           {"buy_fee_bps", 10}, {"sell_fee_bps", 10}};
  Json out = cycle_projection(raw);
  EXPECT_EQ(out["entry_fees"], "0.402");
  EXPECT_EQ(out["entry_basis"], "2");
  EXPECT_EQ(out["exit_fees"], "0.4070");
  EXPECT_EQ(out["gross_pnl"], "3.0");
  EXPECT_EQ(out["cycle_result"], "2.1910");
  EXPECT_EQ(out["funding_net"], "0");
  EXPECT_TRUE(out["breakeven_periods"].is_null());
  std::vector<std::string> keys;
  for (const auto& [key, _] : out.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"entry_fees", "entry_basis", "funding_net", "other_costs", "cycle_result",
                                            "exit_fees", "note", "gross_pnl", "breakeven_periods",
                                            "breakeven_assumption"}));
  raw["funding_per_period"] = "0.1";
  EXPECT_EQ(cycle_projection(raw)["breakeven_periods"], 9);  // costs 0.8090
}

TEST(CycleProjection, WithoutBothExitsNoResultAndEntryFeesCountTwice) {
  Json raw{{"qty", 2}, {"buy_entry", 100}, {"sell_entry", 101}, {"buy_exit", 102}, {"buy_fee_bps", 10},
           {"sell_fee_bps", 10}, {"sell_exit", ""}, {"funding_per_period", "0.0804"}};
  Json out = cycle_projection(raw);
  EXPECT_TRUE(out["cycle_result"].is_null());
  EXPECT_TRUE(out["exit_fees"].is_null());
  EXPECT_FALSE(out.contains("gross_pnl"));
  EXPECT_EQ(out["breakeven_periods"], 10);  // 0.804 / 0.0804
  for (const char* per : {"0", "-1"}) {
    raw["funding_per_period"] = per;
    EXPECT_TRUE(cycle_projection(raw)["breakeven_periods"].is_null()) << per;
  }
  EXPECT_EQ(cycle_projection(Json{{"qty", 1}, {"buy_entry", 1}, {"sell_entry", 1}, {"funding_per_period", 1}})
                ["breakeven_periods"], 0);
}

TEST(CycleProjection, InputsFailWithTheAmountMessages) {
  const struct {
    Json raw;
    std::string message;
  } cases[] = {
      {Json{{"qty", 0}, {"buy_entry", 1}, {"sell_entry", 1}},
       "Числовое значение: допустимо от 0.000000000001 до 1000000000."},
      {Json{{"buy_entry", 1}, {"sell_entry", 1}}, "Ожидалось конечное число."},
      {Json{{"qty", 1}, {"buy_entry", 1}, {"sell_entry", 1}, {"buy_fee_bps", 101}},
       "Числовое значение: допустимо от 0 до 100."},
  };
  for (const auto& c : cases) {
    try {
      cycle_projection(c.raw);
      ADD_FAILURE() << c.raw.dump();
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.raw.dump();
    }
  }
}

}  // namespace
}  // namespace qv::desk
