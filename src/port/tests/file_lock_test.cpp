#include <gtest/gtest.h>

#include <cstdio>
#include <system_error>

#include "port/file_lock.hpp"
#include "support/testsupport.hpp"

namespace qv::port {
namespace {

TEST(FileLock, OneHolderPerFileUntilClosed) {
  qv::test::TempDir dir;
  const auto path = dir / "window.lock";
  FileLock first(path);
  ASSERT_TRUE(first.try_lock());
  EXPECT_EQ(qv::test::read_file(path), "0");

  FileLock second(path);  // another open of the same file, even in this process
  EXPECT_FALSE(second.try_lock());
  EXPECT_FALSE(second.locked());
  EXPECT_EQ(qv::test::read_file(path), "0");  // the byte is written once only

  first.close();
  first.close();
  EXPECT_TRUE(second.try_lock());
}

TEST(FileLock, KeepsExistingContentAndRefusesAMissingFolder) {
  qv::test::TempDir dir;
  {
    std::FILE* f = std::fopen((dir / "demo-window.lock").c_str(), "w");
    std::fputs("1", f);
    std::fclose(f);
  }
  FileLock lock(dir / "demo-window.lock");
  EXPECT_TRUE(lock.try_lock());
  EXPECT_EQ(qv::test::read_file(dir / "demo-window.lock"), "1");
  EXPECT_THROW(FileLock(dir / "missing" / "window.lock"), std::system_error);
}

}  // namespace
}  // namespace qv::port
