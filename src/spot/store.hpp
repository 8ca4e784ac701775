#pragma once
// The scanner's SQLite file: a new connection for every operation, waiting up
// to five seconds for a busy database, closed at once afterwards.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::spot {

class SpotStore {
 public:
  explicit SpotStore(std::filesystem::path path) : path_(std::move(path)) {}

  // Creates the parent folders and both tables when absent.
  void create() const;
  std::optional<std::string> load_config() const;
  void save_config(const std::string& payload) const;
  std::int64_t count_observations() const;
  // All rows in one transaction: either every row is stored or none.
  void insert_observations(std::int64_t time, const std::vector<std::string>& payloads) const;
  // Rows ordered by id, handed over one at a time.
  void each_observation(const std::function<void(std::int64_t time, const std::string& payload)>& visit) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::spot
