/*
 * Tests the in-memory model of an ISO image: dir_table holds the directories, file_table the
 * directory records, and bs the running totals. The fixture starts each of its tests from cleared
 * tables that hold just the root, and insert_path or cfe then adds entries. insert_path makes the
 * missing directories of a path, while cfe charges each record's length to the directory that
 * holds it, so counts and byte sizes are checked together. A refused line has to show in the log
 * and leave the totals where they were. The 8.3 check and two string helpers use no tables and run
 * without the fixture.
 */
#include <sys/stat.h>

#include <string>

#include "iso/model.h"
#include "support/fixture.h"

namespace {

using namespace pelcor_test;

class ModelTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    use_home_machine();
    clear_image_model();
    // The root has to stand before insert_path or cfe is called: it takes slot 0 of dir_table and
    // number 1, and is entered as its own parent. It starts at 68 bytes, room for the two 34-byte
    // records (itself and its parent) that open an ISO 9660 directory.
    add_dir("\\", 1);
  }
  // Makes a source of the given size in the home folder and returns the name the model is given
  // for it; C:\DR stands for home() on this machine.
  std::string file(const std::string& name, std::size_t size = 10) {
    write_file(home() / name, std::string(size, 'x'));
    return "C:\\DR\\" + name;
  }
};

TEST_F(ModelTest, InsertPathAccountsPathTableAndExtents) {
  const std::string acpi = file("ACPI.SYS");
  ASSERT_TRUE(insert_path(acpi.c_str(), "\\I386\\SYSTEM32"));
  EXPECT_EQ(bs.dir_count, 3);
  EXPECT_EQ(bs.file_count, 3);
  // A path table record is 8 bytes plus the name, padded to an even length: the root's one-byte
  // name gives 9, so 10; I386 gives 12 and SYSTEM32 gives 16.
  EXPECT_EQ(bs.path_table_size, 10 + 12 + 16);
  // Each directory starts at 68 and grows by the records it holds: the root by 38 for I386 (106),
  // I386 by 42 for SYSTEM32, SYSTEM32 by 42 for ACPI.SYS (110 each).
  EXPECT_EQ(dir_table[0]->size, 106);
  EXPECT_EQ(dir_table[1]->size, 110);
  EXPECT_EQ(dir_table[2]->size, 110);
  EXPECT_STREQ(dir_table[1]->name, "I386");
  // Parents in dir_table are directory numbers counted from 1, whereas parents in file_table,
  // checked below, are dir_table indexes counted from 0. Mixing the two puts an entry one
  // directory off.
  EXPECT_EQ(dir_table[1]->parent, 1);
  EXPECT_EQ(dir_table[2]->parent, 2);
  // A record is 33 bytes plus the name, padded to even: I386 gives 37, so 38; the eight-character
  // names give 41, so 42.
  const struct {
    const char* name;
    int parent;
    int kind;
    int record_length;
  } expected[] = {{"I386", 0, KIND_DIR, 38}, {"SYSTEM32", 1, KIND_DIR, 42}, {"ACPI.SYS", 2, KIND_FILE, 42}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(file_table[i]->name, expected[i].name);
    EXPECT_EQ(file_table[i]->parent, expected[i].parent);
    EXPECT_EQ(file_table[i]->kind, expected[i].kind);
    EXPECT_EQ(file_table[i]->record_length, expected[i].record_length);
    EXPECT_EQ(file_table[i]->index, i);
  }
  EXPECT_EQ(file_table[2]->status.st_size, 10);
  EXPECT_EQ(dir_table[0]->children, 1);
  EXPECT_EQ(dir_table[2]->children, 1);

  // The same path again creates no directory; the same file twice is two entries.
  ASSERT_TRUE(insert_path(acpi.c_str(), "\\\\I386\\SYSTEM32\\"));
  // The doubled and the trailing backslash yield empty pieces, which must be skipped and not
  // become nameless directories.
  EXPECT_EQ(bs.dir_count, 3);
  EXPECT_EQ(bs.file_count, 4);
  EXPECT_EQ(dir_table[2]->children, 2);

  // I386 under another directory is another directory.
  ASSERT_TRUE(insert_path(acpi.c_str(), "\\I386\\SYSTEM32\\I386"));
  // find_dir takes the parent's number and returns the directory's number, or -1. It compares case
  // exactly.
  EXPECT_EQ(find_dir("I386", 1), 2);
  EXPECT_EQ(find_dir("I386", 3), 4);
  EXPECT_EQ(find_dir("i386", 1), -1);
  EXPECT_EQ(bs.path_table_size, 10 + 12 + 16 + 12);
}

