#include "core/concurrency.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/errors.hpp"

namespace qv {

std::vector<std::exception_ptr> WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& task) const {
  std::vector<std::exception_ptr> errors(count);
  if (count == 0) return errors;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        task(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t extra = std::min(max_threads_, count) - 1;
  try {
    helpers.reserve(extra);
    for (std::size_t t = 0; t < extra; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked: the ones started and the caller share the batch.
  } catch (const std::bad_alloc&) {
  }
  work();
  for (std::thread& t : helpers) t.join();
  return errors;
}

void WorkerPool::run_all(std::size_t count, const std::function<void(std::size_t)>& task) const {
  rethrow_first(run(count, task));
}

void rethrow_first(const std::vector<std::exception_ptr>& errors) {
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

JobLock::Guard JobLock::try_acquire() { return try_lock() ? Guard(this) : Guard(); }

JobLock::Guard JobLock::acquire_or_throw(const char* busy_message) {
  if (!try_lock()) throw UserError(busy_message);
  return Guard(this);
}

bool JobLock::try_lock() {
  bool expected = false;
  return held_.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed);
}

void JobLock::unlock() noexcept { held_.store(false, std::memory_order_release); }

}  // namespace qv
