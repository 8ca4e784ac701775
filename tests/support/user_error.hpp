#pragma once
// The Russian message of the UserError a call throws, or "" when it throws
// none; any other exception passes through and fails the test.
#include <functional>
#include <string>

#include "core/errors.hpp"

namespace qv::test {

inline std::string user_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

}  // namespace qv::test
