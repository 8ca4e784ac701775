#include "port/file_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qv::port {

namespace {
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }
}  // namespace

FileLock::FileLock(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) fail("open lock file");
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && info.st_size == 0) {
    if (::write(fd_, "0", 1) != 1 || ::fsync(fd_) != 0) {
      int saved = errno;
      ::close(fd_);
      fd_ = -1;
      errno = saved;
      fail("write lock file");
    }
  }
}

FileLock::~FileLock() { close(); }

bool FileLock::try_lock() {
  if (locked_) return true;
  // Open-file-description locks: unlike classic record locks they are not
  // dropped when another descriptor of the same file in this process closes.
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 1;
  if (::fcntl(fd_, F_OFD_SETLK, &region) == 0) {
    locked_ = true;
    return true;
  }
  if (errno == EAGAIN || errno == EACCES) return false;
  fail("lock file");
}

void FileLock::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  locked_ = false;
}

}  // namespace qv::port
