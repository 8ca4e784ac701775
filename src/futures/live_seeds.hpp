#pragma once
// The REST seeds of the live two-leg books: a spot leg's book from the spot
// scanner's adapter of its venue, a perpetual leg's from the venue's futures
// adapter (its contract specification fetched first when not yet known).
#include <string>

#include "core/json.hpp"
#include "futures/scanner.hpp"
#include "spot/live_books.hpp"
#include "spot/scanner.hpp"

namespace qv::futures {

class AdapterSeeds : public spot::SeedSource {
 public:
  // The adapters are shared with their owners and carry their own locks.
  AdapterSeeds(spot::Providers spot, Providers perpetual) : spot_(std::move(spot)), perpetual_(std::move(perpetual)) {}

  // Throws UserError for a venue without an adapter, and whatever the adapter throws.
  Json seed(const std::string& leg, const std::string& symbol) override;

 private:
  spot::Providers spot_;
  Providers perpetual_;
};

}  // namespace qv::futures
