#include "venue-sim/streams.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "venue-sim/formats.hpp"
#include "venue-sim/perp_common.hpp"

namespace qv::sim {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// The same text with its value scaled, in the same number of decimals.
std::string scaled(const std::string& size, double factor) {
  const auto dot = size.find('.');
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(size.size() - dot - 1);
  const double step = std::pow(10.0, -decimals);
  return fixed(std::max(step, std::stod(size) * factor), decimals);
}

// What one connection streams: venue, market, instrument and its sequence.
struct Feed {
  std::string key;     // stream key
  std::string venue;   // bybit, binance, okx
  bool spot = true;
  std::string symbol;  // BTCUSDT
  std::string native;  // okx instId
  const Coin* coin = nullptr;
  std::int64_t seq = 1000;
  bool snapshot_sent = false;
};

}  // namespace

struct StreamServer::Impl {
  const Market& market;
  StreamOptions options;
  ssl::context tls{ssl::context::tls_server};
  asio::io_context ioc;
  tcp::acceptor secure{ioc};
  tcp::acceptor plain{ioc};
  std::thread loop;

  mutable std::mutex mutex;
  bool stopping = false;
  struct Active {
    StreamFault fault;
    std::optional<std::chrono::steady_clock::time_point> until;
  };
  std::map<std::string, Active> faults;  // "stream key|kind"
  std::map<std::string, int> accepted;
  std::vector<std::string> log;
  std::set<int> open_sockets;
  std::vector<std::thread> workers;

  Impl(const Market& m, const std::string& chain, const std::string& key, StreamOptions o) : market(m), options(o) {
    tls.use_certificate_chain_file(chain);
    tls.use_private_key_file(key, ssl::context::pem);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    for (tcp::acceptor* a : {&secure, &plain}) {
      const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
      a->open(ep.protocol());
      a->set_option(tcp::acceptor::reuse_address(true));
      a->bind(ep);
      a->listen();
    }
    accept(secure, true);
    accept(plain, false);
    loop = std::thread([this] { ioc.run(); });
  }

  ~Impl() { stop(); }

