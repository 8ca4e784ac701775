// Notifications through the freedesktop notification service. One notification
// object per tag, so a later event of the same route (or the next route-less
// one) replaces the earlier notification instead of stacking up.
#include <libnotify/notify.h>

#include <map>
#include <mutex>

#include "shells/desktop_alerts.hpp"

namespace qv::shells {

namespace {

std::mutex shown_lock;
std::map<std::string, NotifyNotification*> shown;  // tag -> its notification, for the process's life

}  // namespace

bool notify(const Json& event) {
  if (!notifications_registered(process_environment())) return false;
  // The summary is plain text; the body may carry markup, hence its escaping.
  std::string summary = first_chars(text_form(event.value("title", Json(""))), TITLE_CHARS);
  std::string body = escape_markup(first_chars(text_form(event.value("text", Json(""))), BODY_CHARS));
  std::string tag = toast_tag(event);

  std::lock_guard<std::mutex> guard(shown_lock);
  if (!notify_is_initted() && !notify_init(APP_ID)) return false;
  NotifyNotification*& notification = shown[tag];
  if (notification == nullptr) {
    notification = notify_notification_new(summary.c_str(), body.c_str(), nullptr);
    notify_notification_set_app_name(notification, APP_ID);
    notify_notification_set_hint_string(notification, "desktop-entry", "quorvantis");
  } else {
    notify_notification_update(notification, summary.c_str(), body.c_str(), nullptr);
  }
  GError* error = nullptr;
  bool ok = notify_notification_show(notification, &error);
  if (error != nullptr) g_error_free(error);
  return ok;
}

}  // namespace qv::shells
