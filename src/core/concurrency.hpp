#pragma once
// The two concurrency tools the scanners and stores share: a bounded pool that
// runs a batch of tasks on at most K threads and returns when all are done, and
// a job lock that is only ever tried, for "one scan at a time" rules.
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/thread_annotations.hpp"

namespace qv {

// Outcome of one task of WorkerPool::map: its value or the exception it threw.
template <class R>
struct Outcome {
  std::optional<R> value;
  std::exception_ptr error;

  bool ok() const { return error == nullptr; }
  // The value, or the task's exception rethrown.
  const R& get() const {
    if (error) std::rethrow_exception(error);
    return *value;
  }
};

// Runs task(0) .. task(count-1) on at most `max_threads` threads, the calling
// thread included, and returns when every task has finished: no thread
// outlives the call. Threads take the next index as they free up, so tasks
// start in index order but may finish in any order. A task that throws does
// not stop the others; its exception is kept at its index. When the system
// refuses new threads the batch runs on fewer (at worst only the caller), so a
// run never fails for lack of threads.
//
// Thread safety: run() and map() may be called from several threads at once;
// each call has its own threads. Tasks run concurrently and must synchronise
// what they share.
class WorkerPool {
 public:
  // max_threads 0 is taken as 1.
  explicit WorkerPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

  // One entry per index: null when task(i) returned, else what it threw.
  std::vector<std::exception_ptr> run(std::size_t count, const std::function<void(std::size_t)>& task) const;

  // Like run(), then rethrows the lowest-index failure, if any, once every task
  // has finished: for tasks that catch what they expect themselves.
  void run_all(std::size_t count, const std::function<void(std::size_t)>& task) const;

  // Like run(), collecting task(i)'s value at index i.
  template <class F, class R = std::invoke_result_t<F&, std::size_t>>
  std::vector<Outcome<R>> map(std::size_t count, F&& task) const {
    std::vector<Outcome<R>> out(count);
    const std::vector<std::exception_ptr> errors = run(count, [&](std::size_t i) { out[i].value.emplace(task(i)); });
    for (std::size_t i = 0; i < count; ++i) out[i].error = errors[i];
    return out;
  }

  std::size_t max_threads() const { return max_threads_; }

 private:
  std::size_t max_threads_;
};

// Rethrows the first (lowest-index) exception of a WorkerPool::run result.
void rethrow_first(const std::vector<std::exception_ptr>& errors);

// A lock that is only ever tried: a second caller is refused at once instead
// of waiting. The holder is a movable Guard, so the job may be handed to
// another thread and released there (which is why it carries no thread-safety
// annotation: it guards a job, not data). Thread-safe.
class JobLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    // Frees the job early; does nothing when already released.
    void release() noexcept {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->unlock();
    }
    bool owns() const { return lock_ != nullptr; }
    explicit operator bool() const { return owns(); }

   private:
    friend class JobLock;
    explicit Guard(JobLock* lock) : lock_(lock) {}
    JobLock* lock_ = nullptr;
  };

  JobLock() = default;
  JobLock(const JobLock&) = delete;
  JobLock& operator=(const JobLock&) = delete;

  // A guard that owns the job, or an empty guard when it is held already.
  Guard try_acquire();
  // The guard, or UserError(busy_message) at once when the job is held.
  Guard acquire_or_throw(const char* busy_message);
  // True while some guard holds the job (a snapshot: it may change at once).
  bool busy() const { return held_.load(std::memory_order_acquire); }

  // The raw operations, for code that cannot hold a Guard.
  bool try_lock();
  void unlock() noexcept;

 private:
  std::atomic<bool> held_{false};
};

}  // namespace qv
