#pragma once
// An open journal position to store in tests: 0.01 BTC bought on Bybit spot at
// 65000 and sold on OKX spot at 65100, without entry fees or a note.
#include <cstdint>
#include <string>

#include "core/decimal.hpp"
#include "desk/records.hpp"

namespace qv::test {

inline desk::Position spot_position(const std::string& id, std::int64_t opened) {
  desk::Position p;
  p.id = id;
  p.route = "spot:BTCUSDT:bybit:spot:okx:spot";
  p.symbol = "BTCUSDT";
  p.buy = "bybit:spot";
  p.sell = "okx:spot";
  p.qty = Decimal("0.01");
  p.buy_entry = Decimal("65000");
  p.sell_entry = Decimal("65100");
  p.entry_fees = Decimal("0");
  p.opened = opened;
  return p;
}

}  // namespace qv::test
