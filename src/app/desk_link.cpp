#include "app/desk_link.hpp"

#include "core/errors.hpp"
#include "sync/sync.hpp"

namespace qv::app {

bool SyncLink::linked() { return sync_.linked(); }

bool SyncLink::has_peer() { return sync_.peer().has_value(); }

Json SharedDesk::shared_snapshot() {
  Json snapshot = desk_.snapshot(true);
  snapshot.erase("positions");  // the journal stays on its own installation
  return snapshot;
}

Json SharedDesk::act(const std::string& action, const Json& body) {
  auto id = [&] {
    auto it = body.find("id");
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (action == "config") desk_.configure(body);
  else if (action == "scan") desk_.scan();
  else if (action == "start") desk_.start();
  else if (action == "stop") desk_.stop();
  else if (action == "universe") desk_.universe();
  else if (action == "unwatch") desk_.stop_live();
  else if (action == "detail") {
    Json detail = desk_.detail(id());
    detail["review"] = nullptr;  // reviews are the client's own
    return detail;
  } else {
    throw UserError("Неизвестное действие.");
  }
  return shared_snapshot();
}

}  // namespace qv::app
