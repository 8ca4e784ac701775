#pragma once
// Process-level services that differ between systems: where the program and
// the user's data live, the calendar time, starting a helper program, and
// waiting for the user's request to stop (Ctrl+C, a termination request).
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::port {

// The running program's own file, when the system tells it.
std::optional<std::filesystem::path> executable_path();

// The per-user folder for application data (XDG_DATA_HOME or ~/.local/share;
// %LOCALAPPDATA% on Windows), or nullopt when none is known.
std::optional<std::filesystem::path> user_data_dir();

// Broken-down UTC time of `t`.
std::tm utc_time(std::time_t t);

// Starts `program` (looked up on the search path) with `args`, its output
// discarded, without waiting for it. False when it could not be started.
bool spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Writing to a closed socket or pipe fails with an error instead of ending the process.
void ignore_broken_pipe();

// The user's stop request (SIGINT/SIGTERM, Ctrl+C or console close on Windows).
// Call block() on the main thread before starting any other thread (threads
// inherit the blocked state, so the request reaches only wait()); wait() then
// returns once a request arrives. Process-wide: one user at a time.
class StopRequest {
 public:
  static void block();
  static void wait();
  // Asks as if the user had (for tests and for a shell's close button).
  static void raise();
};

}  // namespace qv::port
