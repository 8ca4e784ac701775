#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "app/runtime.hpp"
#include "core/crypto.hpp"
#include "desk/desk.hpp"
#include "shells/desktop_alerts.hpp"
#include "support/testsupport.hpp"

namespace qv::shells {
namespace {

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string wrap(const std::string& title, const std::string& body) {
  return "<toast><visual><binding template=\"ToastGeneric\"><text>" + title + "</text><text>" + body +
         "</text></binding></visual></toast>";
}

TEST(ToastDocument, CutsBeforeEscapingAndKeepsEveryCharacter) {
  // 200 characters: the cut at 160 keeps the apostrophe, ampersand and angle
  // brackets that sit inside the first 160, each as one entity.
  const std::string title = "Rock'n'Roll & <BTC> \"x\" " + repeat("Ж", 176);
  ASSERT_EQ(title.size(), 24u + 176u * 2u);
  const std::string expected_title =
      "Rock&#x27;n&#x27;Roll &amp; &lt;BTC&gt; &quot;x&quot; " + repeat("Ж", 160 - 24);
  const std::string body = repeat("я", 499) + "&" + "tail";
  EXPECT_EQ(toast_document(Json{{"title", title}, {"text", body}}), wrap(expected_title, repeat("я", 499) + "&amp;"));

  struct Case {
    Json event;
    std::string expected;
  } cases[] = {
      {Json{{"title", "a"}, {"text", "b"}}, wrap("a", "b")},
      {Json{{"title", 42}, {"text", nullptr}}, wrap("42", "null")},  // text forms of other values
      {Json::object(), wrap("", "")},
      {Json{{"title", repeat("x", 160)}, {"text", ""}}, wrap(repeat("x", 160), "")},
      {Json{{"title", repeat("&", 161)}, {"text", ""}}, wrap(repeat("&amp;", 160), "")},
  };
  for (const auto& c : cases) EXPECT_EQ(toast_document(c.event), c.expected) << c.event.dump();
}

TEST(ToastTag, OneTagPerRouteAndOneForRouteLessEvents) {
  const Json opened{{"kind", "opportunity"}, {"title", "A"}, {"route", "spot:BTCUSDT:bybit:spot:okx:spot"}};
  const Json again{{"kind", "opportunity"}, {"title", "B"}, {"route", "spot:BTCUSDT:bybit:spot:okx:spot"}};
  const Json other{{"title", "A"}, {"route", "spot:ETHUSDT:bybit:spot:okx:spot"}};
  const Json lost{{"kind", "connection_lost"}, {"title", "Связь потеряна"}, {"route", nullptr}};
  const Json back{{"kind", "connection_restored"}, {"title", "Связь восстановлена"}, {"route", nullptr}};
  const Json no_field{{"title", "Связь потеряна"}};

  EXPECT_EQ(toast_tag(opened), "06449c4b66cf5fd9");  // SHA-256 of the route key
  EXPECT_EQ(toast_tag(opened), toast_tag(again));
  EXPECT_NE(toast_tag(opened), toast_tag(other));
  EXPECT_EQ(toast_tag(lost), toast_tag(back));
  EXPECT_EQ(toast_tag(lost), "c092fefb5ec24086");
  EXPECT_EQ(toast_tag(no_field), "0430a7ea834ab11d");  // without the field: the title
}

// UTF-16LE back to UTF-8, for checking the encoded command.
std::string from_utf16le(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      std::uint32_t low = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

TEST(PowerShell, SevenLinesWithTheDocumentAsOneQuotedLiteral) {
  const Json event{{"title", "It's <on> 🚀"}, {"text", "Спред & риск"}, {"route", "r"}};
  const std::string document = toast_document(event);
  const std::string script = powershell_script(document, toast_tag(event));
  const std::string expected =
      "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] "
      "| Out-Null\n"
      "[Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, ContentType = WindowsRuntime] | Out-Null\n"
      "$xml = New-Object Windows.Data.Xml.Dom.XmlDocument\n"
      "$xml.LoadXml('<toast><visual><binding template=\"ToastGeneric\"><text>It&#x27;s &lt;on&gt; 🚀</text>"
      "<text>Спред &amp; риск</text></binding></visual></toast>')\n"
      "$toast = New-Object Windows.UI.Notifications.ToastNotification $xml\n"
      "$toast.Tag = '" + toast_tag(event) + "'\n"
      "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('Quorvantis').Show($toast)";
  EXPECT_EQ(script, expected);
  // An apostrophe that reaches the literal is doubled.
  EXPECT_NE(powershell_script("<a b='c'/>", "t").find("LoadXml('<a b=''c''/>')"), std::string::npos);

  const std::string encoded = encode_command(script);
  auto raw = base64_decode(encoded);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->substr(0, 2), std::string("[\0", 2));  // little-endian code units
  EXPECT_EQ(from_utf16le(*raw), script);                  // the rocket travels as a surrogate pair
  EXPECT_EQ(powershell_arguments(encoded),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-EncodedCommand",
                                      encoded}));
}

