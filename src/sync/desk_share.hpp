#pragma once
// The host's desk as the LAN protocol shares it: the desk's own view without
// the journal, and the desk actions a linked client may run here.
#include "sync/lan_server.hpp"

namespace qv::desk {
class Desk;
}

namespace qv::sync {

class DeskShare : public HostDesk {
 public:
  explicit DeskShare(desk::Desk& desk) : desk_(desk) {}

  // The desk snapshot with local_only set and `positions` emptied: the host's
  // journal never leaves the host.
  Json shared_snapshot() override;
  // config, scan, start, stop, watch, unwatch, universe: the shared snapshot
  // after the action; detail: the route detail with `review` null.
  Json act(const std::string& action, const Json& body) override;

 private:
  desk::Desk& desk_;
};

}  // namespace qv::sync
