// The host program killed (SIGKILL) at random moments while it changes the
// recovery image in place, many times over: after every kill the image is
// exactly the old one or exactly the changed one, and the next run carries
// the change out.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/spawned.h"

namespace {

namespace fs = std::filesystem;
using pelcor_test::read_file;
using pelcor_test::write_file;

// A run of the host program that can be killed; its output is dropped.
pelcor_test::spawned host_run(const std::vector<std::string>& args) {
  return pelcor_test::spawned(PELCOR_HOST_PATH, args, {"", "/dev/null", "/dev/null", false});
}

class KillTest : public pelcor_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ::setenv("SOURCE_DATE_EPOCH", "946684800", 1);
    ::unsetenv("PELCOR_LIBRARY");
    ASSERT_EQ(run_to_end({"demo", dir().string()}), 0);
    // A driver large enough that rewriting the image takes a while, so the
    // kills land all through it.
    std::string big(3 << 20, '\0');
    std::mt19937 bytes(7);
    for (char& c : big) c = static_cast<char>(bytes());
    write_file(dir() / "c" / "NEW" / "HAL.DLL", big);
    write_file(dir() / "c" / "NEW" / "README.TXT", big.substr(0, 1 << 20));
  }
  void TearDown() override {
    ::unsetenv("SOURCE_DATE_EPOCH");
    MachineTest::TearDown();
  }
  fs::path dir() const { return root / "demo"; }
  fs::path image() const { return dir() / "c" / "DR" / "KAVRY.ISO"; }
  std::vector<std::string> with_machine(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"--machine", (dir() / "machine.toml").string(), "--home",
                                    (dir() / "c" / "DR").string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  static int run_to_end(const std::vector<std::string>& args) { return host_run(args).wait(); }

  struct tally {
    int kills = 0;
    int old_image = 0;      // the kill came before the new image was in place
    int new_image = 0;      // after it
    int rewrite_left = 0;   // killed while the new image was being written
  };

  // Kills runs of `args` at random moments, each from the old image, and
  // holds the image after each kill and after the run that follows.
  tally kill_many(const std::vector<std::string>& args, int kills, int status_when_changed_already) {
    const std::string old_image = read_file(image());
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(run_to_end(with_machine(args)), 0);
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string new_image = read_file(image());
    EXPECT_FALSE(new_image == old_image);

    std::mt19937 moments(16);
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(took * 3 / 2).count();
    std::uniform_int_distribution<long> delay(0, longest);
    tally t;
    for (int k = 0; k < kills && !HasFailure(); ++k) {
      write_file(image(), old_image);
      pelcor_test::spawned victim = host_run(with_machine(args));
      EXPECT_TRUE(victim.started());
      std::this_thread::sleep_for(std::chrono::microseconds(delay(moments)));
      victim.signal(SIGKILL);
      victim.wait();
      ++t.kills;
      const std::string after_kill = read_file(image());
      const bool was_old = after_kill == old_image;
      const bool was_new = after_kill == new_image;
      EXPECT_TRUE(was_old || was_new) << "kill " << k << " left an image that is neither the old nor the new one";
      t.old_image += was_old;
      t.new_image += was_new;
      t.rewrite_left += fs::exists(dir() / "c" / "DR" / "REWRITE.001");

      // The next run, whatever the kill left behind, ends with the new image.
      const int status = run_to_end(with_machine(args));
      EXPECT_EQ(status, was_new ? status_when_changed_already : 0) << "after kill " << k;
      EXPECT_TRUE(read_file(image()) == new_image) << "after kill " << k;
    }
    return t;
  }

  void report(const char* what, const tally& t) {
    RecordProperty(std::string(what) + "_kills", t.kills);
    std::printf("%s: %d kills, %d left the old image, %d the new one, %d while REWRITE.001 was being written\n", what,
                t.kills, t.old_image, t.new_image, t.rewrite_left);
  }
};

TEST_F(KillTest, AnUpdateKilledAnywhereLeavesTheOldImageOrTheNewOne) {
  const tally t = kill_many({"update", "C:\\NEW\\HAL.DLL"}, 150, 0);
  report("update", t);
  EXPECT_GT(t.old_image, 0);
  EXPECT_GT(t.new_image, 0);
}

TEST_F(KillTest, AnInsertionKilledAnywhereLeavesTheOldImageOrTheNewOne) {
  write_file(dir() / "c" / "DR" / "ZVList.txt",
             "outputfile=KAVRY.ISO\r\nmode=insert\r\ninsert_location=\\I386\\HAL.DLL\r\n"
             "boot_image=BOOTFLP.IMG\r\nfile=C:\\NEW\\README.TXT,\\I386\r\n");
  // A second insertion of the same name is refused: the image stays new.
  const tally t = kill_many({"create", "D:\\I386"}, 150, 1);
  report("insertion", t);
  EXPECT_GT(t.old_image, 0);
  EXPECT_GT(t.new_image, 0);
}

}  // namespace
