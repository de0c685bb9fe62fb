// Inserting a file into a built image through CreateIsoImage's insert mode:
// every result is what a fresh build gives with the new file entered right
// after the after file; every failure leaves the image as it was.
#include <sys/stat.h>

#include "iso/model.h"
#include "pelcor.h"
#include "platform/win32.h"
#include "update/dirl.h"
#include "update_fixture.h"

namespace update_test {
namespace {

constexpr std::size_t sector = 2048;

class Inserting : public UpdateTest {
 protected:
  // Runs CreateIsoImage on a template list that inserts C:\NEW\<name> into
  // `directory` after `after`. Answers its result.
  int insert(const std::string& name, const std::string& directory, const std::string& after) {
    pelcor_test::write_file(home() / "ZVList.txt",
                            "outputfile=KAVRY.ISO\r\nmode=insert\r\ninsert_location=" + after +
                                "\r\nboot_image=C:\\DR\\boot.img\r\nfile=C:\\NEW\\" + name + "," + directory + "\r\n");
    return CreateIsoImage("D:\\I386");
  }

  // The tree with `added` entered right after the file at `after_index`.
  static std::vector<tree_file> with(std::vector<tree_file> files, std::size_t after_index, tree_file added) {
    files.insert(files.begin() + static_cast<std::ptrdiff_t>(after_index + 1), std::move(added));
    return files;
  }
};

// The worked image: BOOT.IMG at 23 (720 sectors), NTLDR at 743, ACPI.SYS at
// 848 (100000 bytes), 897 sectors.
TEST_F(Inserting, TheWorkedImageAfterTheLastFileAndAfterTheBootImage) {
  const std::string boot = pattern(1474560, 1);
  const std::vector<tree_file> worked = {{"NTLDR", "\\", pattern(214416, 2)},
                                         {"acpi.sys", "\\I386", pattern(100000, 3)}};
  const std::string new_text = pattern(3000, 9);
  put("c/NEW/NEW.TXT", new_text);
  const tree_file added{"NEW.TXT", "\\I386", new_text};

  struct {
    const char* after;
    int after_index;  // -1: the boot image
    std::uint32_t new_extent, ntldr, acpi;
  } const cases[] = {
      {"\\I386\\ACPI.SYS", 1, 897, 743, 848},
      {"\\BOOT.IMG", -1, 743, 745, 850},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    build_tree(boot, worked);
    const std::string before = image();
    ASSERT_EQ(insert("NEW.TXT", "\\I386", c.after), 1) << log();
    EXPECT_FALSE(rewrite_left());
    const std::string after = image();

    ASSERT_FALSE(read_back());
    EXPECT_EQ(read_tree.resolve_path("\\I386\\NEW.TXT")->extent, c.new_extent);
    EXPECT_EQ(read_tree.resolve_path("\\I386\\NEW.TXT")->record_offset, 110u);
    EXPECT_EQ(read_tree.resolve_path("\\I386\\NEW.TXT")->size, 3000u);
    EXPECT_EQ(read_tree.resolve_path("\\NTLDR")->extent, c.ntldr);
    EXPECT_EQ(read_tree.resolve_path("\\I386\\ACPI.SYS")->extent, c.acpi);
    // The path tables and the boot catalog do not change.
    EXPECT_TRUE(after.substr(15 * sector, sector) == before.substr(15 * sector, sector));
    EXPECT_TRUE(after.substr(19 * sector, 2 * sector) == before.substr(19 * sector, 2 * sector));
    EXPECT_EQ(after.size(), before.size() + 2 * sector);

    std::vector<tree_file> fresh_tree = worked;
    fresh_tree.insert(fresh_tree.begin() + (c.after_index + 1), added);
    expect_sound("KAVRY.ISO", expected(fresh_tree));
    build_tree(boot, fresh_tree, "FRESH.ISO");
    EXPECT_TRUE(image("FRESH.ISO") == after) << "the insertion differs from a fresh build";
  }
}

// A directory whose records end close to byte 2048 needs a second sector for
// one more record: it grows to 4096 bytes, everything behind it moves a
// sector on (the boot image too, and the catalog follows), and the records
// that describe it carry its new length: its record in its parent (for the
// root, the primary volume descriptor's), its "." and its subdirectories' "..".
TEST_F(Inserting, ADirectoryThatIsFullGrowsBySector) {
  struct {
    const char* directory;
    int files;  // of 46-byte records, to fill the sector with SYSTEM32's 42
  } const cases[] = {{"\\I386", 42}, {"\\", 40}};  // the root also holds BOOT.IMG and OTHER
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    const std::string prefix = std::string(c.directory) == "\\" ? "" : c.directory;
    std::vector<tree_file> files;
    for (int i = 0; i < c.files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "FILE%04d.TXT", i);
      files.push_back({name, c.directory, pattern(100 + static_cast<std::size_t>(i) * 300, 10 + i)});
    }
    files.push_back({"KERNEL.EXE", prefix + "\\SYSTEM32", pattern(5000, 60)});
    files.push_back({"NTLDR", "\\OTHER", pattern(9000, 61)});
    const std::string new_text = pattern(7000, 62);
    put("c/NEW/NEW.TXT", new_text);

    build_tree(pattern(4096, 1), files);
    ASSERT_FALSE(read_back());
    ASSERT_EQ(read_tree.resolve_path(c.directory)->size, 2048u);
    const std::uint32_t boot_before = read_tree.resolve_path("\\BOOT.IMG")->extent;

