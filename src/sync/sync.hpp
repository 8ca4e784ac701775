#pragma once
// Sync: the one door to the spot scanner for the rest of the system and the
// owner of the LAN link. Not linked, it serves spot requests from the local
// scanner; linked to a host, it sends them there over the signed protocol and
// returns the host's answers. It also hosts (the LAN server) for a client.
//
// Thread safety: every operation may be called from any thread. `lock_` guards
// the link and host fields and is never held during network activity;
// `remote_lock_` serialises all requests to the host, so they never overlap.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/clock.hpp"
#include "core/event.hpp"
#include "core/json.hpp"
#include "desk/desk.hpp"
#include "sync/client.hpp"
#include "sync/lan_server.hpp"
#include "sync/protocol.hpp"

namespace qv::spot {
class SpotScanner;
}
namespace qv::sync {
class DeskShare;
}

namespace qv {

// Messages of the link.
inline constexpr std::string_view MSG_SYNC_PORT = "Порт должен быть целым числом от 1024 до 65535.";
inline constexpr std::string_view MSG_SYNC_LINKED = "Сначала отключите подключение к другому компьютеру.";
inline constexpr std::string_view MSG_SYNC_BIND = "Не удалось открыть адрес. Проверьте IP компьютера и свободный порт.";
inline constexpr std::string_view MSG_SYNC_CONNECT_PARAMS = "Проверьте порт и код подключения.";
inline constexpr std::string_view MSG_SYNC_CODE = "Введите все 32 символа кода с экрана Windows.";
inline constexpr std::string_view MSG_SYNC_UNLINKED = "Подключение к Windows отключено.";
inline constexpr std::string_view MSG_SYNC_CHANGED = "Подключение изменилось. Повторите запрос.";
inline constexpr std::string_view MSG_SYNC_INTERRUPTED = "Соединение прервано. Повторяем подключение к Windows.";
inline constexpr std::string_view MSG_SYNC_UNKNOWN_ACTION = "Неизвестное действие.";

// Kinds of a failed poll cycle in the status.
inline constexpr std::string_view POLL_USER_ERROR = "user_error";
inline constexpr std::string_view POLL_FAILURE = "failure";

// A link is offline after 10 s without a successful request.
inline constexpr std::int64_t OFFLINE_AFTER_MS = 10'000;

class Sync : public desk::HostLink {
 public:
  explicit Sync(spot::SpotScanner& local, Clock& clock = system_clock());
  ~Sync();  // close()
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  // The local desk, which the host shares and whose presence makes the poll
  // also fetch the host's desk. Set before any worker starts; a running host
  // is stopped first. Null detaches it.
  void set_desk(desk::Desk* desk);
  // The same through the protocol's view of a desk (tests use their own).
  void attach_desk(sync::HostDesk* desk);

  // ---- host side ----
  // Validates the address (lan_address) and port (a JSON integer 1024-65535),
  // stops a running host and starts a new one with a new pairing code and an
  // empty nonce table. Refused while linked. Returns status().
  Json host(const Json& address, const Json& port = Json(sync::DEFAULT_PORT));
  // Stops hosting, waiting for running handlers, if a host runs.
  void unhost();

  // ---- client side ----
  // Verifies the host (GET /sync/state, protocol 4) before anything changes,
  // then stops hosting, switches the local scanner's automatic scans off and
  // links. Returns status().
  Json connect(const Json& address, const Json& port, const Json& code);
  Json disconnect();
  // One request through the link (GET without data); updates the caches and
  // the link state. UserError MSG_SYNC_UNLINKED without a peer, MSG_SYNC_CHANGED
  // when the link changed while the request ran.
  sync::Answer remote(const std::string& path = "/sync/state", const std::optional<Json>& data = std::nullopt);

  // ---- the spot door ----
  // Not linked: the local scanner's snapshot. Linked: the host's cached state
  // with a `sync` part; offline, every row is marked stale.
  Json snapshot();
  // config, start, stop, scan, verify or probe, locally or on the host; the
  // answer is snapshot() locally, the host's answer when linked.
  Json action(const std::string& name, const Json& data);
  // The observation CSV, the host's bytes when linked.
  std::string export_csv();

  Json status();
  // A peer is set: this installation is a LAN client of a host.
  bool linked() override;
  bool has_peer() override { return linked(); }
  // The host's desk as the desk snapshot shows it (none without a peer).
  std::optional<desk::HostLink::HostView> host_view() override;
  // remote("/sync/desk/detail", {"id": key}).
  Json host_detail(const std::string& key) override;
  bool hosting();
  std::uint64_t generation();
  std::optional<sync::Peer> peer();
  std::string error();
  std::optional<std::int64_t> last_ok();
  std::optional<Json> desk_cache();
  // The offline rule: an error text, or more than 10 s since the last success.
  bool offline();

  // The poll worker: one cycle every `interval` until `stop` is set.
  void poll(const Event& stop, std::chrono::milliseconds interval = std::chrono::seconds(2));
  // One poll cycle: the host's state and, with a desk attached, its desk.
  void poll_once();
  // Stops hosting and unlinks.
  void close();

  Event active{true};  // polling allowed
  spot::SpotScanner& local() { return local_; }

 private:
  bool offline_locked(std::int64_t now) const;

  spot::SpotScanner& local_;
  Clock& clock_;
  sync::Client client_;
  std::unique_ptr<sync::DeskShare> share_;

  std::recursive_mutex lock_;
  std::mutex remote_lock_;
  // Guarded by lock_:
  std::unique_ptr<sync::LanServer> server_;
  std::thread server_thread_;
  std::string key_;
  std::optional<sync::Peer> peer_;
  std::optional<Json> cache_;
  std::optional<Json> desk_cache_;
  std::optional<std::int64_t> last_ok_;
  std::string error_;
  std::string poll_error_type_;
  std::uint64_t generation_ = 0;
  sync::HostDesk* desk_ = nullptr;
};

}  // namespace qv
