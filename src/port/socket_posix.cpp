#include "port/socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qv::port {

namespace {

int remaining_ms(Deadline deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, 1 << 30));
}

Wait wait_for(Socket s, short events, Deadline deadline) {
  for (;;) {
    pollfd p{s, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return Wait::Ready;
    if (n == 0) return Wait::TimedOut;
    if (errno != EINTR) return Wait::Failed;
    if (std::chrono::steady_clock::now() >= deadline) return Wait::TimedOut;
  }
}

}  // namespace

Wait wait_readable(Socket s, Deadline deadline) { return wait_for(s, POLLIN, deadline); }

Wait wait_writable(Socket s, Deadline deadline) { return wait_for(s, POLLOUT, deadline); }

long receive(Socket s, char* out, std::size_t size, Deadline deadline) {
  for (;;) {
    if (wait_readable(s, deadline) != Wait::Ready) return -1;
    const ssize_t n = ::recv(s, out, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return -1;
  }
}

bool send_all(Socket s, std::string_view data, std::chrono::milliseconds op_timeout) {
  while (!data.empty()) {
    if (wait_writable(s, std::chrono::steady_clock::now() + op_timeout) != Wait::Ready) return false;
    const ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Socket accept_connection(Socket listener, bool& exhausted) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  exhausted = fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
  return fd < 0 ? kNoSocket : fd;
}

void shutdown_write(Socket s) { ::shutdown(s, SHUT_WR); }

void shutdown_read(Socket s) { ::shutdown(s, SHUT_RD); }

void close_socket(Socket s) { ::close(s); }

}  // namespace qv::port
