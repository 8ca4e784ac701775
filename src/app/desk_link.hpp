#pragma once
// The two seams between the desk and the sync layer, which do not know each
// other: the desk asks whether this installation is linked to a LAN host, and
// the LAN host shares the local desk with its client.
#include "core/json.hpp"
#include "desk/desk.hpp"
#include "sync/lan_server.hpp"

namespace qv {
class Sync;
}

namespace qv::app {

// The LAN link as the desk sees it.
class SyncLink : public desk::HostLink {
 public:
  explicit SyncLink(Sync& sync) : sync_(sync) {}
  bool linked() override;
  bool has_peer() override;

 private:
  Sync& sync_;
};

// The local desk as a LAN host shares it.
class SharedDesk : public sync::HostDesk {
 public:
  explicit SharedDesk(desk::Desk& desk) : desk_(desk) {}
  Json shared_snapshot() override;
  Json act(const std::string& action, const Json& body) override;

 private:
  desk::Desk& desk_;
};

}  // namespace qv::app
