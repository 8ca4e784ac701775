#include "venues/registry.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "venues/module.hpp"
#include "venues/streams.hpp"
#include "venues/tests/fakes.hpp"

namespace qv::venues {
namespace {

TEST(Registry, OrderNamesAndPublicView) {
  EXPECT_EQ(EXCHANGES.front(), "bybit");
  EXPECT_EQ(EXCHANGES.back(), "bingx");
  for (std::size_t i = 0; i < VENUES.size(); ++i) {
    EXPECT_EQ(VENUES[i].key, EXCHANGES[i]);
    EXPECT_TRUE(VENUES[i].host.starts_with("https://"));
    EXPECT_FALSE(VENUES[i].host.ends_with("/"));
  }
  EXPECT_EQ(NAMES.at("kucoin"), "KuCoin");
  const Json pub = public_venues();
  ASSERT_EQ(pub.size(), 9u);
  std::size_t i = 0;
  for (const auto& [key, value] : pub.items()) {
    EXPECT_EQ(key, EXCHANGES[i++]);
    EXPECT_FALSE(value.contains("host"));
    EXPECT_EQ(value.size(), 3u);
  }
  EXPECT_EQ(pub["okx"]["futures"], true);
  EXPECT_EQ(pub["mexc"]["futures"], false);
}

// Each key leads to the module of that venue; the lists derived from the table.
TEST(Registry, ModulesAndDerivedLists) {
  for (const Venue& v : VENUES) {
    EXPECT_EQ(venue_module(v.key).key, v.key);
    EXPECT_EQ(venue_module(v.key).perpetual != nullptr, v.futures()) << v.key;
    // Streams: the perpetual venues only, each with its own dialect.
    EXPECT_EQ(venue_module(v.key).stream != nullptr, v.futures()) << v.key;
    if (const StreamDialect* d = venue_module(v.key).stream) {
      EXPECT_EQ(d->venue, v.key);
    }
  }
  EXPECT_EQ(venue_module("bingx").pacing.count(), 1050);
  EXPECT_EQ(venue_module("okx").pacing.count(), 60);
  EXPECT_EQ(test::user_error([] { venue_module("ftx"); }), "Неизвестная биржа.");
  EXPECT_EQ(std::vector<std::string_view>(ORIGINAL.begin(), ORIGINAL.end()),
            (std::vector<std::string_view>{"bybit", "okx", "mexc"}));
  EXPECT_EQ(std::vector<std::string_view>(PERPETUAL_VENUES.begin(), PERPETUAL_VENUES.end()),
            (std::vector<std::string_view>{"bybit", "binance", "okx"}));
  EXPECT_EQ(LEG_LABEL_PATTERN, "(bybit|okx|mexc|binance|kucoin|bitget|gate|kraken|bingx)(:spot)?");
}

TEST(Registry, LegLabels) {
  for (const char* ok : {"okx", "okx:spot", "bingx:spot", "binance"}) EXPECT_TRUE(valid_leg_label(ok)) << ok;
  for (const char* bad : {"OKX", "okx:perp", "okx:spot:spot", "", ":spot", "okx:", "okxx"}) {
    EXPECT_FALSE(valid_leg_label(bad)) << bad;
  }
  EXPECT_EQ(leg_venue("bybit:spot"), "bybit");
}

TEST(Registry, HostOverrides) {
  const auto parsed = parse_host_overrides(
      R"({"okx": "https://127.0.0.1:8443/okx", "binance-futures": "http://127.0.0.1:9000", "mexc": "https://[::1]:1"})");
  EXPECT_EQ(parsed.at("okx"), "https://127.0.0.1:8443/okx");
  for (const char* bad : {R"({"ftx": "https://a.b"})", R"({"okx": "ftp://a.b"})", R"({"okx": "https://a.b/"})",
                          R"({"okx": 5})", R"(["okx"])", "not json", R"({"okx": "https://a.b?x=1"})",
                          R"({"okx": "https://"})", R"({"okx": "https://a.b:99999"})"}) {
    EXPECT_THROW(parse_host_overrides(bad), UserError) << bad;
  }
  set_host_overrides(parsed);
  EXPECT_EQ(host("okx"), "https://127.0.0.1:8443/okx");
  EXPECT_EQ(host("bybit"), "https://api.bybit.com");
  EXPECT_EQ(endpoint("binance-futures"), "http://127.0.0.1:9000");
  set_host_overrides({});
  EXPECT_EQ(host("okx"), "https://www.okx.com");
  try {
    parse_host_overrides(R"({"ftx": "https://a.b"})");
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("неизвестный ключ «ftx»"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::venues
