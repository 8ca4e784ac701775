#include "net/tls_connect.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace qv::net::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::vector<tcp::endpoint> resolve(const Url& url, std::chrono::steady_clock::time_point deadline) {
  boost::system::error_code ec;
  const auto port = static_cast<unsigned short>(std::stoul(url.port));
  const auto address = asio::ip::make_address(url.host, ec);
  if (!ec) return {tcp::endpoint(address, port)};
  struct State {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code error;
  };
  auto state = std::make_shared<State>();
  std::thread([state, host = url.host, service = url.port] {
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    boost::system::error_code error;
    const auto results = resolver.resolve(host, service, error);
    std::lock_guard lock(state->mutex);
    for (const auto& r : results) state->endpoints.push_back(r.endpoint());
    state->error = error;
    state->done = true;
    state->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(state->mutex);
  if (!state->done_cv.wait_until(lock, deadline, [&] { return state->done; })) {
    throw TransportError("name resolution did not finish in time");
  }
  if (state->error || state->endpoints.empty()) throw TransportError("cannot resolve " + url.host);
  return state->endpoints;
}

void prepare_client_context(asio::ssl::context& context) {
  SSL_CTX* ctx = context.native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) throw TransportError("cannot require TLS 1.2");
  // Reads SSL_CERT_FILE / SSL_CERT_DIR when set, the system store otherwise.
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) throw TransportError("cannot load the trust store");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
}

void expect_peer(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      throw TransportError("cannot verify the address");
    }
  } else if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
    throw TransportError("cannot set the server name");
  }
}

}  // namespace qv::net::detail
