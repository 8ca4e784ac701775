#pragma once
// Start-up failures as the user reads them: a plain Russian reason first (the
// disk is full, another process holds the database, the folder is read-only),
// then the system's own detail for whoever diagnoses it.
#include <exception>
#include <string>

namespace qv::app {

// "Не удалось запустить терминал: " followed by the reason and the detail. A
// UserError already speaks to the user and is passed on as it is.
std::string startup_failure_text(const std::exception& error);

}  // namespace qv::app
