// Replacing a file of a built image through UpdateIsoImage: the image's own
// sectors where they do not move, the fresh build's bytes where they do.
#include <sys/stat.h>

#include "iso/model.h"
#include "pelcor.h"
#include "platform/win32.h"
#include "update/dirl.h"
#include "update/update.h"
#include "update_fixture.h"

namespace update_test {
namespace {

constexpr std::size_t sector = 2048;

struct replace_case {
  const char* what;
  std::size_t old_size;
  std::size_t new_size;
  bool acpi_last;     // ACPI.SYS is the last file of the image
  bool grows;         // everything behind the file moves
  bool equals_fresh;  // the result is what a fresh build of the new tree gives
};

const replace_case replace_cases[] = {
    {"same sectors, more bytes", 3000, 4000, false, false, true},
    {"same sectors, same size", 3000, 3000, false, false, true},
    {"fewer bytes in the same sector", 1000, 500, false, false, false},
    {"fewer sectors", 5000, 100, false, false, false},
    {"one sector more", 3000, 5000, false, true, true},
    {"many sectors more", 3000, 100000, false, true, true},
    {"from empty", 0, 3000, false, true, true},
    {"to empty", 3000, 0, false, false, false},
    {"the last file growing", 3000, 7000, true, true, true},
};

class Replacing : public UpdateTest {
 protected:
  // The tree around \I386\ACPI.SYS: files before it, behind it, deeper and
  // beside it in its own directory.
  std::vector<tree_file> tree(const std::string& acpi, bool acpi_last) {
    std::vector<tree_file> files = {{"NTLDR", "\\", pattern(5000, 2)},
                                    {"KERNEL.EXE", "\\I386\\SYSTEM32", pattern(7000, 4)},
                                    {"HAL.DLL", "\\I386", pattern(2048, 5)},
                                    {"TAIL.DAT", "\\", pattern(10000, 6)}};
    files.insert(acpi_last ? files.end() : files.begin() + 1, {"ACPI.SYS", "\\I386", acpi});
    return files;
  }
};

TEST_F(Replacing, EveryCaseLeavesASoundImage) {
  for (const replace_case& c : replace_cases) {
    SCOPED_TRACE(c.what);
    const std::string old_bytes = pattern(c.old_size, 3);
    const std::string new_bytes = pattern(c.new_size, 7);
    build_tree(pattern(4096, 1), tree(old_bytes, c.acpi_last));
    const std::string before = image();
    ASSERT_FALSE(read_back());
    const image_node acpi = *read_tree.resolve_path("\\I386\\ACPI.SYS");
    put("c/NEW/acpi.sys", new_bytes);

    const std::string log_before = log();
    ASSERT_EQ(UpdateIsoImage("C:\\NEW\\acpi.sys"), 1) << log().substr(log_before.size());
    const std::string after = image();
    EXPECT_FALSE(rewrite_left());
    EXPECT_FALSE(fs::exists(home() / "list.txt"));
    const std::string logged = log().substr(log_before.size());
    EXPECT_NE(logged.find("Replacing \\I386\\ACPI.SYS"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Altering size of file") != std::string::npos, c.old_size != c.new_size) << logged;

    const auto files = tree(new_bytes, c.acpi_last);
    expect_sound("KAVRY.ISO", expected(files));
    if (c.grows) {
      const std::size_t added = (c.new_size + sector - 1) / sector - (c.old_size + sector - 1) / sector;
      EXPECT_EQ(after.size(), before.size() + added * sector);
    } else {
      EXPECT_EQ(after.size(), before.size());
      // Only the file's sectors and its record's Data Length differ.
      const std::size_t first = acpi.extent * sector;
      const std::size_t record = 22 * sector + acpi.record_offset + 10;
      for (std::size_t i = 0; i < after.size(); ++i) {
        if (i >= first && i < first + std::max<std::size_t>(c.old_size, 1) + sector) continue;
        if (i >= record && i < record + 8) continue;
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
    if (c.old_size == 1000 && c.new_size == 500) {
      // What lay behind the new content in its sector stays.
      EXPECT_TRUE(after.substr(acpi.extent * sector, 1000) == new_bytes + old_bytes.substr(500, 500));
    }
    if (c.equals_fresh) {
      build_tree(pattern(4096, 1), files, "FRESH.ISO");
      EXPECT_TRUE(image("FRESH.ISO") == after) << "the update differs from a fresh build";
    }
  }
}

// An empty file whose record comes first shares its extent with the file
// replaced: the replacement finds the file itself, and only the file's own
// record changes.
TEST_F(Replacing, AnEmptyFileSharingTheExtentKeepsItsRecord) {
  const auto files_with = [](const std::string& acpi) {
    return std::vector<tree_file>{{"AAA.TXT", "\\I386", ""}, {"ACPI.SYS", "\\I386", acpi}, {"NTLDR", "\\", pattern(5000, 2)}};
  };
  for (const std::size_t size : {std::size_t{1000}, std::size_t{9000}}) {
    SCOPED_TRACE(size);
    build_tree(pattern(4096, 1), files_with(pattern(3000, 3)));
    put("c/NEW/ACPI.SYS", pattern(size, 8));
    ASSERT_EQ(UpdateIsoImage("C:\\NEW\\ACPI.SYS"), 1) << log();
    ASSERT_FALSE(read_back());
    EXPECT_EQ(read_tree.resolve_path("\\I386\\AAA.TXT")->size, 0u);
    EXPECT_EQ(read_tree.resolve_path("\\I386\\ACPI.SYS")->size, size);
    EXPECT_EQ(read_tree.resolve_path("\\I386\\AAA.TXT")->extent, read_tree.resolve_path("\\I386\\ACPI.SYS")->extent);
    expect_sound("KAVRY.ISO", expected(files_with(pattern(size, 8))));
  }
}

// Every way a replacement can fail leaves the image as it was, removes
// REWRITE.001, logs why and answers 0 to a host that keeps running.
struct failure_case {
  const char* what;
  const char* source;
  void (*prepare)(const fs::path& root);  // the machine's folder
  const char* logged;
};

const failure_case failure_cases[] = {
    {"a file the image does not hold", "C:\\NEW\\MISSING.SYS",
     [](const fs::path& r) { pelcor_test::write_file(r / "c/NEW/MISSING.SYS", "new"); }, "Add Error: file to replace doesn't exist"},
    {"a directory", "C:\\NEW\\SYSTEM32", [](const fs::path& r) { pelcor_test::write_file(r / "c/NEW/SYSTEM32", "new"); },
     "Replace Error: cannot replace directories."},
    {"the directory's '.'", "C:\\NEW\\.", [](const fs::path&) {}, "Replace error: cannot replace '.' or '..'"},
    {"a source that does not exist", "C:\\NEW\\ACPI.SYS", [](const fs::path&) {},
     "Replace error: couldn't open C:\\NEW\\ACPI.SYS"},
    {"a folder as the source", "C:\\NEW\\ACPI.SYS",
     [](const fs::path& r) { fs::create_directories(r / "c" / "NEW" / "ACPI.SYS"); },
     "Replace error: C:\\NEW\\ACPI.SYS is not a regular file"},
    // Opening a pipe would wait for a writer that never comes.
    {"a named pipe as the source", "C:\\NEW\\ACPI.SYS",
     [](const fs::path& r) {
       fs::create_directories(r / "c" / "NEW");
       ASSERT_EQ(::mkfifo((r / "c" / "NEW" / "ACPI.SYS").c_str(), 0600), 0);
     },
     "Replace error: C:\\NEW\\ACPI.SYS is not a regular file"},
    {"a REWRITE.001 that cannot be created", "C:\\NEW\\ACPI.SYS",
     [](const fs::path& r) {
       pelcor_test::write_file(r / "c/NEW/ACPI.SYS", pattern(9000, 8));
       fs::create_directories(r / "c" / "DR" / "REWRITE.001");
     },
     "Add Error: Couldn't create REWRITE.001"},
};

TEST_F(Replacing, AFailureLeavesTheImageAsItWas) {
  for (const failure_case& c : failure_cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "c" / "NEW");
    fs::remove_all(home() / "REWRITE.001");
    build_tree(pattern(4096, 1), tree(pattern(3000, 3), false));
    const std::string before = image();
    c.prepare(root);
    const std::string log_before = log();
    EXPECT_EQ(UpdateIsoImage(c.source), 0);
    EXPECT_TRUE(image() == before);
    const std::string logged = log().substr(log_before.size());
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    EXPECT_NE(logged.find("is left as it was"), std::string::npos) << logged;
    EXPECT_FALSE(fs::exists(home() / "list.txt"));
    if (std::string(c.what) != "a REWRITE.001 that cannot be created") {
      EXPECT_FALSE(rewrite_left());
    }
  }
  // The folder in REWRITE.001's place is not ours to remove.
  EXPECT_TRUE(fs::is_directory(home() / "REWRITE.001"));
}

// A source another program holds open without sharing reading cannot be
// read; an image that another program holds open without sharing deletion
// cannot be replaced by the rename. Either way the image stays.
TEST_F(Replacing, FilesHeldByOthersLeaveTheImageAsItWas) {
  build_tree(pattern(4096, 1), tree(pattern(3000, 3), false));
  const std::string before = image();
  put("c/NEW/ACPI.SYS", pattern(9000, 8));

  win::HANDLE source = win::CreateFileA("C:\\NEW\\ACPI.SYS", win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING,
                                        win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(source, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(UpdateIsoImage("C:\\NEW\\ACPI.SYS"), 0);
  win::CloseHandle(source);
  EXPECT_TRUE(image() == before);
  EXPECT_FALSE(rewrite_left());
  EXPECT_NE(log().find("Replace error: couldn't open C:\\NEW\\ACPI.SYS"), std::string::npos);

  win::HANDLE held = win::CreateFileA("C:\\DR\\KAVRY.ISO", win::GENERIC_READ,
                                      win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING,
                                      win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(UpdateIsoImage("C:\\NEW\\ACPI.SYS"), 0);
  win::CloseHandle(held);
  EXPECT_TRUE(image() == before);
  EXPECT_FALSE(rewrite_left());
  EXPECT_NE(log().find("Update: MoveFileEx([C:\\DR\\REWRITE.001], [C:\\DR\\KAVRY.ISO]) failed. Error : [32]"),
            std::string::npos)
      << log();

  // Released, the same update goes through.
  EXPECT_EQ(UpdateIsoImage("C:\\NEW\\ACPI.SYS"), 1);
  auto files = tree(pattern(9000, 8), false);
  expect_sound("KAVRY.ISO", expected(files));
}

// An image the consistency check faults (a record whose two halves name
// other sectors) is refused by the reader with the check's finding before
// REWRITE.001 is made.
TEST_F(Replacing, AnImageTheCheckFaultsIsNotRewritten) {
  build_tree(pattern(4096, 1), tree(pattern(3000, 3), false));
  std::string spoiled = image();
  const image_node ntldr = (read_back(), *read_tree.resolve_path("\\NTLDR"));
  const image_node hal = *read_tree.resolve_path("\\I386\\HAL.DLL");
  for (int i = 0; i < 4; ++i) spoiled[21 * sector + ntldr.record_offset + 2 + i] = static_cast<char>(hal.extent >> (8 * i));
  pelcor_test::write_file(image_path(), spoiled);
  put("c/NEW/ACPI.SYS", pattern(3000, 9));
  EXPECT_EQ(UpdateIsoImage("C:\\NEW\\ACPI.SYS"), 0);
  EXPECT_TRUE(image() == spoiled);
  EXPECT_FALSE(rewrite_left());
  EXPECT_NE(log().find("read_image_structure: /NTLDR: Location of Extent is " + std::to_string(hal.extent) +
                       " little-endian and " + std::to_string(ntldr.extent) +
                       " big-endian, the image is left as it is."),
            std::string::npos)
      << log();
}

// The update list of a home C:\DR and the source C:\NEW\ACPI.SYS, line by line.
TEST_F(Replacing, TheUpdateListIsWrittenLineByLine) {
  for (const bool cd_boot : {false, true}) {
    bs.cd_boot = cd_boot;
    ASSERT_EQ(CreateFileForUpdate("C:\\NEW\\ACPI.SYS", "C:\\DR\\list.txt"), 0);
    EXPECT_EQ(get("c/DR/list.txt"), std::string("outputfile=C:\\DR\\") + (cd_boot ? "CDBOOT.ISO" : "KAVRY.ISO") +
                                        "\r\nmode=replace\r\nemulation_type=0\r\nsector_count=4\r\n"
                                        "boot_image=C:\\DR\\boot.img\r\nfile=C:\\NEW\\ACPI.SYS,\\i386\r\n");
  }
  bs.cd_boot = false;
  // A line the reader would read as two is not written at all.
  EXPECT_EQ(CreateFileForUpdate(("C:\\" + std::string(250, 'X') + "\\ACPI.SYS").c_str(), "C:\\DR\\list.txt"), 1);
}

// The update finds the image and writes REWRITE.001 in the home directory,
// whatever the host's current directory; with CD boot it changes CDBOOT.ISO;
// and an earlier build in the same process does not turn it into a build.
TEST_F(Replacing, TheHomeDirectoryHoldsEverythingWhateverTheCurrentOne) {
  build_tree(pattern(4096, 1), tree(pattern(3000, 3), false), "CDBOOT.ISO");
  put("c/NEW/ACPI.SYS", pattern(6000, 9));
  fs::create_directories(root / "elsewhere");
  const fs::path previous = fs::current_path();
  fs::current_path(root / "elsewhere");
  bs.cd_boot = true;
  bs.mode = MODE_CREATE;
  bs.output_file = "OTHER.ISO";
  const int result = UpdateIsoImage("C:\\NEW\\ACPI.SYS");
  bs.cd_boot = false;
  fs::current_path(previous);
  EXPECT_EQ(result, 1) << log();
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
  EXPECT_FALSE(fs::exists(home() / "KAVRY.ISO"));
  expect_sound("CDBOOT.ISO", expected(tree(pattern(6000, 9), false)));
}

}  // namespace
}  // namespace update_test
