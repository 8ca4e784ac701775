#pragma once
// The failure kinds the API frame maps to statuses: UserError carries a Russian
// message for the user (400), ParameterError a missing or mistyped field (400 with
// the generic text); everything else, the decimal ArithmeticError included, is 500.
#include <stdexcept>
#include <string>

namespace qv {

struct UserError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ParameterError : std::runtime_error {
  using std::runtime_error::runtime_error;
  ParameterError() : std::runtime_error("Некорректные параметры запроса.") {}
};

// A database or file could not be read or written (full disk, read-only
// folder, a lock held elsewhere): reported as a storage problem, never as a
// network one.
struct StorageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Invalid operation, division by zero or overflow in the decimal context.
struct ArithmeticError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace qv
