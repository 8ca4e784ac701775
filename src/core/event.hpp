#pragma once
// A waitable flag shared between threads (the application's `stop` and
// `active`): setting, clearing and testing are safe from any thread, and a wait
// ends as soon as the flag is set.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv {

class Event {
 public:
  Event() = default;
  explicit Event(bool initially_set) : set_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }

  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = false;
  }

  bool is_set() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return set_;
  }

  // Waits until the flag is set or the time has passed; returns the flag.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_; });
  }

  void wait() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace qv
