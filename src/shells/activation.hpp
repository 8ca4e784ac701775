#pragma once
// Finding the running window of a data directory and mode and bringing it to
// the front. On Windows the window is found by its exact title; on Linux the
// running shell listens on a local socket in the data directory
// (window.sock / demo-window.sock) and presents its window when asked for it
// by that title.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qv::shells {

// The running side: answers activation requests for `title` by calling
// `present` (true while the window exists). Stops on destruction.
class ActivationListener {
 public:
  ActivationListener(const std::filesystem::path& data_dir, bool demo, std::string title,
                     std::function<bool()> present);
  ~ActivationListener();
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The second start's side: true when a window titled `title` of this data
// directory and mode was found and brought forward. Never waits more than a
// few seconds.
bool activate_running_window(const std::filesystem::path& data_dir, bool demo, const std::string& title);

}  // namespace qv::shells
