// A build under every fault the disk can throw at it: full after any number
// of bytes, a read error at any point, a refused rename. Each time the export
// says it failed, the log says why, the last good image is as it was and no
// other file is left half written; the next build then succeeds.
#include <map>
#include <set>
#include <string>

#include "demo.h"
#include "frame/frame.h"
#include "iso/model.h"
#include "pelcor.h"
#include "platform/faults.h"
#include "demo_test.h"
#include "support/sweep.h"
#include "support/tree.h"

namespace {

using namespace pelcor_test;

class CreateFaultsTest : public prepare_test::DemoTest {
 protected:
  void SetUp() override {
    DemoTest::SetUp();
    fresh();
  }
  void TearDown() override {
    win::faults::disarm();
    DemoTest::TearDown();
  }
  // The machine's files, without the log.
  tree machine_files() const { return read_tree(root, {"PELCOR.log"}); }
  // The library as freshly loaded, on the machine's files as `files` holds them.
  void fresh(const tree* files = nullptr) {
    if (files != nullptr) restore_tree(root, *files, {"PELCOR.log"});
    load();
    reset_scsi_drivers();
  }
  std::vector<std::string> spared() const { return {(home() / "PELCOR.log").string()}; }
};

TEST_F(CreateFaultsTest, EveryFaultOfABuildKeepsTheLastGoodImage) {
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1) << log();
  const tree before = machine_files();
  const std::string good_image = before.at("c/DR/KAVRY.ISO");

  // A clean build from there: what it leaves, and the points of its tally.
  fresh(&before);
  // Every whole version a file is replaced by on the way counts as whole.
  std::map<std::string, std::set<std::string>> versions;
  win::faults::plan counting;
  counting.spared = spared();
  counting.after_rename = [&](const char* target) {
    versions[fs::path(target).lexically_relative(root).generic_string()].insert(read_file(target));
  };
  win::faults::arm(counting);
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1) << log();
  const win::faults::tally clean = win::faults::counted();
  win::faults::disarm();
  const tree after = machine_files();
  for (const auto& [name, bytes] : after) versions[name].insert(bytes);
  const std::vector<fault_point> points = points_of(clean);
  ASSERT_GT(clean.writes, 10u);
  ASSERT_GT(clean.renames, 0u);

  for (const fault_point& point : points) {
    SCOPED_TRACE(describe(point));
    fresh(&before);
    win::faults::arm(plan_for(point, spared()));
    const int result = CreateIsoImage(demo::setup_source);
    win::faults::disarm();
    const std::string said = log();

    EXPECT_NE(result, 1) << said;
    EXPECT_TRUE(said.find("no image written") != std::string::npos ||
                said.find("the image was not written") != std::string::npos)
        << said;
    EXPECT_NE(said.find(logged_code(point)), std::string::npos) << "the log does not say why\n" << said;
    const tree now = machine_files();
    EXPECT_EQ(now.count("c/DR/KAVRY.ISO") ? now.at("c/DR/KAVRY.ISO") == good_image : false, true);
    // Every other file is as it was, or whole as the clean build wrote it.
    for (const std::string& name : tree_changes(before, now)) {
      if (name == "c/DR/list.txt") continue;  // the next build writes it afresh
      EXPECT_TRUE(now.count(name) && versions[name].count(now.at(name)))
          << name << " is neither as it was nor a version a good build writes\n" << said;
    }

    fresh();
    ASSERT_EQ(CreateIsoImage(demo::setup_source), 1) << log();
  }
  RecordProperty("fault_points", static_cast<int>(points.size()));
}

}  // namespace