Environment fake_env(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Registration, ShortcutAndDesktopEntryPlaces) {
  EXPECT_EQ(shortcut_path(fake_env({{"APPDATA", "R"}})),
            std::filesystem::path("R") / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Quorvantis" /
                "Quorvantis.lnk");
  EXPECT_EQ(desktop_entry_paths(fake_env({{"HOME", "/h"}})),
            (std::vector<std::filesystem::path>{"/h/.local/share/applications/quorvantis.desktop",
                                                "/usr/local/share/applications/quorvantis.desktop",
                                                "/usr/share/applications/quorvantis.desktop"}));
  EXPECT_EQ(desktop_entry_paths(fake_env({{"HOME", "/h"}, {"XDG_DATA_HOME", "/x"}, {"XDG_DATA_DIRS", "/a::/b"}})),
            (std::vector<std::filesystem::path>{"/x/applications/quorvantis.desktop",
                                                "/a/applications/quorvantis.desktop",
                                                "/b/applications/quorvantis.desktop"}));
#ifndef _WIN32
  qv::test::TempDir dir;
  auto env = fake_env({{"XDG_DATA_HOME", dir.path().string()}, {"XDG_DATA_DIRS", (dir / "none").string()}});
  EXPECT_FALSE(notifications_registered(env));
  std::filesystem::create_directories(dir / "applications");
  {
    std::FILE* f = std::fopen((dir / "applications" / "quorvantis.desktop").c_str(), "w");
    std::fputs("[Desktop Entry]\nType=Application\nName=Quorvantis\n", f);
    std::fclose(f);
  }
  EXPECT_TRUE(notifications_registered(env));
#endif
}

Json event(std::int64_t id) {
  return Json{{"id", id}, {"time", 1000 + id}, {"kind", "opportunity"}, {"title", "E" + std::to_string(id)},
              {"text", ""}, {"route", "r" + std::to_string(id)}};
}

// Newest first, as the desk snapshot lists them.
Json listing(std::int64_t newest, std::int64_t count) {
  Json list = Json::array();
  for (std::int64_t id = newest; id > newest - count && id > 0; --id) list.push_back(event(id));
  return list;
}

TEST(Poll, ThreeNewestPerCycleOldestFirstAndNothingTwice) {
  // Cycle 0 is the start (2 events present), then: five new, none new, one new
  // with a notifier failure on the event before it, then stop.
  std::vector<Json> cycles = {listing(2, 2), listing(7, 7), listing(7, 7), listing(9, 9), listing(9, 9)};
  std::size_t cycle = 0;
  Event stop;
  std::vector<std::int64_t> shown;
  auto events = [&]() -> Json {
    Json list = cycles.at(std::min(cycle, cycles.size() - 1));
    if (++cycle >= cycles.size()) stop.set();
    return list;
  };
  auto notifier = [&](const Json& e) {
    std::int64_t id = e["id"].get<std::int64_t>();
    shown.push_back(id);
    if (id == 8) throw std::runtime_error("launch refused");
    return true;
  };
  poll(events, notifier, stop, std::chrono::milliseconds(1));
  EXPECT_EQ(shown, (std::vector<std::int64_t>{5, 6, 7, 8, 9}));
}

TEST(Poll, FailingListsAreSkippedAndStopEndsAtOnce) {
  Event stop;
  int calls = 0;
  std::vector<std::int64_t> shown;
  auto events = [&]() -> Json {
    ++calls;
    if (calls == 1) throw std::runtime_error("desk busy");  // at start: every later event is new
    if (calls == 2) return Json("not a list");
    if (calls == 3) throw std::runtime_error("desk busy");
    stop.set();
    return listing(2, 2);
  };
  poll(events, [&](const Json& e) { return shown.push_back(e["id"].get<std::int64_t>()), true; }, stop,
       std::chrono::milliseconds(1));
  EXPECT_EQ(shown, (std::vector<std::int64_t>{1, 2}));

  Event stopped;
  stopped.set();
  auto started = std::chrono::steady_clock::now();
  poll([] { return Json::array(); }, [](const Json&) { return true; }, stopped);  // the real 2-second interval
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(Poll, ReadsTheDesksEventsNewestFirst) {
  qv::test::TempDir dir;
  app::Runtime runtime(dir.path(), true, 0, "linux", false);
  EXPECT_EQ(desk_events(*runtime.app), Json::array());
  for (int i = 1; i <= 5; ++i)
    runtime.app->desk->event(desk::DeskEvent{0, 0, "opportunity", "E" + std::to_string(i), "", std::nullopt});
  const Json events = desk_events(*runtime.app);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0]["title"], "E5");
  EXPECT_GT(events[0]["id"].get<std::int64_t>(), events[4]["id"].get<std::int64_t>());
  EXPECT_TRUE(events[0]["route"].is_null());
}

}  // namespace
}  // namespace qv::shells
