#pragma once
// Sync: the one door to the spot scanner for the rest of the system. While the
// installation is not linked to a host it serves every spot request from the
// local scanner; the LAN link and hosting extend this class.
#include <mutex>
#include <string>

#include "core/json.hpp"
#include "spot/scanner.hpp"

namespace qv {

class Sync {
 public:
  explicit Sync(spot::SpotScanner& local) : local_(local) {}

  // The spot state: the local scanner's snapshot while not linked.
  Json snapshot();
  // config, start, stop, scan, verify or probe; answers with snapshot().
  Json action(const std::string& name, const Json& data);
  // The observation history as CSV bytes.
  std::string export_csv();

  bool linked();
  spot::SpotScanner& local() { return local_; }

 private:
  spot::SpotScanner& local_;
  std::recursive_mutex lock_;  // guards the link fields
};

}  // namespace qv