TEST_F(ModelTest, RecordsNeverCrossASectorBoundary) {
  const std::string source = file("ABCDEFGH.SYS");  // 46-byte record
  // A record that would cross a multiple of 2048 moves to the next sector, and the gap counts in
  // the size: 2040 + 46 is 2086, so the record starts at 2048 and ends at 2094. One that ends
  // exactly on the boundary stays: 2002 + 46 = 2048.
  struct {
    std::int32_t before;
    std::int32_t after;
  } const cases[] = {{2002, 2048}, {2040, 2094}, {68, 114}, {4090, 4142}};
  for (const auto& c : cases) {
    dir_table[0]->size = c.before;
    ASSERT_TRUE(cfe(source.c_str(), 0, KIND_FILE));
    EXPECT_EQ(dir_table[0]->size, c.after) << c.before;
  }
}

TEST_F(ModelTest, MissingSourceLeavesNoTrace) {
  EXPECT_FALSE(insert_path("C:\\DR\\GONE.SYS", "\\"));
  EXPECT_EQ(bs.file_count, 0);
  EXPECT_EQ(dir_table[0]->children, 0);
  EXPECT_EQ(dir_table[0]->size, 68);
  EXPECT_NE(log().find("cfe: couldn't access file 'C:\\DR\\GONE.SYS'\r\n\n"), std::string::npos);
}

TEST_F(ModelTest, FolderAsSourceIsRefused) {
  fs::create_directories(home() / "SUB");
  EXPECT_FALSE(insert_path("C:\\DR\\SUB", "\\"));
  EXPECT_EQ(bs.file_count, 0);
  EXPECT_EQ(dir_table[0]->size, 68);
  EXPECT_NE(log().find("cfe: 'C:\\DR\\SUB' is a folder, not a file\r\n"), std::string::npos);
}

// Copying from a pipe or a device would wait for data that may never come.
TEST_F(ModelTest, SourcesThatAreNotRegularFilesAreRefused) {
  ASSERT_EQ(::mkfifo((home() / "PIPE.SYS").c_str(), 0600), 0);
  for (const char* source : {"C:\\DR\\PIPE.SYS", "/DEV\\NULL"}) {
    SCOPED_TRACE(source);
    EXPECT_FALSE(insert_path(source, "\\I386"));
    EXPECT_EQ(bs.dir_count, 1);
    EXPECT_EQ(bs.file_count, 0);
    EXPECT_EQ(dir_table[0]->size, 68);
    EXPECT_NE(log().find("cfe: '" + std::string(source) + "' is not a regular file\r\n"), std::string::npos) << log();
  }
}

TEST_F(ModelTest, OverlongDirectoryNamesAreRefused) {
  const std::string source = file("A.SYS");
  EXPECT_FALSE(insert_path(source.c_str(), "\\ABCDEFGHIJKLMNOPQRSTUVWXY\\SUB"));  // 25 characters
  EXPECT_EQ(bs.dir_count, 1);
  EXPECT_EQ(bs.file_count, 0);
  EXPECT_NE(log().find("ABCDEFGHIJKLMNOPQRSTUVWXY"), std::string::npos);
  EXPECT_TRUE(insert_path(source.c_str(), "\\ABCDEFGHIJKLMNOPQRSTUVWX"));  // 24 fit
}

TEST_F(ModelTest, FullDirectoryTableSkipsTheRestOfTheLine) {
  const std::string source = file("A.SYS");
  while (bs.dir_count < MAX_DIRS) ASSERT_TRUE(add_dir("X", 1));
  // Calling add_dir directly with one repeated name fills the table, since it does not look for an
  // existing directory. The refused line below must not enter its file in some other directory
  // instead, so this count has to hold.
  const std::int32_t files = bs.file_count;
  EXPECT_FALSE(insert_path(source.c_str(), "\\NEW\\DEEPER"));
  EXPECT_EQ(bs.file_count, files);
  EXPECT_NE(log().find("add_dir: no space left.\r\n"), std::string::npos);
}

