// Updates under every fault the disk can throw at them: full after any number
// of bytes, a read error at any point, a refused rename. Each time the image
// is either as it was or exactly what the clean update made of it, and no
// REWRITE.001 is left behind.
#include "iso/model.h"
#include "pelcor.h"
#include "platform/faults.h"
#include "support/sweep.h"
#include "update_fixture.h"

namespace update_test {
namespace {

using pelcor_test::describe;
using pelcor_test::fault_point;

class UpdateFaults : public UpdateTest {
 protected:
  void TearDown() override {
    win::faults::disarm();
    UpdateTest::TearDown();
  }
  std::vector<std::string> spared() const { return {(home() / "PELCOR.log").string()}; }

  // Runs `change` cleanly from `before`, then once with a fault at every point
  // of the clean run.
  template <typename Change>
  void sweep(const std::string& before, Change change) {
    pelcor_test::write_file(image_path(), before);
    win::faults::plan counting;
    counting.spared = spared();
    win::faults::arm(counting);
    ASSERT_EQ(change(), 1) << log();
    const win::faults::tally clean = win::faults::counted();
    win::faults::disarm();
    const std::string changed = image();
    ASSERT_FALSE(changed == before);

    const std::vector<fault_point> points = pelcor_test::points_of(clean);
    ASSERT_GT(clean.writes, 5u);
    ASSERT_GT(clean.renames, 0u);
    for (const fault_point& point : points) {
      SCOPED_TRACE(describe(point));
      pelcor_test::write_file(image_path(), before);
      win::faults::arm(pelcor_test::plan_for(point, spared()));
      const int result = change();
      win::faults::disarm();
      const std::string now = image();
      EXPECT_FALSE(rewrite_left());
      if (result == 1) {
        EXPECT_TRUE(now == changed) << "the image is neither the old one nor the updated one";
      } else {
        EXPECT_TRUE(now == before) << "a failed update changed the image";
        EXPECT_NE(log().find(pelcor_test::logged_code(point)), std::string::npos) << "the log does not say why\n"
                                                                                  << log();
      }
    }
    RecordProperty("fault_points", static_cast<int>(points.size()));
  }
};

TEST_F(UpdateFaults, AGrowingReplacement) {
  build_tree(pattern(4096, 1), {{"NTLDR", "\\", pattern(5000, 2)},
                                {"ACPI.SYS", "\\I386", pattern(3000, 3)},
                                {"HAL.DLL", "\\I386", pattern(9000, 4)}});
  put("c/NEW/ACPI.SYS", pattern(7000, 5));
  sweep(image(), [] { return UpdateIsoImage("C:\\NEW\\ACPI.SYS"); });
}

TEST_F(UpdateFaults, AnInsertion) {
  build_tree(pattern(4096, 1), {{"NTLDR", "\\", pattern(5000, 2)}, {"ACPI.SYS", "\\I386", pattern(3000, 3)}});
  put("c/NEW/NEW.TXT", pattern(5000, 6));
  pelcor_test::write_file(home() / "list.txt", "");
  sweep(image(), [this] {
    clear_image_model();
    add_dir("\\", 1);
    return read_list("outputfile=KAVRY.ISO\nmode=insert\ninsert_location=\\NTLDR\nboot_image=C:\\DR\\boot.img\n"
                     "file=C:\\NEW\\NEW.TXT,\\I386") == cfg_outcome::image_changed
               ? 1
               : 0;
  });
}

}  // namespace
}  // namespace update_test
