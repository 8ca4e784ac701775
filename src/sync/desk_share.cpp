#include "sync/desk_share.hpp"

#include "core/errors.hpp"
#include "desk/desk.hpp"

namespace qv::sync {

namespace {

std::string route_id(const Json& body) {
  const auto it = body.find("id");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Json DeskShare::shared_snapshot() {
  Json snap = desk_.snapshot(true);
  snap["positions"] = Json::array();
  return snap;
}

Json DeskShare::act(const std::string& action, const Json& body) {
  if (action == "detail") {
    Json detail = desk_.detail(route_id(body));
    detail["review"] = nullptr;
    return detail;
  }
  if (action == "config") {
    desk_.configure(body);
  } else if (action == "scan") {
    desk_.scan();
  } else if (action == "start") {
    desk_.start();
  } else if (action == "stop") {
    desk_.set_enabled(false);
  } else if (action == "watch") {
    desk_.watch(route_id(body));
  } else if (action == "unwatch") {
    desk_.stop_live();
  } else if (action == "universe") {
    desk_.universe();
  } else {
    throw UserError("Неизвестное действие.");
  }
  return shared_snapshot();
}

}  // namespace qv::sync
