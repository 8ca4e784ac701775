#pragma once
// Test doubles for the spot module: the shared settable clock and a venue.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/clock.hpp"
#include "support/fake_clock.hpp"

namespace qv::spot::test {

using qv::test::FakeClock;

}  // namespace qv::spot::test

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "spot/scanner.hpp"
#include "support/user_error.hpp"

namespace qv::spot::test {

// A venue with a fixed top of book per symbol; its books are one deep level on
// each side at those prices. Failures and a blocking hook are switchable.
class FakeVenue : public SpotProvider {
 public:
  FakeVenue(std::string key, Clock& clock) : key_(std::move(key)), clock_(clock) {}

  void quote(const std::string& symbol, const std::string& bid, const std::string& ask) {
    std::lock_guard g(m_);
    prices_[symbol] = {bid, ask};
    order_.push_back(symbol);
  }
  void clear() {
    std::lock_guard g(m_);
    prices_.clear();
    order_.clear();
  }
  // Failure kinds: "" none, "user" a UserError, "other" anything else.
  std::string fail_catalog, fail_tickers;
  std::set<std::string> failing_books;
  std::function<void()> on_tickers;
  int ticker_calls = 0;

  void instruments() override {
    if (fail_catalog == "user") throw UserError("Каталог закрыт.");
    if (fail_catalog == "other") throw std::runtime_error("socket closed");
  }

  TickerBatch tickers() override {
    if (on_tickers) on_tickers();
    std::lock_guard g(m_);
    ++ticker_calls;
    if (fail_tickers == "user") throw UserError("Лимит API: повторите позже.");
    if (fail_tickers == "other") throw std::runtime_error("timeout");
    TickerBatch batch;
    batch.exchange = key_;
    batch.received = clock_.wall_ms();
    batch.latency_ms = 40;
    batch.catalog_count = static_cast<std::int64_t>(prices_.size()) + 1;
    batch.rejected = 1;
    for (const auto& symbol : order_) {
      Quote q;
      q.exchange = key_;
      q.symbol = symbol;
      q.base = symbol.substr(0, symbol.size() - 4);
      q.bid = Decimal(prices_[symbol].first);
      q.ask = Decimal(prices_[symbol].second);
      q.bid_qty = q.ask_qty = Decimal("100000");
      q.received = batch.received;
      batch.quotes.push_back(std::move(q));
    }
    return batch;
  }

  Book book(const std::string& symbol) override {
    std::lock_guard g(m_);
    if (failing_books.count(symbol)) throw UserError("Пустой или перекрещенный стакан.");
    Book b;
    b.exchange = key_;
    b.symbol = symbol;
    b.base = symbol.substr(0, symbol.size() - 4);
    b.asks = {{Decimal(prices_.at(symbol).second), Decimal("1000")}};
    b.bids = {{Decimal(prices_.at(symbol).first), Decimal("1000")}};
    b.qty_step = Decimal("0.01");
    b.min_qty = Decimal("0.01");
    b.min_notional = Decimal("1");
    b.received = clock_.wall_ms();
    b.source_time = b.received;
    b.latency_ms = 30;
    return b;
  }

 private:
  std::string key_;
  Clock& clock_;
  std::mutex m_;
  std::map<std::string, std::pair<std::string, std::string>> prices_;
  std::vector<std::string> order_;
};

using qv::test::user_error;

}  // namespace qv::spot::test
