#pragma once
// Shared pieces of the paper tests: the hand-driven clock, quotes built to
// order, a store whose next save can be made to fail, and an error matcher.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "paper/engine.hpp"
#include "paper/store.hpp"
#include "support/fake_clock.hpp"
#include "support/testsupport.hpp"
#include "support/user_error.hpp"

namespace qv::paper::test {

inline constexpr std::int64_t T0 = 1'700'000'000'000;  // a settlement-free moment, 1h36m before a boundary

// The suite's one hand-driven clock.
using ManualClock = qv::test::FakeClock;

// A store whose saves fail on demand, to show that a change lands whole or not at all.
class FlakyStore : public Store {
 public:
  using Store::Store;
  void save_text(const std::string& text) override {
    if (fail_next) {
      fail_next = false;
      throw std::runtime_error("disk full");
    }
    Store::save_text(text);
    ++saves;
  }
  bool fail_next = false;
  int saves = 0;
};

struct QuoteSpec {
  std::string symbol = "BTCUSDT";
  std::int64_t time = T0;
  std::string mark = "60000";
  std::string bid;  // mark when empty
  std::string ask;  // mark when empty
  std::string source = "demo";
  std::string tick = "0.1";
  std::string qty_step = "0.001";
  std::string max_leverage = "10";
  std::string max_market_qty = "1000";
  std::int64_t next_funding = 0;  // none when 0
  Json funding_events = Json::array();
};

inline Json make_quote(const QuoteSpec& s) {
  Json q{{"symbol", s.symbol},
         {"source", s.source},
         {"time", s.time},
         {"last", s.mark},
         {"mark", s.mark},
         {"bid", s.bid.empty() ? s.mark : s.bid},
         {"ask", s.ask.empty() ? s.mark : s.ask},
         {"change_pct", "0"},
         {"funding_rate", "0.0001"}};
  if (s.next_funding != 0) q["next_funding"] = s.next_funding;
  q["instrument"] = Json{{"tick_size", s.tick},        {"qty_step", s.qty_step},         {"min_qty", s.qty_step},
                         {"min_notional", "5"},        {"max_market_qty", s.max_market_qty}, {"max_leverage", s.max_leverage},
                         {"funding_interval_min", 480}};
  q["funding_events"] = s.funding_events;
  return q;
}

using qv::test::user_error;

// An engine over a fresh database in a scratch folder.
struct Bench {
  qv::test::TempDir dir;
  ManualClock clock;
  FlakyStore store{dir / "paper.sqlite3"};
  Engine engine{store, clock};

  // Feeds a quote stamped at the clock's current time.
  bool feed(QuoteSpec spec) {
    spec.time = clock.wall_ms();
    return engine.feed(make_quote(spec));
  }
  Json bot(std::size_t i = 0) { return engine.snapshot()["bots"][i]; }
  Json events() { return engine.export_events(); }
};

}  // namespace qv::paper::test
