#include "app/worker.hpp"

#include <condition_variable>
#include <mutex>

namespace qv::app {

struct Worker::State {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

Worker::Worker(std::string name, std::function<void()> body)
    : name_(std::move(name)), state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, body = std::move(body)] {
    try {
      body();
    } catch (...) {
      // Workers report through the services' own state, never by ending the process.
    }
    std::lock_guard<std::mutex> guard(state->mutex);
    state->done = true;
    state->ended.notify_all();
  });
}

Worker::~Worker() {
  if (thread_.joinable()) thread_.join();
}

Worker::Worker(Worker&&) noexcept = default;

Worker& Worker::operator=(Worker&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.join();
    name_ = std::move(other.name_);
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void Worker::join() {
  if (thread_.joinable()) thread_.join();
}

bool Worker::join_for(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return finished();
  bool done;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    done = state_->ended.wait_for(lock, limit, [&] { return state_->done; });
  }
  if (done)
    thread_.join();
  else
    thread_.detach();
  return done;
}

bool Worker::finished() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->done;
}

}  // namespace qv::app
