#pragma once
// Desktop notifications of new research-desk events. The texts (the toast
// document, its tag, the PowerShell script and its launch arguments) are built
// by portable functions; on Windows a hidden PowerShell process shows the
// toast, on Linux the freedesktop notification service does, replacing the
// earlier notification of the same tag. Best effort: nothing here ever fails
// the window.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "core/json.hpp"

namespace qv::app {
class Application;
}

namespace qv::shells {

inline constexpr const char* APP_ID = "Quorvantis";
inline constexpr std::size_t TITLE_CHARS = 160;
inline constexpr std::size_t BODY_CHARS = 500;
inline constexpr std::size_t TOASTS_PER_CYCLE = 3;
inline constexpr std::chrono::milliseconds POLL_INTERVAL{2000};
// What route-less events (lost and restored connections) hash to, so they all
// share one tag and each replaces the previous one.
inline constexpr const char* NO_ROUTE_TAG_TEXT = "quorvantis:no-route";

// Looks up an environment variable; nullopt when unset.
using Environment = std::function<std::optional<std::string>(const std::string&)>;
Environment process_environment();

// A JSON value's text form: a text as itself, anything else as compact JSON.
std::string text_form(const Json& value);
// The first `count` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);
// & < > " ' as entities, ampersands first.
std::string escape_markup(std::string_view text);

// <toast><visual><binding template="ToastGeneric"><text>title</text><text>body</text>...
std::string toast_document(const Json& event);
// First 16 hex digits of SHA-256 of the route's text form; the title when the
// event has no `route` field; the fixed text when its route is null.
std::string toast_tag(const Json& event);
// The seven lines that show `document` under APP_ID with `tag`.
std::string powershell_script(const std::string& document, const std::string& tag);
// UTF-16 little-endian, then standard Base64.
std::string encode_command(const std::string& script);
// powershell.exe's arguments after the program name.
std::vector<std::string> powershell_arguments(const std::string& encoded);

// Where the installer's Start-menu shortcut registers the toast identity
// (APPDATA\Microsoft\Windows\Start Menu\Programs\Quorvantis\Quorvantis.lnk).
std::filesystem::path shortcut_path(const Environment& env);
// Where an installed desktop entry may live on Linux: the XDG data home and
// data folders, each followed by applications/quorvantis.desktop.
std::vector<std::filesystem::path> desktop_entry_paths(const Environment& env);
// Whether the registration notifications need is present (the shortcut on
// Windows, a desktop entry elsewhere).
bool notifications_registered(const Environment& env);

// Shows one event: false without the registration (nothing is started), true
// when the notification was handed to the system. Safe from any thread.
bool notify(const Json& event);

// The desk's events, newest first (the desk snapshot's `events`).
using EventList = std::function<Json()>;
using Notifier = std::function<bool(const Json& event)>;

// Events present at start are skipped; every `interval` the events with a
// larger id than any seen are taken and the three newest of them notified,
// oldest first. A failing list or notifier is ignored for that cycle or event.
// Returns when `stop` is set.
void poll(const EventList& events, const Notifier& notifier, const Event& stop,
          std::chrono::milliseconds interval = POLL_INTERVAL);

// The desktop's poller: the application's desk events to `notify`, until its
// `stop` flag is set.
void poll(app::Application& app);
// The application's desk events, newest first (empty while it has no desk).
Json desk_events(app::Application& app);

}  // namespace qv::shells
