#include "core/single_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/event.hpp"

namespace qv {
namespace {

// Spins until `count` reaches `target`: the callers it counts have judged the
// stored value under the lock and are about to wait for the flight.
void await(const std::atomic<int>& count, int target) {
  while (count.load() < target) std::this_thread::yield();
}

TEST(SingleFlight, CallersOfAStaleValueShareOneFetch) {
  SingleFlight<int> cache;
  cache.get([](int) { return true; }, [] { return 1; });  // a stored value that the callers below find stale

  constexpr int kWaiters = 5;
  Event release;
  std::atomic<int> judged{0}, fetches{0};
  auto fresh = [&](int value) {
    ++judged;
    return value != 1;
  };
  auto slow = [&] {
    ++fetches;
    release.wait();
    return 2;
  };
  std::vector<int> got(kWaiters + 1);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { got[0] = cache.get(fresh, slow); });
  await(fetches, 1);
  for (int i = 1; i <= kWaiters; ++i) threads.emplace_back([&, i] { got[i] = cache.get(fresh, slow); });
  await(judged, kWaiters + 1);

  // The lock is free during the flight: a caller content with the old value and a peek go through.
  EXPECT_EQ(cache.get([](int) { return true; }, slow), 1);
  EXPECT_EQ(cache.peek(), std::optional<int>(1));

  release.set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(fetches, 1);
  for (int value : got) EXPECT_EQ(value, 2);
  EXPECT_EQ(cache.peek(), std::optional<int>(2));
}

TEST(SingleFlight, KeysFetchIndependently) {
  SingleFlight<std::string, std::string> cache;
  auto always = [](const std::string&) { return true; };
  cache.get("b", always, [] { return std::string("b1"); });

  Event entered, release;
  std::thread slow_a([&] {
    EXPECT_EQ(cache.get("a", always, [&] {
      entered.set();
      release.wait();
      return std::string("a1");
    }), "a1");
  });
  entered.wait();
  // While "a" is in flight, "b" is served and a fetch of "c" runs at once.
  EXPECT_EQ(cache.get("b", always, [] { return std::string("unused"); }), "b1");
  EXPECT_EQ(cache.get("c", always, [] { return std::string("c1"); }), "c1");
  EXPECT_EQ(cache.peek("a"), std::nullopt);
  release.set();
  slow_a.join();
  EXPECT_EQ(cache.peek("a"), std::optional<std::string>("a1"));
}

TEST(SingleFlight, AFailedFetchStoresNothingAndTheNextWaiterFetchesItself) {
  SingleFlight<int> cache;
  cache.get([](int) { return true; }, [] { return 1; });

  Event release;
  std::atomic<int> judged{0}, fetches{0};
  auto fresh = [&](int value) {
    ++judged;
    return value > 1;
  };
  std::string failure;
  std::thread first([&] {
    try {
      cache.get(fresh, [&]() -> int {
        ++fetches;
        release.wait();
        throw std::runtime_error("venue down");
      });
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
  });
  await(fetches, 1);
  int second_got = 0;
  std::thread second([&] { second_got = cache.get(fresh, [&] { return ++fetches * 10; }); });
  await(judged, 2);
  release.set();
  first.join();
  second.join();

  EXPECT_EQ(failure, "venue down");
  EXPECT_EQ(fetches, 2) << "the waiter fetched on its own after the failure";
  EXPECT_EQ(second_got, 20);
  EXPECT_EQ(cache.peek(), std::optional<int>(20));

  // With nothing fresh and every fetch failing, each caller gets its own failure and the old value stays.
  EXPECT_THROW(cache.get([](int) { return false; }, []() -> int { throw std::runtime_error("again"); }),
               std::runtime_error);
  EXPECT_EQ(cache.peek(), std::optional<int>(20));
}

// A cache that remembers its failures: the fetch is handed the stored value and
// returns it marked failed, and the freshness test accepts that mark for a while.
TEST(SingleFlight, AFetchThatRemembersItsFailureKeepsThePreviousValue) {
  struct State {
    std::optional<std::string> list;
    int failed_at = 0;
  };
  SingleFlight<State> cache;
  int now = 0;
  bool venue_up = true;
  std::vector<std::optional<std::string>> seen_previous;
  auto fresh = [&](const State& s) { return s.failed_at != 0 ? now - s.failed_at < 60 : s.list.has_value() && now < 100; };
  auto fetch = [&](const std::optional<State>& previous) {
    seen_previous.push_back(previous ? previous->list : std::nullopt);
    if (venue_up) return State{"list@" + std::to_string(now), 0};
    return State{previous ? previous->list : std::nullopt, now};
  };

  struct Step {
    int now;
    bool up;
    std::optional<std::string> expected;
  };
  const Step steps[] = {
      {1, true, "list@1"},     // first read
      {50, false, "list@1"},   // still fresh: no fetch
      {100, false, "list@1"},  // stale, the venue fails: the old list is kept
      {150, true, "list@1"},   // the failure is remembered for a while
      {160, true, "list@160"}, // then read again
  };
  for (const Step& step : steps) {
    now = step.now;
    venue_up = step.up;
    EXPECT_EQ(cache.get(fresh, fetch).list, step.expected) << "at " << step.now;
  }
  const std::vector<std::optional<std::string>> previous{std::nullopt, "list@1", "list@1"};
  EXPECT_EQ(seen_previous, previous);
}

}  // namespace
}  // namespace qv
