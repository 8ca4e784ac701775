// The Linux notification path against a stand-in notification service on a
// private session bus: what arrives, and that one tag replaces its earlier
// notification.
#ifdef QV_HAVE_GTK
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "shells/desktop_alerts.hpp"
#include "support/testsupport.hpp"

extern char** environ;

namespace qv::shells {
namespace {

struct Received {
  std::string app;
  std::uint32_t replaces = 0;
  std::string summary;
  std::string body;
  std::uint32_t id = 0;
};

constexpr const char* SERVICE_XML =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// A dbus-daemon of its own plus a thread owning org.freedesktop.Notifications on it.
class FakeNotificationService {
 public:
  bool start() {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    std::string program = "dbus-daemon";
    char a0[] = "dbus-daemon", a1[] = "--session", a2[] = "--nofork", a3[] = "--print-address=3";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    int rc = posix_spawnp(&daemon_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      daemon_ = -1;
      return false;
    }
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
      char c;
      if (::read(out[0], &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    ::close(out[0]);
    if (line.empty()) return false;
    address_ = line;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    thread_ = std::thread([this] { serve(); });
    std::unique_lock<std::mutex> lock(mutex_);
    return ready_.wait_for(lock, std::chrono::seconds(10), [this] { return state_ != 0; }) && state_ == 1;
  }

  ~FakeNotificationService() {
    if (context_ != nullptr)
      g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
    if (thread_.joinable()) thread_.join();
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (context_ != nullptr) g_main_context_unref(context_);
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }

  std::vector<Received> received() {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
  }

 private:
  void serve() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* info = bus != nullptr ? g_dbus_node_info_new_for_xml(SERVICE_XML, &error) : nullptr;
    static const GDBusInterfaceVTable vtable = {&FakeNotificationService::call, nullptr, nullptr, {}};
    bool ok = info != nullptr &&
              g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                                this, nullptr, &error) != 0;
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, &error);
      ok = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
    }
    if (error != nullptr) g_error_free(error);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      state_ = ok ? 1 : 2;
    }
    ready_.notify_all();
    if (ok) g_main_loop_run(loop_);
    if (info != nullptr) g_dbus_node_info_unref(info);
    if (bus != nullptr) g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationService*>(data);
    std::string name = method;
    if (name == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      GVariantIter* actions = nullptr;
      GVariantIter* hints = nullptr;
      gint32 timeout = 0;
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      Received r{app, replaces, summary, body, 0};
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      {
        std::lock_guard<std::mutex> guard(self->mutex_);
        r.id = replaces != 0 ? replaces : ++self->next_id_;
        self->received_.push_back(r);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", r.id));
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "qv", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  pid_t daemon_ = -1;
  std::string address_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  int state_ = 0;  // 1 serving, 2 failed
  std::uint32_t next_id_ = 0;
  std::vector<Received> received_;
};

TEST(LinuxNotifications, NeedTheDesktopEntryAndReplaceByTag) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "GLib's own locking is not instrumented, so every D-Bus exchange reads as a race";
#endif
  FakeNotificationService service;
  if (!service.start()) GTEST_SKIP() << "no dbus-daemon for a private session bus";
  qv::test::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);

  const std::string route = "spot:BTCUSDT:bybit:spot:okx:spot";
  std::string title = "It's <BTC> & co ";
  while (title.size() < 200) title += "x";
  const Json first{{"id", 1}, {"title", title}, {"text", "Спред 'a' & <b>"}, {"route", route}};
  EXPECT_FALSE(notify(first));  // no desktop entry: nothing is sent
  EXPECT_TRUE(service.received().empty());

  std::filesystem::create_directories(dir / "applications");
  std::ofstream(dir / "applications" / "quorvantis.desktop") << "[Desktop Entry]\nType=Application\nName=Quorvantis\n";
  ASSERT_TRUE(notify(first));
  ASSERT_TRUE(notify(Json{{"id", 2}, {"title", "Снова"}, {"text", ""}, {"route", route}}));
  ASSERT_TRUE(notify(Json{{"id", 3}, {"title", "Другой"}, {"text", ""}, {"route", "spot:ETHUSDT:bybit:spot:okx:spot"}}));
  ASSERT_TRUE(notify(Json{{"id", 4}, {"title", "Связь потеряна"}, {"text", "bybit"}, {"route", nullptr}}));
  ASSERT_TRUE(notify(Json{{"id", 5}, {"title", "Связь восстановлена"}, {"text", "bybit"}, {"route", nullptr}}));

  auto got = service.received();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].app, "Quorvantis");
  EXPECT_EQ(got[0].summary, title.substr(0, 160));  // plain text: cut, not escaped
  EXPECT_EQ(got[0].body, "Спред &#x27;a&#x27; &amp; &lt;b&gt;");  // markup: escaped
  EXPECT_EQ(got[0].replaces, 0u);
  EXPECT_EQ(got[1].replaces, got[0].id);  // same route
  EXPECT_EQ(got[1].summary, "Снова");
  EXPECT_EQ(got[2].replaces, 0u);  // another route
  EXPECT_EQ(got[3].replaces, 0u);
  EXPECT_EQ(got[4].replaces, got[3].id);  // route-less events share one tag
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DATA_DIRS");
}

}  // namespace
}  // namespace qv::shells
#endif
