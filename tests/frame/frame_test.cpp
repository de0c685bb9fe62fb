/*
 * Checks what dr_log leaves in PELCOR.log and on standard output. The fixture loads a machine
 * before each test, so the log already holds the banner and the attach record, and expected texts
 * build on that prefix.
 */
#include <string>

#include "frame/frame.h"
#include "iso/model.h"
#include "support/fixture.h"

namespace {

using namespace pelcor_test;

const std::string banner =
    "\n\n*******************************OB VA7  Debug Logs ********************\n"
    "ZV-TARVELON DR :PELCOR.Log\n";

class FrameTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    clear_image_model();
    use_home_machine();
  }
};

TEST_F(FrameTest, LogStartsWithBannerAndAttachRecord) {
  EXPECT_EQ(log(), banner + "DRcreate Image is executed.\r\n\n");
  EXPECT_EQ(work_dir, "C:\\DR\\");
}

// The line feed is added whatever the message ends with: "own line end\n" is stored with two, and
// a final \r\n becomes \r\n\n.
TEST_F(FrameTest, EveryRecordGetsOneLineFeed) {
  dr_log("no line end");
  dr_log("own line end\n");
  dr_log("value %d, text %s\r\n", 42, "x");
  EXPECT_EQ(log(), banner + "DRcreate Image is executed.\r\n\n" + "no line end\n" + "own line end\n\n" +
                       "value 42, text x\r\n\n");
}

TEST_F(FrameTest, LongMessagesAreCut) {
  const std::string text(1500, 'x');
  dr_log("%s", text.c_str());
  const std::string got = log();
  EXPECT_EQ(got.substr(got.size() - 1023), std::string(1022, 'x') + "\n");
}

TEST_F(FrameTest, DeletedLogLeavesMessagesOnStandardOutput) {
  fs::remove(home() / "PELCOR.log");
  testing::internal::CaptureStdout();
  dr_log("after delete");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(home() / "PELCOR.log"));
  // Standard output ends the message with \r\n, where the log file gets a lone \n.
  EXPECT_NE(out.find("after delete\r\n"), std::string::npos);
  EXPECT_NE(out.find("WriteFile for pelcor.dll failed with : 6\r\n"), std::string::npos);
}

TEST_F(FrameTest, HomeOfAnyLengthKeepsItsLog) {
  for (const std::size_t length : {88u, 200u}) {
    // The drive prefix takes 3 characters, so 88 gives 85 letters and a home path of exactly 88.
    std::string name(length - 3, 'H');  // "C:\" + name
    fs::create_directories(root / "c" / name);
    // Single quotes make this a TOML literal string, so the backslash needs no second escape.
    ASSERT_TRUE(use_machine("home = 'C:\\" + name + "'\n[drives]\nC = \"c\"\n"));
    dr_log("deep");
    EXPECT_EQ(read_file(root / "c" / name / "PELCOR.log"),
              banner + "DRcreate Image is executed.\r\n\n" + "deep\n")
        << length;
  }
}

}  // namespace
