#include "spot/live_books.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/event.hpp"
#include "core/input.hpp"
#include "net/websocket.hpp"
#include "spot/book_state.hpp"
#include "spot/pricing.hpp"
#include "venues/registry.hpp"
#include "venues/streams.hpp"

namespace qv::spot {

namespace {

constexpr std::size_t kMaxPacket = 1'000'000;
constexpr std::size_t kReasonChars = 140;
constexpr std::int64_t kFundingFreshMs = 30'000;

// The reason shown for a failure that carries no text for the user.
std::string kind_name(const std::exception& e) {
  if (dynamic_cast<const net::TransportError*>(&e)) return "TransportError";
  if (dynamic_cast<const JsonError*>(&e)) return "JsonError";
  if (dynamic_cast<const ParameterError*>(&e)) return "ParameterError";
  if (dynamic_cast<const ArithmeticError*>(&e)) return "ArithmeticError";
  if (dynamic_cast<const Json::exception*>(&e)) return "FormatError";
  return "Error";
}

struct Worker {
  std::thread thread;
  std::shared_ptr<Event> done = std::make_shared<Event>();
};

}  // namespace

std::string utf8_prefix(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// Everything a leg thread touches, shared with it so that a thread outliving
// close's wait never reads a destroyed object.
struct LiveBooks::Core {
  std::shared_ptr<SeedSource> seeds;
  Json original;
  Json config;
  Clock& clock;
  LiveTiming timing;
  Event stop;

  std::recursive_mutex lock;
  std::map<std::string, std::shared_ptr<BookState>> states;
  std::map<std::string, std::string> errors;
  std::map<std::string, std::shared_ptr<net::WebSocket>> sockets;
  bool active = true;

  std::mutex workers_lock;
  std::vector<Worker> workers;

  Core(std::shared_ptr<SeedSource> s, Json o, Json c, Clock& k, LiveTiming t)
      : seeds(std::move(s)), original(std::move(o)), config(std::move(c)), clock(k), timing(t) {}

  std::string label(const std::string& leg) const { return original.at(leg).get<std::string>(); }

  void fail(const std::string& leg, const std::string& reason) {
    std::lock_guard guard(lock);
    if (auto it = states.find(leg); it != states.end()) it->second->invalidate();
    if (!stop.is_set()) errors[leg] = std::string(kLiveErrorPrefix) + reason;
  }

  // One connection of a leg, from the seed to its failure.
  void connect_and_read(const std::string& leg, std::chrono::milliseconds& backoff,
                        std::shared_ptr<net::WebSocket>& socket) {
    const std::string leg_label = label(leg);
    Json seed = seeds->seed(leg_label, original.at("symbol").get<std::string>());
    seed["exchange"] = leg_label;
    auto state = std::make_shared<BookState>(seed, clock);
    {
      std::lock_guard guard(lock);
      states[leg] = state;
    }
    const venues::StreamDialect& dialect = state->dialect();
    net::WebSocketOptions options;
    options.connect_timeout = timing.connect_timeout;
    options.max_message = kMaxPacket;
    socket = std::make_shared<net::WebSocket>(venues::stream_url(dialect, state->stream_leg()), options);
    {
      // close takes the sockets after setting stop: either it sees this one or we see stop.
      std::lock_guard guard(lock);
      sockets[leg] = socket;
      if (stop.is_set()) return;
    }
    if (auto subscription = dialect.subscription(state->stream_leg())) socket->send(*subscription);
    auto last_keep_alive = clock.monotonic();
    const std::int64_t connected = clock.wall_ms();

    while (!stop.is_set()) {
      std::optional<std::string> message;
      try {
        message = socket->receive(timing.receive_timeout);
      } catch (const net::MessageTooLarge&) {
        throw UserError("Слишком большой потоковый пакет.");
      }
      if (!message) {
        std::lock_guard guard(lock);
        if (clock.wall_ms() - state->received() > timing.stale_ms) throw UserError("Поток перестал обновляться.");
        continue;
      }
      if (message->empty()) throw UserError("Поток закрыт.");
      if (message->size() > kMaxPacket) throw UserError("Слишком большой потоковый пакет.");
      bool accepted = false;
      if (*message != "pong") {
        const Json packet = parse_json(*message);
        std::lock_guard guard(lock);
        try {
          accepted = state->apply(packet);
        } catch (...) {
          state->invalidate();
          throw;
        }
        if (accepted) {
          errors.erase(leg);
          backoff = timing.first_backoff;
        }
      }
      // A stream that only sends what is ignored (a sequence that started again
      // lower) would keep its connection with a book that never updates.
      if (!accepted) {
        std::lock_guard guard(lock);
        if (clock.wall_ms() - std::max(state->received(), connected) > timing.stale_ms)
          throw UserError("Поток перестал обновляться.");
      }
      if (clock.monotonic() - last_keep_alive > timing.keep_alive) {
        socket->send(dialect.keep_alive);
        last_keep_alive = clock.monotonic();
      }
    }
  }

  void run(const std::string& leg) {
    std::chrono::milliseconds backoff = timing.first_backoff;
    while (!stop.is_set()) {
      std::shared_ptr<net::WebSocket> socket;
      try {
        connect_and_read(leg, backoff, socket);
      } catch (const UserError& e) {
        fail(leg, utf8_prefix(e.what(), kReasonChars));
      } catch (const std::exception& e) {
        fail(leg, kind_name(e));
      }
      if (socket) {
        socket->close(timing.close_timeout);
        std::lock_guard guard(lock);
        if (auto it = sockets.find(leg); it != sockets.end() && it->second == socket) sockets.erase(it);
      }
      if (stop.wait_for(backoff)) break;
      backoff = std::min(backoff * 2, timing.max_backoff);
    }
  }

  std::optional<Json> row() {
    std::lock_guard guard(lock);
    try {
      const auto buy = states.find("buy");
      const auto sell = states.find("sell");
      if (buy == states.end() || sell == states.end()) return std::nullopt;
      const Book buy_book = buy->second->book();
      const Book sell_book = sell->second->book();
      PricingModel model;
      model.budget = dec(config.at("budget"));
      model.fees_bps[label("buy")] = dec(original.at("buy_fee_bps"));
      model.fees_bps[label("sell")] = dec(original.at("sell_fee_bps"));
      model.buffer_bps = ZERO;
      const DepthResult depth = price_depth(buy_book, sell_book, model, clock);
      const std::int64_t now = clock.wall_ms();
      Json out = original;
      out["depth"] = depth.to_json();
      out["confirmed"] = true;
      out["observed_at"] = now;
      out["transport"] = "websocket";
      const auto observed = original.find("observed_at");
      if (observed == original.end() || !observed->is_number_integer() ||
          now - observed->get<std::int64_t>() > kFundingFreshMs) {
        out["funding_net_hourly"] = nullptr;
      }
      return out;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
};

LiveBooks::LiveBooks(std::shared_ptr<SeedSource> seeds, Json original, Json config, Clock& clock, LiveTiming timing)
    : core_(std::make_shared<Core>(std::move(seeds), std::move(original), std::move(config), clock, timing)) {}

LiveBooks::~LiveBooks() { close(); }

void LiveBooks::start() {
  for (const std::string leg : {"buy", "sell"}) {
    const std::string leg_label = core_->label(leg);
    if (!venues::stream_dialect(venues::leg_venue(leg_label))) {
      std::lock_guard guard(core_->lock);
      core_->errors[leg] = std::string(kRestOnly);
      continue;
    }
    Worker worker;
    worker.thread = std::thread([core = core_, leg, done = worker.done] {
      core->run(leg);
      done->set();
    });
    std::lock_guard guard(core_->workers_lock);
    core_->workers.push_back(std::move(worker));
  }
}

void LiveBooks::run(const std::string& leg) { core_->run(leg); }

std::optional<Json> LiveBooks::row() { return core_->row(); }

Json LiveBooks::snapshot() {
  std::lock_guard guard(core_->lock);
  std::optional<Json> row = core_->row();
  Json errors = Json::object();
  for (const std::string leg : {"buy", "sell"}) {
    if (auto it = core_->errors.find(leg); it != core_->errors.end()) errors[leg] = it->second;
  }
  return Json{{"row", row ? std::move(*row) : Json(nullptr)},
              {"errors", std::move(errors)},
              {"active", core_->active},
              {"note", kLiveNote}};
}

void LiveBooks::close() {
  core_->stop.set();
  std::vector<std::shared_ptr<net::WebSocket>> open;
  {
    std::lock_guard guard(core_->lock);
    core_->active = false;
    for (auto& [leg, socket] : core_->sockets) open.push_back(socket);
  }
  for (auto& socket : open) socket->close(core_->timing.close_timeout);
  std::vector<Worker> workers;
  {
    std::lock_guard guard(core_->workers_lock);
    workers.swap(core_->workers);
  }
  for (Worker& w : workers) {
    // A leg still inside a REST seed or a connect is left to finish on its own.
    if (w.done->wait_for(core_->timing.join_timeout)) {
      w.thread.join();
    } else {
      w.thread.detach();
    }
  }
}

}  // namespace qv::spot
