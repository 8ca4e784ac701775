#pragma once
// The venues pointed at the venue simulator for as long as this lives: its
// authority trusted through SSL_CERT_FILE, its addresses in HALVORY_VENUE_HOSTS
// and installed as the host overrides. On destruction the overrides are
// cleared and both variables unset, so the next test meets the real hosts.
// Declare it right after the simulator it names, before anything that reaches
// for a venue. Only for test binaries that link the simulator and the venues.
#include <cstdlib>

#include "venue-sim/sim.hpp"
#include "venues/registry.hpp"

namespace qv::test {

class SimHosts {
 public:
  explicit SimHosts(const sim::Simulator& simulator) {
    ::setenv("SSL_CERT_FILE", simulator.certificate().c_str(), 1);
    ::setenv("HALVORY_VENUE_HOSTS", simulator.hosts_line().c_str(), 1);
    venues::load_host_overrides();
  }
  ~SimHosts() {
    venues::set_host_overrides({});
    ::unsetenv("HALVORY_VENUE_HOSTS");
    ::unsetenv("SSL_CERT_FILE");
  }
  SimHosts(const SimHosts&) = delete;
  SimHosts& operator=(const SimHosts&) = delete;
};

}  // namespace qv::test
