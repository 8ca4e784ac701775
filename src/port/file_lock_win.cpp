// The C runtime's byte-range locking of the first byte, as the desktop shell
// on Windows uses it.
#include "port/file_lock.hpp"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/locking.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace qv::port {

namespace {
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }
}  // namespace

FileLock::FileLock(const std::filesystem::path& path) {
  if (_wsopen_s(&fd_, path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                _S_IREAD | _S_IWRITE) != 0)
    fail("open lock file");
  if (_filelengthi64(fd_) == 0) {
    if (_write(fd_, "0", 1) != 1 || _commit(fd_) != 0) fail("write lock file");
  }
}

FileLock::~FileLock() { close(); }

bool FileLock::try_lock() {
  if (locked_) return true;
  if (_lseeki64(fd_, 0, SEEK_SET) < 0) fail("seek lock file");
  if (_locking(fd_, _LK_NBLCK, 1) == 0) {
    locked_ = true;
    return true;
  }
  if (errno == EACCES || errno == EDEADLOCK) return false;
  fail("lock file");
}

void FileLock::close() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  locked_ = false;
}

}  // namespace qv::port
