#pragma once
// The desktop shell: one window per data directory and mode over a loopback
// runtime, the single-instance lock, start-up failures, and the two test modes
// (smoke test without a window, window test that renders once and closes).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shells/desktop_alerts.hpp"

namespace qv::shells {

inline constexpr const char* WINDOW_TITLE = "Quorvantis · рабочее место";
inline constexpr const char* OVERVIEW_HEADING = "Обзор рынка";
inline constexpr const char* QUIT_QUESTION = "Закрыть Quorvantis?";
inline constexpr const char* MSG_ALREADY_RUNNING =
    "Quorvantis уже запущен. Переключитесь в открытое окно приложения.";
inline constexpr const char* WINDOW_CHECK_SCRIPT =
    "({title:document.title,heading:document.querySelector('h1')?.textContent,"
    "buttons:document.querySelectorAll('button').length,width:innerWidth})";
inline constexpr const char* STARTUP_LOG = "startup-error.log";

struct DesktopOptions {
  std::optional<std::filesystem::path> data_dir;  // default: user_data_dir()
  bool demo = false;
  bool smoke_test = false;
  bool public_market_check = false;
  std::optional<std::filesystem::path> report;
  bool window_test = false;
};

// The usage text with the program description and the options' help.
std::string desktop_usage(const std::string& program);
// Parses the arguments after the program name. Throws std::invalid_argument
// with a Russian message for a bad command line; nullopt for --help.
std::optional<DesktopOptions> parse_desktop_args(const std::vector<std::string>& args);

// LOCALAPPDATA, else AppData\Local in the home folder (USERPROFILE on Windows,
// HOME elsewhere); on Linux without LOCALAPPDATA the XDG data home. In every
// case its subfolder Quorvantis.
std::filesystem::path user_data_dir(const Environment& env);

// window.lock, or demo-window.lock in demonstration mode.
std::string lock_file_name(bool demo);
// The start-up failure message naming the log file.
std::string startup_failure_message(const std::filesystem::path& log);
// What the window check fails with when the overview did not render.
std::string window_check_failure();

// Writes JSON indented by two spaces, non-ASCII as itself, UTF-8, replacing the
// file through a temporary one so no half-written report is left.
void write_report(const std::filesystem::path& path, const Json& value);

// The whole program; returns the exit status.
int desktop_main(int argc, char** argv);

}  // namespace qv::shells
