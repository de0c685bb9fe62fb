// Failures while writing: a bad output, sources that vanished or changed size.
#include "iso/model.h"
#include "iso_fixture.h"
#include "platform/win32.h"

namespace iso_test {
namespace {

// Stops each test between layout and writing: the sizes 2048, 5000 and 3000 are entered and the
// extents fixed, but no image exists yet. A test then changes a source or the output and runs the
// writers.
class WriteFailures : public IsoTest {
 protected:
  std::string boot = pattern(2048, 5);
  std::string ntldr = pattern(5000, 6);
  std::string next = pattern(3000, 7);
  const char* list =
      "outputfile=KAVRY.ISO\nmode=create\nemulation_type=0\nsector_count=4\nboot_image=C:\\DR\\BOOT.IMG\n"
      "file=C:\\DR\\NTLDR,\\\nfile=C:\\DR\\NEXT.SYS,\\I386\n";

  // The base SetUp comes first because it makes the machine and the root directory that the files
  // and the list need. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    IsoTest::SetUp();
    put("c/DR/BOOT.IMG", boot);
    put("c/DR/NTLDR", ntldr);
    put("c/DR/NEXT.SYS", next);
    ASSERT_EQ(read_list(list), cfg_outcome::read);
    ASSERT_TRUE(lay_out());
  }
};

TEST_F(WriteFailures, EveryWriterReportsAnOutputItCannotWrite) {
  // With no open output each writer fails at its first write, so the offset in its message shows
  // where its part of the image starts: sectors 15, 16, 19, 21 and 23. Files start at 23 because
  // the root and I386 take one directory sector each.
  bs.output_fd = -1;
  EXPECT_FALSE(write_boot_catalog());
  EXPECT_FALSE(write_volume_descriptors());
  EXPECT_FALSE(write_path_tables());
  EXPECT_FALSE(write_directories());
  EXPECT_FALSE(write_files());
  const std::string text = log();
  for (const char* line : {"write_boot_catalog: couldn't write 2048 bytes at byte 30720 of the image. Error : [6]\r\n",
                           "write_volume_descriptors: couldn't write 2048 bytes at byte 32768 of the image. Error : [6]\r\n",
                           "write_path_tables: couldn't write 2048 bytes at byte 38912 of the image. Error : [6]\r\n",
                           "write_directories: couldn't write 2048 bytes at byte 43008 of the image. Error : [6]\r\n",
                           "write_files: couldn't write 2048 bytes at byte 47104 of the image. Error : [6]\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(WriteFailures, AWriteThatFailsIsReported) {
  put("c/DR/KAVRY.ISO", "");
  // Unlike -1, this is a valid descriptor, but one opened for reading only, so the write itself is
  // refused. The file must exist beforehand, as the flags do not create it.
  bs.output_fd = win::_open("C:\\DR\\KAVRY.ISO", win::_O_RDONLY | win::_O_BINARY);
  ASSERT_NE(bs.output_fd, -1);
  EXPECT_FALSE(write_volume_descriptors());
  win::_close(bs.output_fd);
  bs.output_fd = -1;
  EXPECT_NE(log().find("write_volume_descriptors: couldn't write 2048 bytes at byte 32768 of the image. Error : ["),
            std::string::npos)
      << log();
}

TEST_F(WriteFailures, ASourceThatVanishedFailsTheBuildButTheOthersAreCopied) {
  fs::remove(root / "c/DR/NTLDR");
  EXPECT_FALSE(write_image());
  EXPECT_NE(log().find("write_files: couldn't open NTLDR for reading?\n"), std::string::npos);
  const std::string img = image();
  ASSERT_EQ(img.size(), std::size_t(bs.next_free_sector) * 2048);
  // The table holds BOOT.IMG, NTLDR, I386 and NEXT.SYS, so index 3 is the file after the vanished
  // one. It must still stand at the extent the layout gave it.
  EXPECT_EQ(img.substr(std::size_t(file_table[3]->extent) * 2048, next.size()), next);
}

TEST_F(WriteFailures, ASourceThatGrewIsCutToItsEnteredSize) {
  put("c/DR/NTLDR", ntldr + pattern(9000, 8));
  ASSERT_TRUE(write_image());
  EXPECT_NE(log().find("write_files: NTLDR has grown since it was entered; only its first 5000 bytes are written.\n"),
            std::string::npos);
  // 5000 bytes are padded to three sectors, 6144 bytes. Copying all 14000 would run over the
  // extent of NEXT.SYS.
  EXPECT_NE(log().find("writing file: NTLDR, size read:5000 bytes, size written:6144 bytes\n"), std::string::npos);
  judge("KAVRY.ISO", {{"/BOOT.IMG", boot}, {"/NTLDR", ntldr}, {"/I386/NEXT.SYS", next}});
}

TEST_F(WriteFailures, ASourceThatShrankIsFilledWithZeroBytes) {
  put("c/DR/NEXT.SYS", next.substr(0, 1000));
  ASSERT_TRUE(write_image());
  EXPECT_NE(log().find("write_files: NEXT.SYS has shrunk from 3000 to 1000 bytes since it was entered; zero bytes "
                       "stand for the rest.\n"),
            std::string::npos);
  const std::string img = image();
  // NEXT.SYS has the last extent, two sectors for its entered 3000 bytes. Without the filling the
  // image would end early, since no later file would extend it.
  ASSERT_EQ(img.size(), std::size_t(bs.next_free_sector) * 2048) << "the last extent is complete";
  judge("KAVRY.ISO",
        {{"/BOOT.IMG", boot}, {"/NTLDR", ntldr}, {"/I386/NEXT.SYS", next.substr(0, 1000) + std::string(2000, '\0')}});
}

}  // namespace
}  // namespace iso_test
