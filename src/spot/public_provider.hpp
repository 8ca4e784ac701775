#pragma once
// The scanner's view of a venue's PublicSpot adapter, and the translation of its
// text records into the decimal records pricing works on.
#include <memory>

#include "core/clock.hpp"
#include "net/http_get.hpp"
#include "spot/scanner.hpp"
#include "venues/public_spot.hpp"

namespace qv::spot {

Quote from_quote(const venues::Quote& quote);
TickerBatch from_batch(const venues::TickerBatch& batch);
Book from_record(const venues::BookRecord& record);

class PublicSpotProvider : public SpotProvider {
 public:
  explicit PublicSpotProvider(std::shared_ptr<venues::PublicSpot> adapter) : adapter_(std::move(adapter)) {}
  void instruments() override { adapter_->instruments(); }
  TickerBatch tickers() override { return from_batch(adapter_->tickers()); }
  Book book(const std::string& symbol) override { return from_record(adapter_->book(symbol)); }
  std::shared_ptr<const venues::CoinNetworks> coins() override { return adapter_->coins(); }
  venues::PublicSpot& adapter() { return *adapter_; }

 private:
  std::shared_ptr<venues::PublicSpot> adapter_;
};

// One PublicSpot adapter per venue key, in registry order.
Providers public_providers(net::HttpGetter& http, Clock& clock = system_clock());

}  // namespace qv::spot
