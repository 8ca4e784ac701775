#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "shells/activation.hpp"

namespace qv::shells {

namespace {

constexpr int REPLY_LIMIT_MS = 3000;

std::string socket_name(bool demo) { return demo ? "demo-window.sock" : "window.sock"; }

// A socket address for `dir`/`name`. Long folder paths do not fit the address,
// so the folder is then reached through an open descriptor of it (kept in
// `dir_fd`, closed by the caller).
bool make_address(const std::filesystem::path& dir, const std::string& name, sockaddr_un& address, int& dir_fd) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::string path = (dir / name).string();
  if (path.size() >= sizeof(address.sun_path)) {
    dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
    if (path.size() >= sizeof(address.sun_path)) return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Reads up to a line end, at most `limit` bytes, within `ms` milliseconds.
std::string read_line(int fd, std::size_t limit, int ms) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (line.size() < limit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

void send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

struct ActivationListener::Impl {
  std::string title;
  std::function<bool()> present;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::filesystem::path path;
  std::thread thread;

  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request = read_line(client, 4096, REPLY_LIMIT_MS);
      bool found = request == "activate " + title && present();
      send_all(client, found ? "1\n" : "0\n");
      ::close(client);
    }
  }
};

ActivationListener::ActivationListener(const std::filesystem::path& data_dir, bool demo, std::string title,
                                       std::function<bool()> present)
    : impl_(std::make_unique<Impl>()) {
  impl_->title = std::move(title);
  impl_->present = std::move(present);
  impl_->path = data_dir / socket_name(demo);
  sockaddr_un address{};
  int dir_fd = -1;
  bool addressed = make_address(data_dir, socket_name(demo), address, dir_fd);
  int fd = addressed ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  // The caller holds the window lock, so a socket file left here belongs to a
  // start that ended without cleaning up.
  ::unlink(address.sun_path);
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::chmod(address.sun_path, 0600) == 0 && ::listen(fd, 4) == 0 && ::pipe2(impl_->wake, O_CLOEXEC) == 0;
  int saved = errno;
  if (dir_fd >= 0) ::close(dir_fd);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    throw std::system_error(saved, std::generic_category(), "activation socket");
  }
  impl_->listen_fd = fd;
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

ActivationListener::~ActivationListener() {
  if (impl_->wake[1] >= 0) (void)!::write(impl_->wake[1], "x", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  std::error_code ec;
  std::filesystem::remove(impl_->path, ec);
}

bool activate_running_window(const std::filesystem::path& data_dir, bool demo, const std::string& title) {
  sockaddr_un address{};
  int dir_fd = -1;
  bool found = false;
  if (make_address(data_dir, socket_name(demo), address, dir_fd)) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      send_all(fd, "activate " + title + "\n");
      found = read_line(fd, 16, REPLY_LIMIT_MS) == "1";
    }
    if (fd >= 0) ::close(fd);
  }
  if (dir_fd >= 0) ::close(dir_fd);
  return found;
}

}  // namespace qv::shells