  void accept(tcp::acceptor& a, bool tls_on) {
    a.async_accept([this, &a, tls_on](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::lock_guard lock(mutex);
      if (stopping) return;
      open_sockets.insert(socket.native_handle());
      workers.emplace_back([this, tls_on, s = std::move(socket)]() mutable { serve(std::move(s), tls_on); });
      accept(a, tls_on);
    });
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
      for (int fd : open_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    asio::post(ioc, [this] {
      boost::system::error_code ignored;
      secure.close(ignored);
      plain.close(ignored);
    });
    if (loop.joinable()) loop.join();
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mutex);
      done.swap(workers);
    }
    for (std::thread& t : done) t.join();
  }

  // Whether a fault of this kind applies to the stream now; uses up one count.
  bool hit(const std::string& key, const std::string& kind) {
    std::lock_guard lock(mutex);
    for (const std::string& k : {key + "|" + kind, "*|" + kind}) {
      auto it = faults.find(k);
      if (it == faults.end()) continue;
      if (it->second.until && std::chrono::steady_clock::now() >= *it->second.until) {
        faults.erase(it);
        continue;
      }
      if (it->second.fault.count > 0 && --it->second.fault.count == 0) faults.erase(it);
      return true;
    }
    return false;
  }

  bool stopped() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  void serve(tcp::socket socket, bool tls_on) {
    const int fd = socket.native_handle();
    try {
      asio::io_context session_ioc;
      const auto protocol = socket.local_endpoint().protocol();
      tcp::socket moved(session_ioc, protocol, socket.release());
      if (tls_on) {
        websocket::stream<ssl::stream<tcp::socket>> ws(std::move(moved), tls);
        ws.next_layer().handshake(ssl::stream_base::server);
        session(ws, session_ioc);
      } else {
        websocket::stream<tcp::socket> ws(std::move(moved));
        session(ws, session_ioc);
      }
    } catch (const std::exception&) {
      // A client that went away, failed the handshake or asked for an unknown path.
    }
    std::lock_guard lock(mutex);
    open_sockets.erase(fd);
  }

  static std::optional<Feed> feed_of(const std::string& target) {
    Feed f;
    auto rest = [&](const std::string& prefix) { return target.substr(prefix.size()); };
    if (target == "/bybit-stream/v5/public/spot" || target == "/bybit-stream/v5/public/linear") {
      f.key = "bybit-stream";
      f.venue = "bybit";
      f.spot = target.ends_with("/spot");
    } else if (target == "/okx-stream/ws/v5/public") {
      f.key = "okx-stream";
      f.venue = "okx";
    } else {
      for (const std::string key : {"binance-stream", "binance-futures-stream"}) {
        const std::string prefix = "/" + key + "/ws/";
        if (!target.starts_with(prefix) || !target.ends_with("@depth20@100ms")) continue;
        f.key = key;
        f.venue = "binance";
        f.spot = key == "binance-stream";
        std::string name = rest(prefix);
        f.symbol = upper(name.substr(0, name.size() - std::string("@depth20@100ms").size()));
      }
      if (f.key.empty()) return std::nullopt;
    }
    return f;
  }

  // The coin of a symbol (or OKX instrument id) on this feed's market, or null.
  const Coin* coin_of(const Feed& f, const std::string& name) const {
    return f.spot ? qv::sim::coin_of(market, f.venue, name) : perp_coin(market, name);
  }

  std::vector<SimLevel> side(const Feed& f, const Coin& c, bool asks, bool crossed, int depth) const {
    Variation v;
    v.crossed = crossed;
    std::vector<SimLevel> levels = f.spot               ? book_side(market, f.venue, c, asks, v)
                                   : f.venue == "okx" ? okx_contract_side(market, c, asks, v)
                                                      : perp_side(market, f.venue, c, asks, v);
    if (static_cast<int>(levels.size()) > depth) levels.resize(static_cast<std::size_t>(depth));
    // Sizes move with the sequence, so consecutive books differ.
    if (!levels.empty()) {
      const std::size_t k = static_cast<std::size_t>(f.seq) % levels.size();
      levels[k].size = scaled(levels[k].size, 1.0 + static_cast<double>(f.seq % 5) / 10.0);
    }
    return levels;
  }

  // One push of the feed (nullopt: nothing to send).
  std::optional<std::string> push(Feed& f) {
    if (!f.coin) return std::nullopt;
    const std::int64_t now = now_ms();
    const bool other = hit(f.key, "other");
    const bool crossed = hit(f.key, "crossed");
    const bool restart = f.snapshot_sent && hit(f.key, "restart");
    const Coin& c = other ? *other_coin(market, *f.coin) : *f.coin;
    const std::string symbol = other ? c.base + "USDT" : f.symbol;
    if (restart) f.seq = 0;
    ++f.seq;
    if (f.venue == "bybit") {
      const bool delta_first = !f.snapshot_sent && hit(f.key, "delta-first");
      const bool snapshot = (!f.snapshot_sent && !delta_first) || crossed || restart;
      Json data{{"s", symbol}};
      if (restart) {
        // The venue restarted: a delta numbered 1, then a new snapshot.
        data["b"] = Json::array();
        data["a"] = Json::array();
        data["u"] = 1;
        data["seq"] = f.seq;
        f.snapshot_sent = false;
        return write_packed(Json{{"topic", "orderbook.50." + f.symbol}, {"type", "delta"}, {"ts", now}, {"data", data}, {"cts", now}});
      }
      if (snapshot) {
        data["b"] = levels_json(side(f, c, false, crossed, 50));
        data["a"] = levels_json(side(f, c, true, crossed, 50));
        f.snapshot_sent = true;
      } else {
        const auto b = side(f, c, false, false, 50);
        const auto a = side(f, c, true, false, 50);
        const std::size_t k = static_cast<std::size_t>(f.seq) % std::min(b.size(), a.size());
        data["b"] = levels_json({b[k]});
        data["a"] = levels_json({a[k]});
      }
      data["u"] = f.seq;
      data["seq"] = f.seq * 10;
      return write_packed(Json{{"topic", "orderbook.50." + f.symbol},
                               {"type", snapshot ? "snapshot" : "delta"},
                               {"ts", now},
                               {"data", data},
                               {"cts", now}});
    }
    f.snapshot_sent = true;
    if (f.venue == "binance") {
      const Json bids = levels_json(side(f, c, false, crossed, 20));
      const Json asks = levels_json(side(f, c, true, crossed, 20));
      if (f.spot) return write_packed(Json{{"lastUpdateId", f.seq}, {"bids", bids}, {"asks", asks}});
      return write_packed(Json{{"e", "depthUpdate"}, {"E", now}, {"T", now - 2}, {"s", symbol}, {"U", f.seq * 10 - 3},
                               {"u", f.seq * 10}, {"pu", f.seq * 10 - 4}, {"b", bids}, {"a", asks}});
    }
    auto four = [](const std::vector<SimLevel>& levels) {
      Json out = Json::array();
      for (const SimLevel& l : levels) out.push_back(Json::array({l.price, l.size, "0", "3"}));
      return out;
    };
    const std::string inst = other ? c.base + (f.spot ? "-USDT" : "-USDT-SWAP") : f.native;
    Json book{{"asks", four(side(f, c, true, crossed, 5))},
              {"bids", four(side(f, c, false, crossed, 5))},
              {"instId", inst},
              {"ts", std::to_string(now)},
              {"seqId", f.seq}};
    return write_packed(
        Json{{"arg", {{"channel", "books5"}, {"instId", inst}}}, {"data", Json::array({std::move(book)})}});
  }

  // The answer to one client message (nullopt: none).
  std::optional<std::string> answer(Feed& f, const std::string& text) {
    {
      std::lock_guard lock(mutex);
      if (log.size() < 10'000) log.push_back(f.key + " " + text);
    }
    if (f.venue == "okx" && text == "ping") return std::string("pong");
    Json msg;
    try {
      msg = parse_json(text);
    } catch (const std::exception&) {
      if (f.venue == "okx") return write_packed(Json{{"event", "error"}, {"code", "60012"}, {"msg", "Invalid request"}, {"connId", "sim"}});
      return std::nullopt;
    }
    if (!msg.is_object()) return std::nullopt;
    if (f.venue == "bybit") {
      const std::string op = msg.value("op", "");
      if (op == "ping") return write_packed(Json{{"success", true}, {"ret_msg", "pong"}, {"conn_id", "sim"}, {"op", "ping"}});
      if (op != "subscribe") return std::nullopt;
      const Json args = msg.value("args", Json::array());
      const std::string topic = args.is_array() && !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
      const std::string prefix = "orderbook.50.";
      const Coin* c = topic.starts_with(prefix) ? coin_of(f, topic.substr(prefix.size())) : nullptr;
      if (!c) return write_packed(Json{{"success", false}, {"ret_msg", "Invalid topic :[" + topic + "]"}, {"conn_id", "sim"}, {"op", "subscribe"}});
      f.symbol = topic.substr(prefix.size());
      f.coin = c;
      return write_packed(Json{{"success", true}, {"ret_msg", ""}, {"conn_id", "sim"}, {"req_id", ""}, {"op", "subscribe"}});
    }
    if (f.venue == "binance") {
      if (msg.value("method", "") == "LIST_SUBSCRIPTIONS")
        return write_packed(Json{{"result", Json::array({lower(f.symbol) + "@depth20@100ms"})}, {"id", msg.value("id", Json(nullptr))}});
      return std::nullopt;
    }
    if (msg.value("op", "") != "subscribe") return std::nullopt;
    const Json args = msg.value("args", Json::array());
    const Json arg = args.is_array() && !args.empty() && args[0].is_object() ? args[0] : Json::object();
    const std::string channel = arg.value("channel", "");
    const std::string inst = arg.value("instId", "");
    const bool swap = inst.ends_with("-SWAP");
    Feed probe = f;
    probe.spot = !swap;
    const Coin* c = channel == "books5" ? coin_of(probe, inst) : nullptr;
    if (!c) {
      return write_packed(Json{{"event", "error"}, {"code", "60018"},
                               {"msg", "Wrong URL or channel:" + channel + ",instId:" + inst + " doesn't exist."},
                               {"connId", "sim"}});
    }
    f.spot = !swap;
    f.native = inst;
    f.symbol = c->base + "USDT";
    f.coin = c;
    return write_packed(Json{{"event", "subscribe"}, {"arg", {{"channel", "books5"}, {"instId", inst}}}, {"connId", "sim"}});
  }

  template <class WS>
  void session(WS& ws, asio::io_context& session_ioc) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(ws.next_layer(), buffer, req);
    std::optional<Feed> found = feed_of(std::string(req.target()));
    if (!found || !websocket::is_upgrade(req)) return;
    Feed feed = *found;
    {
      std::lock_guard lock(mutex);
      ++accepted[feed.key];
    }
    if (hit(feed.key, "down")) return;
    ws.accept(req);
    ws.text(true);
    if (feed.venue == "binance") feed.coin = coin_of(feed, feed.symbol);
    if (feed.venue == "binance" && !feed.coin) return;

    const int interval = feed.venue == "bybit" ? options.bybit_interval_ms
                         : feed.venue == "binance" ? options.binance_interval_ms
                                                   : options.okx_interval_ms;
    std::deque<std::string> outbox;
    bool writing = false;
    bool finished = false;
    asio::steady_timer timer(session_ioc);
    beast::flat_buffer in;

    auto end = [&] {
      finished = true;
      timer.cancel();
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws).close(ignored);
    };
    std::function<void()> write_next = [&] {
      if (writing || outbox.empty() || finished) return;
      writing = true;
      ws.async_write(asio::buffer(outbox.front()), [&](boost::system::error_code ec, std::size_t) {
        writing = false;
        outbox.pop_front();
        if (ec) return end();
        write_next();
      });
    };
    std::function<void()> read_next = [&] {
      ws.async_read(in, [&](boost::system::error_code ec, std::size_t) {
        if (ec) return end();
        const std::string text = beast::buffers_to_string(in.data());
        in.consume(in.size());
        if (!hit(feed.key, "stall")) {
          if (auto reply = answer(feed, text)) {
            outbox.push_back(std::move(*reply));
            write_next();
          }
        }
        read_next();
      });
    };
    std::function<void()> tick = [&] {
      timer.expires_after(std::chrono::milliseconds(interval));
      timer.async_wait([&](boost::system::error_code ec) {
        if (ec || finished) return;
        if (stopped() || hit(feed.key, "drop") || hit(feed.key, "down")) return end();
        if (!hit(feed.key, "stall") && outbox.size() < 64) {
          if (auto message = push(feed)) {
            outbox.push_back(std::move(*message));
            write_next();
          }
        }
        tick();
      });
    };
    read_next();
    tick();
    session_ioc.run();
  }
};

StreamServer::StreamServer(const Market& market, const std::string& chain_file, const std::string& key_file,
                           StreamOptions options)
    : impl_(std::make_unique<Impl>(market, chain_file, key_file, options)) {}

StreamServer::~StreamServer() { stop(); }

void StreamServer::stop() { impl_->stop(); }

std::string StreamServer::base(bool secure) const {
  const auto& a = secure ? impl_->secure : impl_->plain;
  return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

std::map<std::string, std::string> StreamServer::hosts(bool secure) const {
  std::map<std::string, std::string> out;
  for (const std::string& key : STREAM_KEYS) out[key] = base(secure) + "/" + key;
  return out;
}

void StreamServer::set_fault(const std::string& stream_key, StreamFault fault) {
  std::lock_guard lock(impl_->mutex);
  Impl::Active active{fault, std::nullopt};
  if (fault.kind == "stall" && fault.value > 0)
    active.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.value);
  impl_->faults[(stream_key.empty() ? "*" : stream_key) + "|" + fault.kind] = std::move(active);
}

void StreamServer::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::map<std::string, int> StreamServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::vector<std::string> StreamServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

}  // namespace qv::sim
