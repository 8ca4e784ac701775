/*
 * Checks risk_position, which takes a JSON map and returns the position figures as decimal
 * strings. One test works an example to the last digit, then compares a short and a levered
 * variant with it. The other feeds refused inputs, mostly a valid map with one key changed, and
 * matches the message that user_error catches.
 */
#include <gtest/gtest.h>

#include "core/decimal.hpp"
#include "futures/risk.hpp"
#include "futures/tests/support.hpp"

namespace qv::futures {
namespace {

TEST(RiskPosition, WorkedExample) {
  const Json out = risk_position(Json{{"entry", "100"}, {"stop", "95"}, {"risk", "10"}});
  // The digits follow from a loss per unit of 5 (100 - 95) plus costs of 0.0008 on both prices:
  // 195 * 0.0008 = 0.156. So qty = 10 / 5.156 = 1.9394... and cost_estimate = qty * 0.156 =
  // 0.3025...
  EXPECT_EQ(out["qty"], "1.939487975174553917765709853");
  EXPECT_EQ(out["notional"], "193.9487975174553917765709853");
  EXPECT_EQ(out["margin_estimate"], "193.9487975174553917765709853");
  EXPECT_EQ(out["risk"], "10");
  EXPECT_EQ(out["cost_estimate"], "0.3025601241272304111714507370");
  EXPECT_EQ(out["note"],
            "До округления к шагу инструмента, funding и скачка через стоп. Маржа — оценка; цена ликвидации не "
            "рассчитывается.");

  // Mirrored prices keep both the distance of 5 and the sum of 195, so the quantity is equal.
  // Plain JSON numbers are accepted like strings.
  const Json short_side = risk_position(Json{{"entry", 95}, {"stop", 100}, {"risk", 10}, {"side", "short"}});
  EXPECT_EQ(short_side["qty"], out["qty"]);

  const Json levered = risk_position(Json{{"entry", "100"}, {"stop", "95"}, {"risk", "10"}, {"leverage", 4}});
  // Leverage divides the margin only. Multiplying back by 4 avoids spelling out the quotient's
  // digits.
  EXPECT_EQ(Decimal(levered["margin_estimate"].get<std::string>()) * Decimal(4),
            Decimal(levered["notional"].get<std::string>()));
  EXPECT_EQ(levered["qty"], out["qty"]);
  EXPECT_EQ(levered["cost_estimate"], out["cost_estimate"]);
}

TEST(RiskPosition, Refusals) {
  const Json base{{"entry", "100"}, {"stop", "95"}, {"risk", "10"}};
  auto with = [&](const char* key, Json value) {
    Json raw = base;
    raw[key] = std::move(value);
    return raw;
  };
  auto without = [&](const char* key) {
    Json raw = base;
    raw.erase(key);
    return raw;
  };
  const std::string side = "Для Long стоп должен быть ниже входа, для Short — выше.";
  // A stop equal to the entry and the misspelt side "Long" both end in the side message.
  const struct {
    Json raw;
    std::string message;
  } cases[] = {
      {with("target", 110), "Неизвестные параметры расчёта."},
      {Json::array(), "Неизвестные параметры расчёта."},
      {with("side", "short"), side},
      {with("side", "Long"), side},
      {with("stop", "100"), side},
      {with("leverage", 2.5), "Плечо: требуется целое число."},
      {with("leverage", 11), "Плечо: допустимо от 1 до 10."},
      {with("entry", "0"), "Цена входа: допустимо от 1e-12 до 1e9."},
      {with("stop", "2e9"), "Цена стопа: допустимо от 1e-12 до 1e9."},
      {with("risk", "0.001"), "Допустимый убыток: допустимо от .01 до 1e8."},
      {with("fee_bps", 101), "Комиссия: допустимо от 0 до 100."},
      {with("slippage_bps", -1), "Проскальзывание: допустимо от 0 до 100."},
      {without("entry"), "Ожидалось конечное число."},
      {with("risk", "abc"), "Некорректное число."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.dump());
    EXPECT_EQ(test::user_error([&] { risk_position(c.raw); }), c.message);
  }
}

}  // namespace
}  // namespace qv::futures
