#include "futures/live_seeds.hpp"

#include "core/errors.hpp"
#include "spot/public_provider.hpp"
#include "venues/registry.hpp"

namespace qv::futures {

Json AdapterSeeds::seed(const std::string& leg, const std::string& symbol) {
  const std::string venue(venues::leg_venue(leg));
  if (leg.ends_with(":spot")) {
    const auto it = spot_.find(venue);
    if (it == spot_.end() || !it->second) throw UserError("Нет спотового адаптера площадки " + venue + ".");
    // The public adapter's record carries the venue's own identifier.
    if (auto* adapter = dynamic_cast<spot::PublicSpotProvider*>(it->second.get())) {
      return adapter->adapter().book(symbol).to_json();
    }
    const spot::Book book = it->second->book(symbol);
    return Json{{"exchange", venue},
                {"symbol", book.symbol},
                {"base", book.base},
                {"native", book.symbol},
                {"qty_step", book.qty_step.str()},
                {"min_qty", book.min_qty.str()},
                {"min_notional", book.min_notional.str()},
                {"max_qty", spot::decimal_json(book.max_qty)},
                {"max_notional", spot::decimal_json(book.max_notional)}};
  }
  const auto it = perpetual_.find(venue);
  if (it == perpetual_.end() || !it->second) throw UserError("Нет фьючерсного адаптера площадки " + venue + ".");
  auto* known = dynamic_cast<Perpetual*>(it->second.get());
  if (!known || !known->spec(symbol)) it->second->fetch(symbol);
  return it->second->book(symbol).to_json();
}

}  // namespace qv::futures
