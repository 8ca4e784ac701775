#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/concurrency.hpp"
#include "core/errors.hpp"

using qv::JobLock;
using qv::WorkerPool;

TEST(WorkerPool, CollectsResultsAndFailuresByIndex) {
  const WorkerPool pool(3);
  std::atomic<int> ran{0};
  const auto out = pool.map(7, [&](std::size_t i) {
    ++ran;
    if (i % 3 == 1) throw std::runtime_error("task " + std::to_string(i));
    return static_cast<int>(i * i);
  });
  EXPECT_EQ(ran, 7);  // a failing task stops no other
  ASSERT_EQ(out.size(), 7u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % 3 == 1) {
      EXPECT_FALSE(out[i].ok());
      EXPECT_THROW(out[i].get(), std::runtime_error);
    } else {
      EXPECT_EQ(out[i].get(), static_cast<int>(i * i));
    }
  }
  auto errors = pool.run(3, [](std::size_t i) {
    if (i > 0) throw std::runtime_error(std::to_string(i));
  });
  try {
    qv::rethrow_first(errors);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "1");
  }
  ran = 0;
  EXPECT_THROW(pool.run_all(4,
                            [&](std::size_t i) {
                              ++ran;
                              if (i == 2) throw std::logic_error("fault");
                            }),
               std::logic_error);
  EXPECT_EQ(ran, 4);
  EXPECT_TRUE(pool.run(0, [](std::size_t) { FAIL(); }).empty());
  EXPECT_EQ(WorkerPool(0).map(2, [](std::size_t i) { return i; })[1].get(), 1u);
}

TEST(WorkerPool, RunsExactlyTheBoundConcurrently) {
  // Every task waits until `bound` tasks are inside at once: with fewer
  // threads the wait times out, with more the peak exceeds the bound.
  for (std::size_t bound : {1u, 2u, 4u}) {
    const WorkerPool pool(bound);
    std::mutex m;
    std::condition_variable cv;
    std::size_t inside = 0, peak = 0, arrived = 0;
    bool timed_out = false;
    pool.run(bound * 3, [&](std::size_t) {
      std::unique_lock lock(m);
      ++inside;
      peak = std::max(peak, inside);
      const std::size_t round = arrived++ / bound;
      cv.notify_all();
      if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= (round + 1) * bound; })) timed_out = true;
      --inside;
    });
    EXPECT_FALSE(timed_out) << bound;
    EXPECT_EQ(peak, bound);
  }
}

TEST(JobLock, RefusesAtOnceWhileHeld) {
  JobLock job;
  JobLock::Guard first = job.acquire_or_throw("Сканирование уже выполняется.");
  EXPECT_TRUE(job.busy());
  EXPECT_FALSE(job.try_acquire());
  try {
    job.acquire_or_throw("Сканирование уже выполняется.");
    FAIL();
  } catch (const qv::UserError& e) {
    EXPECT_STREQ(e.what(), "Сканирование уже выполняется.");
  }

  // Ownership moves with the guard and may end on another thread.
  JobLock::Guard moved = std::move(first);
  EXPECT_FALSE(first.owns());
  EXPECT_TRUE(job.busy());
  std::thread([g = std::move(moved)]() mutable { g.release(); }).join();
  EXPECT_FALSE(job.busy());
  {
    JobLock::Guard again = job.try_acquire();
    EXPECT_TRUE(again);
  }
  EXPECT_FALSE(job.busy());
}
