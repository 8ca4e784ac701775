#pragma once
// The C++ side of the mobile bridge (the shell's side is quorvantis_mobile.h).
#include "app/runtime.hpp"

namespace qv::app {

// The bridge's runtime, null before start_mobile and after close_mobile. For
// tests that need to reach the services behind the bridge.
Runtime* mobile_runtime();

}  // namespace qv::app
