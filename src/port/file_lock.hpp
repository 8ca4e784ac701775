#pragma once
// An exclusive lock on the first byte of a small file, tried without waiting:
// the single-instance guard of the desktop window. The lock belongs to the
// open file, so a second FileLock on the same path fails even inside one
// process, and it is released when the file is closed or the process ends.
#include <filesystem>

namespace qv::port {

class FileLock {
 public:
  // Opens the file for appending (creating it), writes the single byte "0"
  // when it is empty. Throws std::system_error when the file cannot be opened.
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();  // close()
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Tries the lock of the first byte without waiting: false when another open
  // file holds it. Throws std::system_error on any other failure.
  bool try_lock();
  bool locked() const { return locked_; }
  // Closes the file, which releases the lock. Safe to call twice.
  void close();

 private:
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace qv::port
