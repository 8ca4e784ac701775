#include "venue-sim/sim.hpp"

#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "venue-sim/certs.hpp"
#include "venue-sim/desk_market.hpp"
#include "venue-sim/formats.hpp"

namespace qv::sim {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The one table of the venues the simulator speaks, in the registry's order.
const std::vector<VenueFormat>& all_formats() {
  static const std::vector<VenueFormat> formats{
      bybit_format(),  okx_format(),   mexc_format(), binance_format(), kucoin_format(),
      bitget_format(), gate_format(),  kraken_format(), bingx_format(), binance_futures_format(),
  };
  return formats;
}

const VenueFormat* format_of(const std::string& venue) {
  for (const VenueFormat& f : all_formats()) {
    if (f.key == venue) return &f;
  }
  return nullptr;
}

std::string decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> parse_query(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    const auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    const auto eq = pair.find('=');
    try {
      if (!pair.empty()) out[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    } catch (const std::exception&) {
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

std::string oversized_body() {
  std::string body = "[";
  body.reserve(12'600'000);
  while (body.size() < 12'500'000) body += "0,";
  body += "0]";
  return body;
}

}  // namespace

std::vector<std::string> served_venues() {
  std::vector<std::string> out;
  for (const VenueFormat& f : all_formats()) out.push_back(f.key);
  return out;
}

bool parse_fault(const std::string& text, std::string& venue, std::string& endpoint, Fault& fault) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 3 || parts.size() > 4 || parts[0].empty() || parts[1].empty() || parts[2].empty()) return false;
  venue = parts[0];
  endpoint = parts[1];
  fault = Fault{parts[2], 0, -1};
  if (parts.size() == 4) {
    try {
      fault.value = std::stoi(parts[3]);
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

struct Simulator::Impl {
  Options options;
  Market market;
  CertificateFiles certs;
  ssl::context tls{ssl::context::tls_server};
  asio::io_context ioc;
  tcp::acceptor https{ioc};
  tcp::acceptor plain{ioc};
  std::thread loop;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::string, Fault> faults;  // "venue|endpoint"
  std::vector<RequestRecord> log;
  std::set<int> open_sockets;
  int latency = 0;                         // ms, every handshake and answer
  std::map<std::string, int> venue_latency;  // ms, that venue's answers
  std::uint64_t connections = 0;
  std::vector<std::thread> workers;
  bool owns_dir = false;
  std::unique_ptr<StreamServer> streams;

  ~Impl() {
    stop();
    if (owns_dir) {
      std::error_code ignored;
      std::filesystem::remove_all(options.dir, ignored);
    }
  }

  explicit Impl(Options o) : options(std::move(o)), market(options.symbols, options.seed), latency(options.latency_ms) {
    if (options.dir.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "venue-sim-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a folder for certificates");
      options.dir = pattern;
      owns_dir = true;
    }
    certs = generate_certificates(options.dir, options.certificate_names);
    tls.use_certificate_chain_file(certs.chain.string());
    tls.use_private_key_file(certs.key.string(), ssl::context::pem);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    open(https, options.https_port);
    open(plain, options.http_port);
    accept(https, true);
    accept(plain, false);
    streams = std::make_unique<StreamServer>(market, certs.chain.string(), certs.key.string(), options.streams);
    loop = std::thread([this] { ioc.run(); });
  }

  void open(tcp::acceptor& a, int port) {
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    a.open(ep.protocol());
    a.set_option(tcp::acceptor::reuse_address(true));
    a.bind(ep);
    a.listen();
  }

  void accept(tcp::acceptor& a, bool secure) {
    a.async_accept([this, &a, secure](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;  // closed
      std::lock_guard lock(mutex);
      if (stopping) return;
      open_sockets.insert(socket.native_handle());
      const auto arrived = std::chrono::steady_clock::now();
      workers.emplace_back([this, secure, arrived, s = std::move(socket)]() mutable { serve(std::move(s), secure, arrived); });
      accept(a, secure);
    });
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
      for (int fd : open_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    wake.notify_all();
    asio::post(ioc, [this] {
      boost::system::error_code ignored;
      https.close(ignored);
      plain.close(ignored);
    });
    if (loop.joinable()) loop.join();
    if (streams) streams->stop();
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mutex);
      done.swap(workers);
    }
    for (std::thread& t : done) t.join();
  }

  // Waits `ms` or until the simulator stops.
  void pause(int ms) {
    if (ms <= 0) return;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  int latency_of(const std::string& venue) {
    std::lock_guard lock(mutex);
    auto it = venue_latency.find(venue);
    return it == venue_latency.end() ? latency : it->second;
  }

  void serve(tcp::socket socket, bool secure, std::chrono::steady_clock::time_point arrived) {
    const int fd = socket.native_handle();
    std::uint64_t connection = 0;
    int delay = 0;
    {
      std::lock_guard lock(mutex);
      connection = ++connections;
      delay = latency;
    }
    try {
      pause(delay);
      if (secure) {
        ssl::stream<tcp::socket> stream(std::move(socket), tls);
        stream.handshake(ssl::stream_base::server);
        exchange(stream, arrived, connection);
      } else {
        exchange(socket, arrived, connection);
      }
    } catch (const std::exception&) {
      // A client that went away or failed the handshake.
    }
    std::lock_guard lock(mutex);
    open_sockets.erase(fd);
  }

  // Requests of one connection, one after another, while the client keeps it alive.
  template <class Stream>
  void exchange(Stream& stream, std::chrono::steady_clock::time_point arrived, std::uint64_t connection) {
    boost::beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
      http::request<http::string_body> req;
      boost::system::error_code ec;
      http::read(stream, buffer, req, ec);
      if (ec) return;  // closed by the client, or the simulator stops
      const std::string target(req.target());
      int status = 200;
      std::string body;
      bool chunked = false;
      std::string venue;
      respond(target, std::string(req[http::field::user_agent]), std::string(req[http::field::accept]),
              first ? arrived : std::chrono::steady_clock::now(), connection, status, body, chunked, venue);
      pause(latency_of(venue));
      http::response<http::string_body> res{static_cast<http::status>(status), 11};
      res.set(http::field::content_type, "application/json");
      res.body() = std::move(body);
      bool keep;
      {
        std::lock_guard lock(mutex);
        keep = req.keep_alive() && !stopping;
      }
      res.keep_alive(keep);
      if (chunked) {
        res.chunked(true);
      } else {
        res.prepare_payload();
      }
      http::write(stream, res, ec);
      if (ec) return;
      if (!keep) break;
    }
    boost::system::error_code ec;
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      stream.shutdown(tcp::socket::shutdown_send, ec);
    } else {
      stream.next_layer().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  void respond(const std::string& target, const std::string& agent, const std::string& accept_header,
               std::chrono::steady_clock::time_point arrived, std::uint64_t connection, int& status,
               std::string& body, bool& chunked, std::string& venue) {
    const auto qmark = target.find('?');
    const std::string path = target.substr(0, qmark);
    const auto query = parse_query(qmark == std::string::npos ? std::string_view{} : std::string_view(target).substr(qmark + 1));
    if (path.starts_with("/_sim/")) {
      control(path, query, status, body);
      return;
    }
    const auto slash = path.find('/', 1);
    SimRequest request;
    request.venue = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    request.path = slash == std::string::npos ? "/" : path.substr(slash);
    request.query = query;
    venue = request.venue;
    const VenueFormat* format = format_of(request.venue);
    // The desk's perpetual figures first; perpetual paths of bybit and okx share their spot hosts.
    const std::string desk = desk_endpoint(request);
    const std::string perp = desk.empty() && format && format->perp_endpoint ? format->perp_endpoint(request) : "";
    const std::string endpoint = !desk.empty() ? desk : !perp.empty() ? perp : format ? format->endpoint(request.path) : "";

    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex);
      log.push_back({request.venue, endpoint, target, now_ms(), arrived, connection, agent, accept_header});
      for (const std::string& key : {request.venue + "|" + endpoint, request.venue + "|*"}) {
        auto it = faults.find(key);
        if (it == faults.end() || endpoint.empty()) continue;
        fault = it->second;
        if (it->second.count > 0 && --it->second.count == 0) faults.erase(it);
        break;
      }
    }
    if (!format || endpoint.empty()) {
      status = 404;
      body = R"({"error":"not served by the simulator"})";
      return;
    }
    chunked = format->chunked;
    Variation v;
    v.now_ms = now_ms();
    if (fault) {
      const std::string& kind = fault->kind;
      if (!kind.empty() && std::all_of(kind.begin(), kind.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        status = std::stoi(kind);
        body = R"({"error":"simulated status"})";
        return;
      }
      if (kind == "slow") {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(fault->value > 0 ? fault->value : 15000), [this] { return stopping; });
      } else if (kind == "malformed") {
        body = R"({"retCode":0,"code":"0","data":[{"instId")";
        return;
      } else if (kind == "oversized") {
        body = oversized_body();
        return;
      } else if (kind == "envelope") {
        body = write_packed(format->envelope());
        return;
      }
      v.stale = kind == "stale";
      v.other_book = kind == "other-book";
      v.crossed = kind == "crossed";
      v.empty = kind == "empty";
      v.inactive = kind == "inactive";
    }
    SimReply reply = !desk.empty()   ? desk_render(market, endpoint, request, v)
                     : !perp.empty() ? format->perp_render(market, endpoint, request, v)
                                     : format->render(market, endpoint, request, v);
    status = reply.status;
    body = std::move(reply.body);
  }

  void control(const std::string& path, const std::map<std::string, std::string>& query, int& status, std::string& body) {
    auto get = [&](const char* key) {
      auto it = query.find(key);
      return it == query.end() ? std::string() : it->second;
    };
    if (path == "/_sim/fault") {
      Fault f{get("kind"), 0, -1};
      try {
        if (!get("value").empty()) f.value = std::stoi(get("value"));
        if (!get("count").empty()) f.count = std::stoi(get("count"));
      } catch (const std::exception&) {
        f.kind.clear();
      }
      if (get("venue").empty() || f.kind.empty()) {
        status = 400;
        body = R"({"error":"venue and kind are required"})";
        return;
      }
      std::lock_guard lock(mutex);
      faults[get("venue") + "|" + (get("endpoint").empty() ? "*" : get("endpoint"))] = f;
      body = R"({"ok":true})";
    } else if (path == "/_sim/clear") {
      std::lock_guard lock(mutex);
      faults.clear();
      log.clear();
      body = R"({"ok":true})";
    } else if (path == "/_sim/requests") {
      Json out = Json::array();
      std::lock_guard lock(mutex);
      for (const RequestRecord& r : log) {
        out.push_back(Json{{"venue", r.venue},
                           {"endpoint", r.endpoint},
                           {"target", r.target},
                           {"time", r.wall_ms},
                           {"connection", r.connection}});
      }
      body = write_packed(out);
    } else if (path == "/_sim/stream-fault") {
      StreamFault f{get("kind"), 0, -1};
      try {
        if (!get("value").empty()) f.value = std::stoi(get("value"));
        if (!get("count").empty()) f.count = std::stoi(get("count"));
      } catch (const std::exception&) {
        f.kind.clear();
      }
      if (f.kind.empty()) {
        status = 400;
        body = R"({"error":"kind is required"})";
        return;
      }
      streams->set_fault(get("stream"), f);
      body = R"({"ok":true})";
    } else if (path == "/_sim/stream-clear") {
      streams->clear_faults();
      body = R"({"ok":true})";
    } else if (path == "/_sim/latency") {
      int ms = -1;
      try {
        ms = std::stoi(get("ms"));
      } catch (const std::exception&) {
      }
      if (ms < 0 || ms > 60'000) {
        status = 400;
        body = R"({"error":"ms from 0 to 60000 is required"})";
        return;
      }
      set_latency(ms, get("venue"));
      body = R"({"ok":true})";
    } else if (path == "/_sim/hosts") {
      body = hosts(true);
    } else {
      status = 404;
      body = R"({"error":"unknown control path"})";
    }
  }

  void set_latency(int ms, const std::string& venue) {
    std::lock_guard lock(mutex);
    if (venue.empty())
      latency = ms;
    else
      venue_latency[venue] = ms;
  }

  std::string base(bool secure) const {
    const auto& a = secure ? https : plain;
    return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(a.local_endpoint().port());
  }

  std::string hosts(bool secure) const {
    Json out = Json::object();
    for (const std::string& v : served_venues()) out[v] = base(secure) + "/" + v;
    for (const auto& [key, address] : streams->hosts(secure)) out[key] = address;
    return write_packed(out);
  }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Simulator::~Simulator() { stop(); }
void Simulator::stop() { impl_->stop(); }
std::string Simulator::https_base() const { return impl_->base(true); }
std::string Simulator::http_base() const { return impl_->base(false); }
std::string Simulator::hosts_line(bool https) const { return impl_->hosts(https); }
std::filesystem::path Simulator::certificate() const { return impl_->certs.authority; }
const Market& Simulator::market() const { return impl_->market; }
StreamServer& Simulator::streams() { return *impl_->streams; }

void Simulator::set_fault(const std::string& venue, const std::string& endpoint, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[venue + "|" + (endpoint.empty() ? "*" : endpoint)] = std::move(fault);
}

void Simulator::set_latency(int ms, const std::string& venue) { impl_->set_latency(ms, venue); }

void Simulator::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<RequestRecord> Simulator::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void Simulator::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace qv::sim
