#include "shells/desktop_alerts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "app/application.hpp"
#include "core/crypto.hpp"
#include "desk/desk.hpp"

namespace qv::shells {

namespace {

// Length of the UTF-8 sequence starting with `lead`; 1 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Decodes one code point at `i` and advances; U+FFFD for a malformed sequence.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = sequence_length(lead);
  if (length == 1 || i + length > text.size()) {
    ++i;
    return lead < 0x80 ? lead : 0xFFFD;
  }
  std::uint32_t value = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    value = (value << 6) | (next & 0x3F);
  }
  i += length;
  return value;
}

std::string env_or_empty(const Environment& env, const char* name) { return env(name).value_or(""); }

}  // namespace

Environment process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::string text_form(const Json& value) { return value.is_string() ? value.get<std::string>() : write_packed(value); }

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    std::size_t length = sequence_length(static_cast<unsigned char>(text[i]));
    i = std::min(text.size(), i + length);
  }
  return std::string(text.substr(0, i));
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string toast_document(const Json& event) {
  std::string title = escape_markup(first_chars(text_form(event.value("title", Json(""))), TITLE_CHARS));
  std::string body = escape_markup(first_chars(text_form(event.value("text", Json(""))), BODY_CHARS));
  return "<toast><visual><binding template=\"ToastGeneric\"><text>" + title + "</text><text>" + body +
         "</text></binding></visual></toast>";
}

std::string toast_tag(const Json& event) {
  std::string source;
  auto route = event.find("route");
  if (route == event.end())
    source = text_form(event.value("title", Json("")));
  else if (route->is_null())
    source = NO_ROUTE_TAG_TEXT;
  else
    source = text_form(*route);
  return sha256_hex(source).substr(0, 16);
}

std::string powershell_script(const std::string& document, const std::string& tag) {
  std::string literal;
  for (char c : document) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  const std::string lines[] = {
      "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] "
      "| Out-Null",
      "[Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, ContentType = WindowsRuntime] | Out-Null",
      "$xml = New-Object Windows.Data.Xml.Dom.XmlDocument",
      "$xml.LoadXml('" + literal + "')",
      "$toast = New-Object Windows.UI.Notifications.ToastNotification $xml",
      "$toast.Tag = '" + tag + "'",
      std::string("[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('") + APP_ID +
          "').Show($toast)",
  };
  std::string script;
  for (const auto& line : lines) {
    if (!script.empty()) script += '\n';
    script += line;
  }
  return script;
}

std::string encode_command(const std::string& script) {
  std::string utf16;
  utf16.reserve(script.size() * 2);
  auto unit = [&](std::uint32_t u) {
    utf16 += static_cast<char>(u & 0xFF);
    utf16 += static_cast<char>((u >> 8) & 0xFF);
  };
  for (std::size_t i = 0; i < script.size();) {
    std::uint32_t cp = next_code_point(script, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return base64_encode(utf16);
}

std::vector<std::string> powershell_arguments(const std::string& encoded) {
  return {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-EncodedCommand", encoded};
}

std::filesystem::path shortcut_path(const Environment& env) {
  return std::filesystem::path(env_or_empty(env, "APPDATA")) / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
         "Quorvantis" / "Quorvantis.lnk";
}

std::vector<std::filesystem::path> desktop_entry_paths(const Environment& env) {
  std::vector<std::filesystem::path> folders;
  std::string home = env_or_empty(env, "XDG_DATA_HOME");
  if (!home.empty())
    folders.emplace_back(home);
  else if (auto user = env("HOME"); user && !user->empty())
    folders.push_back(std::filesystem::path(*user) / ".local" / "share");
  std::string dirs = env_or_empty(env, "XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) folders.emplace_back(dirs.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::filesystem::path> entries;
  for (const auto& folder : folders) entries.push_back(folder / "applications" / "quorvantis.desktop");
  return entries;
}

bool notifications_registered(const Environment& env) {
  std::error_code ec;
#ifdef _WIN32
  return std::filesystem::is_regular_file(shortcut_path(env), ec);
#else
  for (const auto& entry : desktop_entry_paths(env))
    if (std::filesystem::is_regular_file(entry, ec)) return true;
  return false;
#endif
}

void poll(const EventList& events, const Notifier& notifier, const Event& stop, std::chrono::milliseconds interval) {
  auto largest_id = [](const Json& list, std::int64_t floor) {
    std::int64_t largest = floor;
    if (list.is_array())
      for (const auto& event : list)
        if (event.is_object() && event.contains("id") && event["id"].is_number_integer())
          largest = std::max(largest, event["id"].get<std::int64_t>());
    return largest;
  };
  std::int64_t cursor = 0;
  try {
    cursor = largest_id(events(), 0);
  } catch (...) {
    // An unreadable list at start: everything that appears later is new.
  }
  while (!stop.wait_for(interval)) {
    Json list;
    try {
      list = events();
    } catch (...) {
      continue;
    }
    if (!list.is_array()) continue;
    std::vector<const Json*> fresh;  // newest first, as listed
    for (const auto& event : list)
      if (event.is_object() && event.contains("id") && event["id"].is_number_integer() &&
          event["id"].get<std::int64_t>() > cursor)
        fresh.push_back(&event);
    if (fresh.empty()) continue;
    std::stable_sort(fresh.begin(), fresh.end(), [](const Json* a, const Json* b) {
      return (*a)["id"].get<std::int64_t>() > (*b)["id"].get<std::int64_t>();
    });
    cursor = largest_id(list, cursor);
    std::size_t shown = std::min(fresh.size(), TOASTS_PER_CYCLE);
    for (std::size_t k = shown; k-- > 0;) {
      try {
        notifier(*fresh[k]);
      } catch (...) {
        // A launch refused by the system costs this event only.
      }
    }
  }
}

Json desk_events(app::Application& app) {
  if (!app.desk) return Json::array();
  Json snapshot = app.desk->snapshot();
  auto events = snapshot.find("events");
  return events != snapshot.end() && events->is_array() ? std::move(*events) : Json::array();
}

void poll(app::Application& app) {
  poll([&app] { return desk_events(app); }, [](const Json& event) { return notify(event); }, app.stop);
}

}  // namespace qv::shells