    ASSERT_EQ(insert("NEW.TXT", c.directory, prefix + "\\FILE0010.TXT"), 1) << log();
    EXPECT_NE(log().find("Parent's directory records grew by a sector.."), std::string::npos);
    const auto fresh_tree = with(files, 10, {"NEW.TXT", c.directory, new_text});
    expect_sound("KAVRY.ISO", expected(fresh_tree));
    ASSERT_FALSE(read_back());
    EXPECT_EQ(read_tree.resolve_path(c.directory)->size, 4096u);
    EXPECT_EQ(read_tree.resolve_path("\\BOOT.IMG")->extent, boot_before + 1);
    EXPECT_EQ(read_tree.facts.boot->load_rba, boot_before + 1);
    const std::string after = image();
    build_tree(pattern(4096, 1), fresh_tree, "FRESH.ISO");
    EXPECT_TRUE(image("FRESH.ISO") == after) << "the insertion differs from a fresh build";
  }
}

// An empty new file takes no sector; an empty after file keeps its place
// where the new data starts.
TEST_F(Inserting, EmptyFilesOnEitherSide) {
  const std::vector<tree_file> files = {{"EMPTY.DAT", "\\I386", ""},
                                        {"ACPI.SYS", "\\I386", pattern(3000, 3)},
                                        {"NTLDR", "\\", pattern(5000, 2)}};
  put("c/NEW/ZERO.TXT", "");
  put("c/NEW/NEW.TXT", pattern(2500, 4));
  for (const auto& [name, after, index, bytes] :
       {std::tuple<const char*, const char*, std::size_t, std::string>{"ZERO.TXT", "\\I386\\ACPI.SYS", 1, ""},
        {"NEW.TXT", "\\I386\\EMPTY.DAT", 0, pattern(2500, 4)}}) {
    SCOPED_TRACE(name);
    build_tree(pattern(4096, 1), files);
    ASSERT_EQ(insert(name, "\\I386", after), 1) << log();
    const auto fresh_tree = with(files, index, {name, "\\I386", bytes});
    expect_sound("KAVRY.ISO", expected(fresh_tree));
    const std::string result = image();
    build_tree(pattern(4096, 1), fresh_tree, "FRESH.ISO");
    EXPECT_TRUE(image("FRESH.ISO") == result) << "the insertion differs from a fresh build";
  }
}

struct failure_case {
  const char* what;
  const char* name;  // of the source in C:\NEW
  const char* directory;
  const char* after;
  const char* message;
};

const failure_case failure_cases[] = {
    {"a name the directory holds", "ACPI.SYS", "\\I386", "\\NTLDR", "Add: file already has a directory entry here!\n"},
    {"a directory path naming a file", "NEW.TXT", "\\NTLDR", "\\NTLDR",
     "Add error: wrong type for add, not a directory on CD.\n"},
    {"a directory the image lacks", "NEW.TXT", "\\NOPE", "\\NTLDR", "Add error: home directory '\\NOPE' doesn't exist.\n"},
    {"a missing after file", "NEW.TXT", "\\I386", "\\I386\\NOPE.SYS",
     "Add error: the after file '\\I386\\NOPE.SYS' doesn't exist in CD.\n"},
    {"an after path naming a directory", "NEW.TXT", "\\I386", "\\I386",
     "Add error: the after file '\\I386' doesn't exist in CD.\n"},
    {"a source that does not exist", "GONE.TXT", "\\I386", "\\NTLDR",
     "Add error: couldn't open new source 'C:\\NEW\\GONE.TXT'\n"},
    {"'.' as the new name", ".", "\\I386", "\\NTLDR", "Add error: cannot add a '.' or '..' entry.\n"},
};

TEST_F(Inserting, AFailureLeavesTheImageAsItWas) {
  const std::vector<tree_file> files = {{"NTLDR", "\\", pattern(5000, 2)}, {"ACPI.SYS", "\\I386", pattern(3000, 3)}};
  build_tree(pattern(4096, 1), files);
  const std::string before = image();
  put("c/NEW/NEW.TXT", "new");
  put("c/NEW/ACPI.SYS", "new");
  for (const failure_case& c : failure_cases) {
    SCOPED_TRACE(c.what);
    const std::string log_before = log();
    testing::internal::CaptureStderr();
    EXPECT_EQ(insert(c.name, c.directory, c.after), 0);
    // Standard error is a text stream: the line ends in CR LF there.
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string line = std::string(c.message).substr(0, std::string(c.message).size() - 1) + "\r\n";
    EXPECT_NE(errors.find(line), std::string::npos) << errors;
    EXPECT_NE(log().substr(log_before.size()).find(c.message), std::string::npos);
    EXPECT_TRUE(image() == before);
    EXPECT_FALSE(rewrite_left());
  }

  // A source held by another program without sharing reading.
  win::HANDLE held = win::CreateFileA("C:\\NEW\\NEW.TXT", win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING,
                                      win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, win::INVALID_HANDLE_VALUE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(insert("NEW.TXT", "\\I386", "\\NTLDR"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Add error: couldn't open new source 'C:\\NEW\\NEW.TXT'"),
            std::string::npos);
  win::CloseHandle(held);
  EXPECT_TRUE(image() == before);
  EXPECT_FALSE(rewrite_left());

  // A named pipe as the source: opening it would wait for a writer.
  fs::create_directories(root / "c" / "NEW");
  ASSERT_EQ(::mkfifo((root / "c" / "NEW" / "PIPE.TXT").c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(insert("PIPE.TXT", "\\I386", "\\NTLDR"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Add error: new source 'C:\\NEW\\PIPE.TXT' is not a regular file"),
            std::string::npos);
  EXPECT_TRUE(image() == before);
  EXPECT_FALSE(rewrite_left());
}

}  // namespace
}  // namespace update_test
