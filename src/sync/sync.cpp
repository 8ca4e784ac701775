#include "sync/sync.hpp"

#include <stdexcept>

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "spot/scanner.hpp"
#include "sync/desk_share.hpp"

namespace qv {

namespace {

// A text field of the request, or "" when it is absent or not a text (the
// scanner then refuses it with its own message).
std::string text_field(const Json& data, const char* key) {
  if (!data.is_object()) return "";
  const auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A JSON integer (not a boolean, not a text, not a fraction) from 1024 to 65535.
bool valid_port(const Json& port) {
  if (port.is_number_unsigned()) return port.get<std::uint64_t>() >= 1024 && port.get<std::uint64_t>() <= 65535;
  if (port.is_number_integer()) return port.get<std::int64_t>() >= 1024 && port.get<std::int64_t>() <= 65535;
  return false;
}

bool is_spot_action(const std::string& name) {
  return name == "config" || name == "start" || name == "stop" || name == "scan" || name == "verify" ||
         name == "probe";
}

Json optional_ms(const std::optional<std::int64_t>& ms) { return ms ? Json(*ms) : Json(); }

}  // namespace

Sync::Sync(spot::SpotScanner& local, Clock& clock) : local_(local), clock_(clock), client_(clock) {}

Sync::~Sync() { close(); }

void Sync::set_desk(desk::Desk* desk) {
  auto share = desk != nullptr ? std::make_unique<sync::DeskShare>(*desk) : nullptr;
  attach_desk(share.get());
  std::lock_guard guard(lock_);
  share_ = std::move(share);
}

void Sync::attach_desk(sync::HostDesk* desk) {
  unhost();  // a running host serves the desk it was given
  std::lock_guard guard(lock_);
  desk_ = desk;
}

// ---- host side -------------------------------------------------------------------

Json Sync::host(const Json& address_value, const Json& port_value) {
  const std::string address = sync::lan_address(address_value);
  if (!valid_port(port_value)) throw UserError(std::string(MSG_SYNC_PORT));
  const auto port = static_cast<unsigned short>(port_value.get<std::int64_t>());
  unhost();
  {
    std::lock_guard guard(lock_);
    if (peer_) throw UserError(std::string(MSG_SYNC_LINKED));
    if (server_) throw UserError(std::string(MSG_SYNC_BIND));  // another host() won the race
    std::string code = random_hex(16);
    std::unique_ptr<sync::LanServer> server;
    try {
      server = std::make_unique<sync::LanServer>(address, port, code, local_, desk_, clock_);
    } catch (const std::exception&) {
      throw UserError(std::string(MSG_SYNC_BIND));
    }
    sync::LanServer* running = server.get();
    server_thread_ = std::thread([running] { running->serve_forever(); });
    server_ = std::move(server);
    key_ = std::move(code);
  }
  return status();
}

void Sync::unhost() {
  std::unique_ptr<sync::LanServer> server;
  std::thread thread;
  {
    std::lock_guard guard(lock_);
    server = std::move(server_);
    thread = std::move(server_thread_);
    server_.reset();
    key_.clear();
  }
  if (server) server->stop();  // outside the lock: waits for running handlers
  if (thread.joinable()) thread.join();
}

// ---- client side -------------------------------------------------------------------

Json Sync::connect(const Json& address_value, const Json& port_value, const Json& code_value) {
  const std::string address = sync::lan_address(address_value);
  if (!valid_port(port_value) || !code_value.is_string()) throw UserError(std::string(MSG_SYNC_CONNECT_PARAMS));
  std::string code;
  for (char c : code_value.get_ref<const std::string&>()) {
    if (c == '-' || c == ' ') continue;
    code.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (!sync::is_lower_hex(code, 32)) throw UserError(std::string(MSG_SYNC_CODE));
  sync::Peer candidate{address, static_cast<unsigned short>(port_value.get<std::int64_t>()), code};

  Json state;
  {
    std::lock_guard serial(remote_lock_);
    state = client_.request(candidate, "/sync/state").json;
  }
  const auto protocol = state.is_object() ? state.find("protocol") : state.end();
  if (!state.is_object() || protocol == state.end() || !protocol->is_number_integer() ||
      protocol->get<std::int64_t>() != sync::PROTOCOL) {
    throw UserError(std::string(sync::MSG_UPDATE));
  }
  unhost();
  local_.set_enabled(false);
  {
    std::lock_guard guard(lock_);
    ++generation_;
    peer_ = std::move(candidate);
    cache_ = std::move(state);
    last_ok_ = clock_.wall_ms();
    error_.clear();
    desk_cache_.reset();
  }
  return status();
}

Json Sync::disconnect() {
  {
    std::lock_guard guard(lock_);
    ++generation_;
    peer_.reset();
    cache_.reset();
    last_ok_.reset();
    desk_cache_.reset();
    error_.clear();
  }
  return status();
}

sync::Answer Sync::remote(const std::string& path, const std::optional<Json>& data) {
  std::lock_guard serial(remote_lock_);
  sync::Peer target;
  std::uint64_t seen = 0;
  {
    std::lock_guard guard(lock_);
    if (!peer_) throw UserError(std::string(MSG_SYNC_UNLINKED));
    target = *peer_;
    seen = generation_;
  }
  sync::Answer answer;
  try {
    answer = client_.request(target, path, data);
  } catch (const UserError& e) {
    std::lock_guard guard(lock_);
    if (generation_ == seen) error_ = e.what();
    throw;
  }
  std::lock_guard guard(lock_);
  if (generation_ != seen) throw UserError(std::string(MSG_SYNC_CHANGED));
  last_ok_ = clock_.wall_ms();
  error_.clear();
  if (path.starts_with("/sync/desk")) {
    if (answer.json.is_object() && answer.json.contains("rows")) desk_cache_ = answer.json;
  } else if (!answer.csv) {
    cache_ = answer.json;
  }
  return answer;
}

// ---- the spot door -------------------------------------------------------------------

Json Sync::snapshot() {
  std::unique_lock guard(lock_);
  if (!peer_) {
    guard.unlock();
    return local_.snapshot();
  }
  Json state = cache_ && cache_->is_object() ? *cache_ : Json::object();
  const bool off = offline_locked(clock_.wall_ms());
  state["sync"] = Json{{"peer", peer_->address}, {"last_ok", optional_ms(last_ok_)}, {"error", error_}, {"offline", off}};
  if (off) {
    auto rows = state.find("rows");
    if (rows != state.end() && rows->is_array()) {
      for (Json& row : *rows) {
        if (!row.is_object()) continue;
        row["stale"] = true;
        row["depth_stale"] = true;
      }
    }
  }
  return state;
}

Json Sync::action(const std::string& name, const Json& data) {
  if (!is_spot_action(name)) throw UserError(std::string(MSG_SYNC_UNKNOWN_ACTION));
  if (linked()) return remote("/sync/" + name, data).json;
  if (name == "config") {
    local_.configure(data);
  } else if (name == "start") {
    local_.set_enabled(true);
  } else if (name == "stop") {
    local_.set_enabled(false);
  } else if (name == "scan") {
    local_.run();
  } else if (name == "verify") {
    local_.verify(text_field(data, "id"));
  } else {
    local_.probe(text_field(data, "exchange"));
  }
  return snapshot();
}

std::string Sync::export_csv() {
  if (linked()) return remote("/sync/history.csv").bytes;
  return local_.export_csv();
}

// ---- state -------------------------------------------------------------------------

Json Sync::status() {
  const std::vector<std::string> own = sync::addresses();  // outside the lock: asks the system
  std::lock_guard guard(lock_);
  Json list = Json::array();
  for (const std::string& a : own) list.push_back(a);
  return Json{
      {"hosting", server_ != nullptr},
      {"addresses", std::move(list)},
      {"address", server_ ? server_->address() : std::string()},
      {"port", server_ ? server_->port() : sync::DEFAULT_PORT},
      {"code", key_},
      {"linked", peer_.has_value()},
      {"peer", peer_ ? peer_->address : std::string()},
      {"last_ok", optional_ms(last_ok_)},
      {"error", error_},
      {"poll_error_type", poll_error_type_},
      {"poll_active", active.is_set()},
  };
}

bool Sync::linked() {
  std::lock_guard guard(lock_);
  return peer_.has_value();
}

bool Sync::hosting() {
  std::lock_guard guard(lock_);
  return server_ != nullptr;
}

std::uint64_t Sync::generation() {
  std::lock_guard guard(lock_);
  return generation_;
}

std::optional<desk::HostLink::HostView> Sync::host_view() {
  std::lock_guard guard(lock_);
  if (!peer_) return std::nullopt;
  return desk::HostLink::HostView{desk_cache_, peer_->address, offline_locked(clock_.wall_ms())};
}

Json Sync::host_detail(const std::string& key) { return remote("/sync/desk/detail", Json{{"id", key}}).json; }

std::optional<sync::Peer> Sync::peer() {
  std::lock_guard guard(lock_);
  return peer_;
}

std::string Sync::error() {
  std::lock_guard guard(lock_);
  return error_;
}

std::optional<std::int64_t> Sync::last_ok() {
  std::lock_guard guard(lock_);
  return last_ok_;
}

std::optional<Json> Sync::desk_cache() {
  std::lock_guard guard(lock_);
  return desk_cache_;
}

bool Sync::offline() {
  std::lock_guard guard(lock_);
  return offline_locked(clock_.wall_ms());
}

bool Sync::offline_locked(std::int64_t now) const {
  return !error_.empty() || now - last_ok_.value_or(0) > OFFLINE_AFTER_MS;
}

// ---- workers -------------------------------------------------------------------------

void Sync::poll(const Event& stop, std::chrono::milliseconds interval) {
  while (!stop.wait_for(interval)) poll_once();
}

void Sync::poll_once() {
  std::uint64_t seen = 0;
  {
    std::lock_guard guard(lock_);
    if (!peer_ || !active.is_set()) return;
    seen = generation_;
  }
  std::string kind;
  std::string message;
  try {
    remote();
    bool with_desk = false;
    {
      std::lock_guard guard(lock_);
      with_desk = desk_ != nullptr;
    }
    if (with_desk) remote("/sync/desk");
  } catch (const UserError& e) {
    kind = POLL_USER_ERROR;
    message = e.what();
  } catch (...) {
    kind = POLL_FAILURE;
    message = MSG_SYNC_INTERRUPTED;
  }
  std::lock_guard guard(lock_);
  if (generation_ != seen) return;
  poll_error_type_ = kind;
  if (!kind.empty()) error_ = message;
}

void Sync::close() {
  unhost();
  disconnect();
}

}  // namespace qv
