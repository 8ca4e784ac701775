#pragma once
// A named background thread that can be joined with or without a time limit.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace qv::app {

class Worker {
 public:
  // Starts the thread at once. An exception escaping `body` ends the thread quietly.
  Worker(std::string name, std::function<void()> body);
  ~Worker();  // joins a thread still attached
  Worker(Worker&&) noexcept;
  Worker& operator=(Worker&&) noexcept;

  const std::string& name() const { return name_; }
  void join();
  // Waits at most `limit`; true when the thread ended. A thread still running
  // then is left to end on its own (detached).
  bool join_for(std::chrono::milliseconds limit);
  bool finished() const;

 private:
  struct State;
  std::string name_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace qv::app