// A refused line leaves the model exactly as it was: no directory of its path
// stays, and a later line can still make those directories.
TEST_F(ModelTest, NothingOfARefusedLineStays) {
  const std::string source = file("A.SYS");
  // With 0 free records the line fails at NEW itself. With 2, NEW and SUB take both and the file
  // finds none, so two finished directories have to be undone.
  const struct {
    const char* what;
    std::string source;
    std::string directory;
    std::int32_t free_files;  // room left in the file table; -1: all of it
    const char* message;
  } cases[] = {
      {"dot piece", source, "\\NEW\\.\\SUB", -1,
       "insert_path: directory path '\\NEW\\.\\SUB' holds a '.' piece, 'C:\\DR\\A.SYS' not entered.\r\n"},
      {"dot dot piece", source, "\\NEW\\..", -1,
       "insert_path: directory path '\\NEW\\..' holds a '..' piece, 'C:\\DR\\A.SYS' not entered.\r\n"},
      {"missing source", "C:\\DR\\GONE.SYS", "\\NEW\\SUB", -1, "cfe: couldn't access file 'C:\\DR\\GONE.SYS'"},
      {"overlong second name", source, "\\NEW\\ABCDEFGHIJKLMNOPQRSTUVWXY", -1, "is too long"},
      {"no record for the directory", source, "\\NEW\\SUB", 0, "cfe: no space left.\r\n"},
      {"no record for the file", source, "\\NEW\\SUB", 2, "cfe: no space left.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_image_model();
    add_dir("\\", 1);
    if (c.free_files >= 0) {
      while (bs.file_count < MAX_FILES - c.free_files) ASSERT_TRUE(cfe("X", 0, KIND_DIR));
    }
    // A copy, not a pointer, taken after the filling loop: those records have already grown the
    // root.
    const dir_entry root_before = *dir_table[0];
    const std::int32_t files = bs.file_count;
    const std::int32_t path_table = bs.path_table_size;

    EXPECT_FALSE(insert_path(c.source.c_str(), c.directory.c_str()));
    EXPECT_NE(log().find(c.message), std::string::npos) << log();
    EXPECT_EQ(bs.dir_count, 1);
    EXPECT_EQ(bs.file_count, files);
    EXPECT_EQ(bs.path_table_size, path_table);
    EXPECT_EQ(dir_table[0]->children, root_before.children);
    EXPECT_EQ(dir_table[0]->size, root_before.size);
    EXPECT_EQ(find_dir("NEW", 1), -1);
    // Only cases that left room in the file table can try again. Getting numbers 2 and 3 shows
    // that the slots of the refused directories were given back.
    if (c.free_files < 0) {
      ASSERT_TRUE(insert_path(source.c_str(), "\\NEW\\SUB"));
      EXPECT_EQ(find_dir("NEW", 1), 2);
      EXPECT_EQ(find_dir("SUB", 2), 3);
    }
  }
}

// At most eight characters, then at most one dot and three more. Either part may be empty, lower
// case and the backslash pass, and a hyphen, a space or a byte such as 0xC9 does not.
TEST(ModelNames, EightDotThreeRule) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"ntldr", true},          {"_DEFAULT.PIF", true}, {"~TMP.1", true},       {"", true},
      {"SETUPLDR.BIN", true},   {"A\\B", true},         {"A.B.C", false},       {"FILE.TEXT", false},
      {"LONGNAME1.SYS", false}, {"A-B.SYS", false},     {"ABCDEFGHI", false},   {"A B", false},
      {"\xC9T\xC9.SYS", false}, {"ABCDEFGH.", true},    {".ABC", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_iso_name(c.name), c.ok) << c.name;
}

TEST(ModelNames, StringHelpers) {
  EXPECT_EQ(last_component("C:\\DR\\ACPI.SYS"), "ACPI.SYS");
  EXPECT_EQ(last_component("NTLDR"), "NTLDR");
  EXPECT_EQ(last_component("C:\\DR\\"), "");

  char text[] = "value \t\r\n";
  trim_trailing_space(text);
  EXPECT_STREQ(text, "value");
  // With nothing but blanks, trimming has to stop at the start of the buffer.
  char blank[] = " \t ";
  trim_trailing_space(blank);
  EXPECT_STREQ(blank, "");
}

TEST_F(ModelTest, UpperCasingFollowsTheCodePage) {
  // In Windows-1252 the distance between cases varies: 0xE9 drops by 0x20, 0x9A by 0x10 and 0xFF
  // by 0x60. 0xF7 is the division sign and must stay; a plain subtraction of 0x20 would turn it
  // into the multiplication sign.
  std::string text = "c:\\dr\\\xe9t\xe9\x9a\xff\xf7.sys";
  to_upper(text);
  EXPECT_EQ(text, "C:\\DR\\\xc9T\xc9\x8a\x9f\xf7.SYS");
}

TEST_F(ModelTest, ResetForgetsParametersButKeepsTables) {
  bs.mode = MODE_CREATE;
  bs.emulation_type = 2;
  bs.output_file = "KAVRY.ISO";
  bs.cd_boot = true;
  reset_build_state();
  EXPECT_EQ(bs.mode, MODE_NONE);
  EXPECT_EQ(bs.emulation_type, -1);
  EXPECT_FALSE(bs.output_file);
  EXPECT_TRUE(bs.cd_boot);
  EXPECT_EQ(bs.dir_count, 1);
  // reset_build_state leaves this flag set, so the test clears it itself.
  bs.cd_boot = false;
}

}  // namespace
