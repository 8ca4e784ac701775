#pragma once
// A cache whose refresh runs with its lock released: a reader of a fresh value
// (or of another key) never waits for the network, and callers that find the
// same value stale share one fetch instead of queueing behind each other's.
#include <condition_variable>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/thread_annotations.hpp"

namespace qv {

// One value per key, each refreshed by at most one fetch at a time.
//
// get(key, fresh, fetch):
//  - under the lock, the stored value is returned when `fresh(value)` holds;
//  - while another caller fetches this key, the caller waits (lock released)
//    and then judges whatever that fetch left with `fresh` again;
//  - otherwise the caller marks the key in flight, releases the lock, runs
//    `fetch()` (or `fetch(previous)`, previous being the stored value or
//    nullopt), then stores and returns its result and wakes the waiters.
// A fetch that throws stores nothing and its caller gets the exception; each
// waiter then looks again, so the next one in line fetches on its own, as it
// would have if it had queued behind the failed caller. A cache that should
// remember a failure returns a value that says so from `fetch` instead of
// throwing (and `fresh` accepts it for as long as it should hold).
//
// `fresh` runs under the lock: keep it quick and do not call back into the
// cache from either callable (the fetch of a key would wait for itself).
// Thread-safe.
template <class T, class Key = std::monostate>
class SingleFlight {
 public:
  SingleFlight() = default;
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  template <class Fresh, class Fetch>
  T get(const Key& key, Fresh&& fresh, Fetch&& fetch) EXCLUDES(lock_) {
    Slot* slot = nullptr;
    std::optional<T> previous;
    {
      MutexLock lock(lock_);
      slot = &slots_[key];  // map nodes stay put, and slots are never erased
      for (;;) {
        if (slot->value && fresh(std::as_const(*slot->value))) return *slot->value;
        if (!slot->in_flight) break;
        done_.wait(lock);
      }
      slot->in_flight = true;
      if constexpr (std::is_invocable_v<Fetch&, const std::optional<T>&>) previous = slot->value;
    }
    std::optional<T> result;
    try {
      if constexpr (std::is_invocable_v<Fetch&, const std::optional<T>&>) {
        result.emplace(fetch(std::as_const(previous)));
      } else {
        result.emplace(fetch());
      }
      std::optional<T> stored(*result);  // copied before the lock, so the store below cannot throw
      land(*slot, &stored);
    } catch (...) {
      land(*slot, nullptr);
      throw;
    }
    return std::move(*result);
  }

  // The single value of a cache without keys.
  template <class Fresh, class Fetch>
    requires std::is_same_v<Key, std::monostate>
  T get(Fresh&& fresh, Fetch&& fetch) EXCLUDES(lock_) {
    return get(Key{}, std::forward<Fresh>(fresh), std::forward<Fetch>(fetch));
  }

  // The stored value of `key`, fresh or not, without fetching or waiting.
  std::optional<T> peek(const Key& key = Key{}) const EXCLUDES(lock_) {
    MutexLock lock(lock_);
    auto it = slots_.find(key);
    return it == slots_.end() ? std::nullopt : it->second.value;
  }

 private:
  struct Slot {
    std::optional<T> value;
    bool in_flight = false;
  };

  // Ends the flight of `slot`, storing `*value` when given (by move: no throw).
  void land(Slot& slot, std::optional<T>* value) EXCLUDES(lock_) {
    MutexLock lock(lock_);
    if (value != nullptr) slot.value = std::move(*value);
    slot.in_flight = false;
    done_.notify_all();
  }

  mutable Mutex lock_;
  std::condition_variable_any done_;
  std::map<Key, Slot> slots_ GUARDED_BY(lock_);
};

}  // namespace qv
