#include "sync/sync.hpp"

#include "core/errors.hpp"

namespace qv {

namespace {

// A text field of the request, or "" when it is absent or not a text (the
// scanner then refuses it with its own message).
std::string text_field(const Json& data, const char* key) {
  if (!data.is_object()) return "";
  const auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void Sync::set_desk(desk::Desk* desk) {
  std::lock_guard guard(lock_);
  desk_ = desk;
}

bool Sync::has_peer() {
  std::lock_guard guard(lock_);
  return false;
}

bool Sync::linked() {
  std::lock_guard guard(lock_);
  return false;
}

Json Sync::snapshot() { return local_.snapshot(); }

Json Sync::action(const std::string& name, const Json& data) {
  if (name == "config") {
    local_.configure(data);
  } else if (name == "start") {
    local_.set_enabled(true);
  } else if (name == "stop") {
    local_.set_enabled(false);
  } else if (name == "scan") {
    local_.run();
  } else if (name == "verify") {
    local_.verify(text_field(data, "id"));
  } else if (name == "probe") {
    local_.probe(text_field(data, "exchange"));
  } else {
    throw UserError("Неизвестное действие.");
  }
  return snapshot();
}

std::string Sync::export_csv() { return local_.export_csv(); }

}  // namespace qv
