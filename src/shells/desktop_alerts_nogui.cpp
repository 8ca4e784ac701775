// Built without the notification library: no notification is ever shown.
#include "shells/desktop_alerts.hpp"

namespace qv::shells {

bool notify(const Json& event) {
  (void)event;
  return false;
}

}  // namespace qv::shells
