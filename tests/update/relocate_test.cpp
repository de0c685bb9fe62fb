// The relocation itself, on gaps a replacement or an insertion of a built
// image never opens: in front of a directory, so that the directory, its
// path table entries and every record pointing at it move.
#include <algorithm>
#include <functional>

#include "iso/model.h"
#include "platform/copy.h"
#include "platform/faults.h"
#include "platform/win32.h"
#include "update/dirl.h"
#include "update/update.h"
#include "update_fixture.h"

namespace update_test {
namespace {

constexpr std::size_t sector = 2048;

std::uint32_t u32le(const std::string& bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint32_t u32be(const std::string& bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
  return std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[0]} << 24;
}

class Relocating : public UpdateTest {};

// The image: path tables at 19 and 20, the root at 21, I386 at 22, SYSTEM32
// at 23, then the files. A gap of two sectors at 22 moves I386, SYSTEM32 and
// every file; the root stays.
TEST_F(Relocating, AGapInFrontOfADirectoryMovesItAndEverythingPointingAtIt) {
  const std::vector<tree_file> files = {{"NTLDR", "\\", pattern(5000, 2)},
                                        {"ACPI.SYS", "\\I386", pattern(3000, 3)},
                                        {"KERNEL.EXE", "\\I386\\SYSTEM32", pattern(7000, 4)}};
  build_tree(pattern(4096, 1), files);
  const std::string before = image();
  ASSERT_FALSE(read_back());
  ASSERT_EQ(read_tree.resolve_path("\\I386")->extent, 22u);
  ASSERT_EQ(read_tree.resolve_path("\\I386\\SYSTEM32")->extent, 23u);

  const int source = win::_open("C:\\DR\\KAVRY.ISO", win::_O_RDONLY | win::_O_BINARY);
  const int target = win::_open("C:\\DR\\MOVED.ISO", win::_O_RDWR | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY,
                                win::_S_IREAD | win::_S_IWRITE);
  ASSERT_NE(source, -1);
  ASSERT_NE(target, -1);
  rewrite_plan plan;
  plan.gaps.push_back({22, 2});
  const step_result result = alter_entities(plan, read_tree, source, target);
  win::_close(source);
  win::_close(target);
  ASSERT_FALSE(result) << result->message;

  const std::string moved = image("MOVED.ISO");
  EXPECT_EQ(moved.size(), before.size() + 2 * sector);
  // The system area, the boot record and the terminator stay as they were;
  // the files' data lies two sectors on.
  EXPECT_TRUE(moved.substr(0, 15 * sector) == before.substr(0, 15 * sector));
  EXPECT_TRUE(moved.substr(17 * sector, 2 * sector) == before.substr(17 * sector, 2 * sector));
  EXPECT_TRUE(moved.substr(26 * sector) == before.substr(24 * sector));
  // The L and M path tables: the root at 21 stays, I386 and SYSTEM32 two on.
  EXPECT_EQ(u32le(moved, 19 * sector + 2), 21u);
  EXPECT_EQ(u32le(moved, 19 * sector + 10 + 2), 24u);
  EXPECT_EQ(u32be(moved, 20 * sector + 10 + 2), 24u);
  EXPECT_EQ(u32le(moved, 19 * sector + 22 + 2), 25u);
  EXPECT_EQ(u32be(moved, 20 * sector + 22 + 2), 25u);

  expect_sound("MOVED.ISO", expected(files));
  ASSERT_FALSE(read_back("MOVED.ISO"));
  EXPECT_EQ(read_tree.resolve_path("\\")->extent, 21u);
  EXPECT_EQ(read_tree.resolve_path("\\I386")->extent, 24u);
  EXPECT_EQ(read_tree.node_by_name_and_parent("I386", 1)->extent, 24u);  // the record in the root
  EXPECT_EQ(read_tree.resolve_path("\\I386\\SYSTEM32")->extent, 25u);
  EXPECT_EQ(read_tree.node_by_name_and_parent("..", 3)->extent, 24u);  // SYSTEM32's parent record
  EXPECT_EQ(read_tree.node_by_name_and_parent(".", 2)->extent, 24u);
  EXPECT_EQ(read_tree.facts.boot->load_rba, 26u);
}

// A gap among the volume descriptors, or one that would tear a file or a
// directory apart, is refused before anything is written.
TEST_F(Relocating, GapsThatCannotBeOpenedAreRefused) {
  build_tree(pattern(4096, 1), {{"NTLDR", "\\", pattern(5000, 2)}, {"ACPI.SYS", "\\I386", pattern(3000, 3)}});
  ASSERT_FALSE(read_back());
  const std::uint32_t ntldr = read_tree.resolve_path("\\NTLDR")->extent;
  struct {
    std::uint32_t at;
    const char* refusal;
  } const cases[] = {{17, "among the volume descriptors"}, {ntldr + 1, "inside \\NTLDR"}};
  for (const auto& c : cases) {
    const int source = win::_open("C:\\DR\\KAVRY.ISO", win::_O_RDONLY | win::_O_BINARY);
    const int target = win::_open("C:\\DR\\MOVED.ISO", win::_O_RDWR | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY,
                                  win::_S_IREAD | win::_S_IWRITE);
    rewrite_plan plan;
    plan.gaps.push_back({c.at, 1});
    const step_result result = alter_entities(plan, read_tree, source, target);
    win::_close(source);
    win::_close(target);
    ASSERT_TRUE(result) << c.at;
    EXPECT_NE(result->message.find(c.refusal), std::string::npos) << result->message;
    EXPECT_EQ(image("MOVED.ISO").size(), 0u);
  }
}

// With a job alongside, the sectors are copied on a thread of their own:
// the image written, and every failure's words, are those of the copy
// without one, while the job opens and reads other files by name.
TEST_F(Relocating, ACopyBesideAnotherJobWritesAndFailsAsOneWithout) {
  const std::vector<tree_file> files = {{"NTLDR", "\\", pattern(5000, 2)},
                                        {"ACPI.SYS", "\\I386", pattern(300000, 3)},
                                        {"KERNEL.EXE", "\\I386\\SYSTEM32", pattern(700000, 4)}};
  build_tree(pattern(4096, 1), files);
  ASSERT_FALSE(read_back());
  const std::uint32_t acpi = read_tree.resolve_path("\\I386\\ACPI.SYS")->extent;
  const std::uint32_t kernel = read_tree.resolve_path("\\I386\\SYSTEM32\\KERNEL.EXE")->extent;
  const std::string ntldr = (home() / "NTLDR").string();

  struct outcome {
    std::string message;
    std::string written;
  };
  const auto rewrite = [&](bool beside, const win::faults::plan* fault, int& job_reads) {
    const int source = win::_open("C:\\DR\\KAVRY.ISO", win::_O_RDONLY | win::_O_BINARY);
    const int target = win::_open("C:\\DR\\MOVED.ISO", win::_O_RDWR | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY,
                                  win::_S_IREAD | win::_S_IWRITE);
    EXPECT_NE(source, -1);
    EXPECT_NE(target, -1);
    rewrite_plan plan;
    plan.gaps.push_back({std::min(acpi, kernel), 3});
    plan.gaps.push_back({std::max(acpi, kernel), 1});
    job_reads = 0;
    const std::function<void()> job = [&] {
      for (int i = 0; i < 200; ++i) {
        const int fd = win::_open("C:\\DR\\NTLDR", win::_O_RDONLY | win::_O_BINARY);
        char first[16];
        if (fd >= 0 && win::read_range(fd, 0, first, sizeof first) == 16) ++job_reads;
        win::_close(fd);
      }
    };
    if (fault) win::faults::arm(*fault);
    const step_result result = beside ? alter_entities(plan, read_tree, source, target, job) : alter_entities(plan, read_tree, source, target);
    win::faults::disarm();
    win::_close(source);
    win::_close(target);
    return outcome{result ? result->message : "", image("MOVED.ISO")};
  };

  win::faults::plan full;
  full.write_budget = 400000;
  full.spared = {ntldr};
  win::faults::plan unreadable;
  unreadable.unreadable = {(home() / "KAVRY.ISO").string()};
  unreadable.spared = {ntldr};
  const struct {
    const char* name;
    const win::faults::plan* fault;
  } cases[] = {{"clean", nullptr}, {"the disk full part way", &full}, {"the image unreadable", &unreadable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int reads_alone = 0;
    int reads_beside = 0;
    const outcome alone = rewrite(false, c.fault, reads_alone);
    const outcome beside = rewrite(true, c.fault, reads_beside);
    EXPECT_EQ(beside.message, alone.message);
    EXPECT_TRUE(beside.written == alone.written) << "the two copies wrote different bytes";
    EXPECT_EQ(reads_beside, 200) << "the job alongside did not run whole";
    EXPECT_EQ(c.fault == nullptr, alone.message.empty()) << alone.message;
  }
  int reads = 0;
  rewrite(true, nullptr, reads);
  expect_sound("MOVED.ISO", expected(files));
}

}  // namespace
}  // namespace update_test
