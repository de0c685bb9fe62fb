// Threads through handles, and the transfers one thread makes while another
// opens, reads and closes other files.
#include <algorithm>
#include <atomic>

#include "platform/copy.h"
#include "platform/faults.h"
#include "platform_test.h"

namespace {

using namespace platform_test;

class Threads : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    fs::create_directories(root / "c");
    ASSERT_TRUE(load("[drives]\nC = \"c\"\n"));
  }
  void TearDown() override {
    win::faults::disarm();
    PlatformTest::TearDown();
  }
};

struct gate {
  std::atomic<bool> open{false};
  std::atomic<bool> passed{false};
};

win::DWORD WIN_STDCALL wait_at(win::LPVOID parameter) {
  auto& g = *static_cast<gate*>(parameter);
  while (!g.open.load()) {
  }
  g.passed.store(true);
  return 7;
}

TEST_F(Threads, AThreadRunsAndEndsWithItsAnswer) {
  gate g;
  win::DWORD id = 0;
  win::HANDLE thread = win::CreateThread(nullptr, 0, wait_at, &g, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  win::DWORD code = 0;
  ASSERT_TRUE(win::GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, win::STILL_ACTIVE);
  g.open.store(true);
  EXPECT_EQ(win::WaitForSingleObject(thread, win::INFINITE), win::WAIT_OBJECT_0);
  EXPECT_TRUE(g.passed.load());
  ASSERT_TRUE(win::GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(win::CloseHandle(thread));
  // Its handle is gone with it.
  EXPECT_FALSE(win::GetExitCodeThread(thread, &code));
  EXPECT_EQ(win::GetLastError(), 6u);
}

TEST_F(Threads, OnlyAThreadIsWaitedFor) {
  put("c/file.txt", "x");
  win::HANDLE file = win::CreateFileA("C:\\file.txt", win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                      win::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::WaitForSingleObject(file, win::INFINITE), win::WAIT_FAILED);
  EXPECT_EQ(win::GetLastError(), 6u);
  win::DWORD code = 0;
  EXPECT_FALSE(win::GetExitCodeThread(file, &code));
  EXPECT_TRUE(win::CloseHandle(file));
  EXPECT_EQ(win::CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(win::GetLastError(), 87u);
}

// A copy on one thread while the other opens, reads and closes files by
// name: both get their bytes, and each thread keeps its own last error.
struct copy_job {
  int from = -1;
  int to = -1;
  std::int64_t length = 0;
  std::int64_t copied = -1;
  win::copy_fault fault = win::copy_fault::none;
};

// The copy goes in many pieces, as a rewrite copies the runs between its
// gaps: each piece looks its descriptors up again.
win::DWORD WIN_STDCALL copy_beside(win::LPVOID parameter) {
  auto& job = *static_cast<copy_job*>(parameter);
  win::SetLastError(0);
  constexpr std::int64_t piece = 64 * 1024;
  job.copied = 0;
  for (std::int64_t at = 0; at < job.length && job.fault == win::copy_fault::none; at += piece)
    job.copied += win::copy_range(job.from, at, job.to, 2048 + at, std::min(piece, job.length - at), &job.fault);
  return win::GetLastError();
}

TEST_F(Threads, ACopyOnOneThreadWhileAnotherOpensAndReads) {
  std::string data;
  for (int i = 0; i < (8 << 20); ++i) data += static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  put("c/big.bin", data);
  for (int f = 0; f < 20; ++f) put("c/small" + std::to_string(f) + ".txt", std::string(100 + f, static_cast<char>('A' + f)));

  for (const bool armed : {false, true}) {
    SCOPED_TRACE(armed ? "the fault switch armed, counting" : "disarmed");
    // Armed without a fault, the switch counts both threads' transfers.
    if (armed) win::faults::arm(win::faults::plan{});
    copy_job job;
    job.from = win::_open("C:\\big.bin", win::_O_RDONLY | win::_O_BINARY);
    job.to = win::_open("C:\\copy.bin", win::_O_RDWR | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY, win::_S_IWRITE);
    job.length = static_cast<std::int64_t>(data.size());
    ASSERT_GE(job.from, 0);
    ASSERT_GE(job.to, 0);
    win::HANDLE thread = win::CreateThread(nullptr, 0, copy_beside, &job, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // All twenty open at once, then closed: the table of descriptors grows
    // and shrinks around the copy's two.
    std::uint64_t read_here = 0;
    for (int round = 0; round < 50; ++round) {
      int fds[20];
      for (int f = 0; f < 20; ++f) {
        const std::string name = "C:\\SMALL" + std::to_string(f) + ".TXT";
        fds[f] = win::_open(name.c_str(), win::_O_RDONLY | win::_O_BINARY);
        ASSERT_GE(fds[f], 0) << name;
        char bytes[200];
        const std::int64_t got = win::read_range(fds[f], 0, bytes, sizeof bytes);
        EXPECT_EQ(got, 100 + f);
        read_here += static_cast<std::uint64_t>(got);
        EXPECT_EQ(bytes[0], 'A' + f);
        // A name that is not there: this thread's error, not the copy's.
        EXPECT_EQ(win::_open("C:\\missing.txt", win::_O_RDONLY), -1);
        EXPECT_EQ(win::GetLastError(), 2u);
      }
      for (int f = round % 2 ? 19 : 0; f >= 0 && f < 20; f += round % 2 ? -1 : 1) EXPECT_EQ(win::_close(fds[f]), 0);
    }
    ASSERT_EQ(win::WaitForSingleObject(thread, win::INFINITE), win::WAIT_OBJECT_0);
    win::DWORD code = 1;
    ASSERT_TRUE(win::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u) << "the copy's own last error";
    EXPECT_TRUE(win::CloseHandle(thread));
    EXPECT_EQ(job.copied, job.length);
    EXPECT_EQ(job.fault, win::copy_fault::none);
    EXPECT_EQ(win::_close(job.from), 0);
    EXPECT_EQ(win::_close(job.to), 0);
    if (armed) {
      EXPECT_EQ(win::faults::counted().bytes_read, read_here + data.size());
      EXPECT_EQ(win::faults::counted().bytes_written, data.size());
      win::faults::disarm();
    }
    const std::string copy = read_file(root / "c" / "copy.bin");
    ASSERT_EQ(copy.size(), data.size() + 2048);
    EXPECT_TRUE(copy.substr(2048) == data);
  }
}

}  // namespace
