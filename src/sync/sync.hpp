#pragma once
// Sync: the one door to the spot scanner for the rest of the system. While the
// installation is not linked to a host it serves every spot request from the
// local scanner; the LAN link and hosting extend this class.
#include <mutex>
#include <string>

#include "core/json.hpp"
#include "desk/desk.hpp"
#include "spot/scanner.hpp"

namespace qv {

class Sync : public desk::HostLink {
 public:
  explicit Sync(spot::SpotScanner& local) : local_(local) {}

  // The desk, once the application has built it (the LAN host serves it).
  void set_desk(desk::Desk* desk);
  // A LAN client of a host (the host's desk then does the desk's work).
  bool has_peer() override;

  // The spot state: the local scanner's snapshot while not linked.
  Json snapshot();
  // config, start, stop, scan, verify or probe; answers with snapshot().
  Json action(const std::string& name, const Json& data);
  // The observation history as CSV bytes.
  std::string export_csv();

  bool linked() override;
  spot::SpotScanner& local() { return local_; }

 private:
  spot::SpotScanner& local_;
  std::recursive_mutex lock_;  // guards the link fields
  desk::Desk* desk_ = nullptr;  // guarded by lock_
};

}  // namespace qv
