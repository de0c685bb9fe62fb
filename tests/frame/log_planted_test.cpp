// The log's name taken after the log was made: each later message writes
// into the file made at load alone, never a link put in its place (to a file
// outside the home or to a folder), a second name of a file outside the home,
// another file, a pipe (which would wait forever for a reader) or a folder;
// the message then reaches standard output only, as for a deleted log.
// With directory listings kept, as during an export, the log is opened again
// from its folder; the rule holds there too.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "frame/frame.h"
#include "iso/model.h"
#include "platform/machine.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using pelcor_test::read_file;
using pelcor_test::write_file;

constexpr const char* outside_bytes = "outside the home, never written\n";

constexpr const char* planted_bytes = "a file of someone else's\n";

enum class Plant { link_outside, link_to_folder, hard_link_outside, new_file, pipe, folder };

struct log_case {
  Plant plant;
  bool listings_kept;
  friend void PrintTo(const log_case& c, std::ostream* os) {
    const char* names[] = {"a link to a file outside", "a link to a folder", "a second name of a file outside",
                           "another file", "a pipe", "a folder"};
    *os << names[static_cast<int>(c.plant)] << (c.listings_kept ? ", listings kept" : "");
  }
};

class LogPlanted : public pelcor_test::MachineTest, public ::testing::WithParamInterface<log_case> {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    clear_image_model();
    use_home_machine();
    write_file(root / "outside.txt", outside_bytes);
    fs::create_directories(root / "away");
    // A message that opened a pipe for writing would wait forever: the test
    // program ends instead.
    ::alarm(60);
  }
  void TearDown() override {
    ::alarm(0);
    win::keep_directory_listings(false);
    MachineTest::TearDown();
  }
};

TEST_P(LogPlanted, LaterMessagesNeverOpenWhatTookTheLogsName) {
  const log_case& c = GetParam();
  if (c.listings_kept) win::keep_directory_listings(true);
  dr_log("before");
  const fs::path at = home() / "PELCOR.log";
  ASSERT_NE(read_file(at).find("before\n"), std::string::npos);
  fs::remove(at);
  switch (c.plant) {
    case Plant::link_outside: fs::create_symlink(root / "outside.txt", at); break;
    case Plant::link_to_folder: fs::create_directory_symlink(root / "away", at); break;
    case Plant::hard_link_outside: fs::create_hard_link(root / "outside.txt", at); break;
    case Plant::new_file: write_file(at, planted_bytes); break;
    case Plant::pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
    case Plant::folder: fs::create_directory(at); break;
  }

  testing::internal::CaptureStdout();
  dr_log("after");
  dr_log("and again");
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out,
            "after\r\nWriteFile for pelcor.dll failed with : 6\r\n"
            "and again\r\nWriteFile for pelcor.dll failed with : 6\r\n");
  EXPECT_EQ(read_file(root / "outside.txt"), outside_bytes);
  EXPECT_TRUE(fs::is_empty(root / "away"));
  const fs::file_status s = fs::symlink_status(at);
  switch (c.plant) {
    case Plant::link_outside:
    case Plant::link_to_folder: EXPECT_TRUE(fs::is_symlink(s)); break;
    case Plant::hard_link_outside: EXPECT_EQ(fs::hard_link_count(at), 2u); break;
    case Plant::new_file: EXPECT_EQ(read_file(at), planted_bytes); break;
    case Plant::pipe: EXPECT_TRUE(fs::is_fifo(s)); break;
    case Plant::folder: EXPECT_TRUE(fs::is_directory(s) && fs::is_empty(at)); break;
  }
  fs::remove(at);
}

INSTANTIATE_TEST_SUITE_P(Frame, LogPlanted,
                         ::testing::Values(log_case{Plant::link_outside, false}, log_case{Plant::link_outside, true},
                                           log_case{Plant::link_to_folder, false},
                                           log_case{Plant::link_to_folder, true},
                                           log_case{Plant::hard_link_outside, false},
                                           log_case{Plant::hard_link_outside, true}, log_case{Plant::new_file, false},
                                           log_case{Plant::new_file, true}, log_case{Plant::pipe, false},
                                           log_case{Plant::pipe, true}, log_case{Plant::folder, false},
                                           log_case{Plant::folder, true}));

// The log moved aside and back under its name is still the file made at
// load: the messages go on into it.
TEST_F(LogPlanted, TheLogPutBackUnderItsNameIsWrittenAgain) {
  dr_log("before");
  const fs::path at = home() / "PELCOR.log";
  fs::rename(at, root / "aside.log");
  dr_log("while away");
  fs::rename(root / "aside.log", at);
  dr_log("after");
  const std::string got = read_file(at);
  EXPECT_NE(got.find("before\nafter\n"), std::string::npos) << got;
}

}  // namespace
