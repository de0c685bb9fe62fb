// status and refresh on a built demo machine, as a user runs them after
// changing files of the home, the disks, the storage adapters, the template
// list or the medium: what status says, its JSON findings and its exit
// status; that status changes nothing; and that after refresh the image is
// what a fresh build of the same machine makes, read by isoinfo and xorriso,
// with status answering 0.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/disks.h"
#include "support/fixture.h"
#include "support/judges.h"

namespace {

namespace fs = std::filesystem;
using pelcor_test::lines_of;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::run_result;
using pelcor_test::write_file;

// A setup information file without marker blocks: the creation flow's
// preparation then leaves it as it is, so that two builds of one home are
// equal byte for byte (the demo's own file gains a ";" on every build).
// One the setup loader can start from: the disk of the demo's setup files.
constexpr const char* plain_sif =
    "[SourceDisksNames]\r\n1 = \"setup\",cdtag.1,,\\I386\r\n[SourceDisksFiles]\r\nntoskrnl.exe = 1,,,,,,3_,2,0,0\r\n";

std::string pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7) % 251);
  return bytes;
}

// A finding as --json gives it: its kind, its name and what it needs.
struct json_finding {
  std::string kind;
  std::string name;
  std::string needs;
  bool operator==(const json_finding&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const json_finding& f) {
    return os << f.kind << " " << f.name << " " << f.needs;
  }
};

struct currency_case {
  const char* name;
  std::function<void(const fs::path& demo)> change;
  std::vector<std::string> lines;  // status's output
  int answer;                      // status's exit status
  // After refresh the image equals a fresh build of the home; otherwise
  // refresh leaves it as it was (what it cannot bring in stays as it is).
  bool equals_fresh_build;
  std::vector<pelcor_test::image_file> files;  // what the refreshed image holds
  std::vector<json_finding> findings;          // status --json's findings
  // What the home needs again for the fresh build that the refreshed image is
  // compared with (a build takes CDBOOT.INI away).
  std::function<void(const fs::path& demo)> before_fresh_build = nullptr;
  // The home's snapshot is stale and the image current: refresh leaves the
  // home as it is, the fresh build writes the snapshot afresh.
  bool stale_home_snapshot = false;
  friend void PrintTo(const currency_case& c, std::ostream* os) { *os << c.name; }
};

constexpr const char* image_name = "C:\\DR\\KAVRY.ISO";

// The demo machine, built.
class BuiltDemo : public pelcor_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ::setenv("SOURCE_DATE_EPOCH", "946684800", 1);
    ASSERT_EQ(pelcor("demo " + quote(demo().string())).status, 0);
    // A file large enough to shrink by whole sectors, and a setup
    // information file the preparation leaves alone; then the image built.
    write_file(demo() / "d" / "I386" / "disk.sys", pattern(9000, 1));
    write_file(home() / "txtsetup.sif", plain_sif);
    const run_result built = on_machine("create 'D:\\I386'");
    ASSERT_EQ(built.status, 0) << built.output;
  }
  void TearDown() override {
    ::unsetenv("SOURCE_DATE_EPOCH");
    TempFolderTest::TearDown();
  }

  fs::path demo() const { return root / "demo"; }
  // The image a build of the demo makes: the CD image when the home asks for one.
  fs::path built_image() const { return fs::exists(home() / "CDBOOT.ISO") ? home() / "CDBOOT.ISO" : image(); }
  fs::path home() const { return demo() / "c" / "DR"; }
  fs::path image() const { return home() / "KAVRY.ISO"; }

  // A run that waited for ever would end after a minute, its status 124.
  static run_result pelcor(const std::string& args) {
    return run("env -u PELCOR_MACHINE -u PELCOR_LIBRARY timeout 60 " + quote(PELCOR_HOST_PATH) + " " + args +
               " </dev/null");
  }
  // Every folder and file of the machine, with its time and bytes.
  std::string machine_state() const {
    return run("cd " + quote(demo().string()) + " && ls -laR --time-style=+%s . && find . -type f | sort | xargs md5sum")
        .output;
  }
  run_result on_machine(const std::string& args) const {
    return pelcor("-q --machine " + quote((demo() / "machine.toml").string()) + " " + args);
  }
};

class Currency : public BuiltDemo, public ::testing::WithParamInterface<currency_case> {};

std::string summary(const std::string& rest) { return std::string(image_name) + ": " + rest; }

TEST_P(Currency, StatusThenRefreshThenAFreshBuild) {
  const currency_case& c = GetParam();
  c.change(demo());
  const std::string before = fs::exists(image()) ? read_file(image()) : "";
  const std::string machine_before = machine_state();

  const run_result status = on_machine("status 'D:\\I386'");
  EXPECT_EQ(status.status, c.answer) << status.output;
  EXPECT_EQ(lines_of(status.output), c.lines) << status.output;
  const run_result json = on_machine("status --json 'D:\\I386' 2>/dev/null");
  EXPECT_EQ(json.status, c.answer) << json.output;
  const nlohmann::json document = nlohmann::json::parse(json.output, nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << json.output;
  EXPECT_EQ(document.value("current", true), c.answer == 0) << json.output;
  std::vector<json_finding> findings;
  for (const auto& f : document["findings"]) findings.push_back({f["kind"], f["name"], f["needs"]});
  EXPECT_EQ(findings, c.findings) << json.output;
  EXPECT_EQ(machine_state(), machine_before) << "status changed the machine";

  const run_result refresh = on_machine("refresh 'D:\\I386'");
  EXPECT_EQ(refresh.status, c.answer == 0 || c.equals_fresh_build ? 0 : 1) << refresh.output;
  EXPECT_FALSE(fs::exists(home() / "REWRITE.001"));
  const fs::path refreshed_image = built_image();
  const std::string refreshed = read_file(refreshed_image);
  pelcor_test::judge_image(refreshed_image, c.files, root / "judged");

  const run_result again = on_machine("status 'D:\\I386'");
  if (c.equals_fresh_build) {
    EXPECT_EQ(again.status, 0) << again.output;
    // The same machine built afresh: the same image, the same snapshot.
    const std::string snapshot = read_file(home() / "partinfo.ppp");
    if (c.before_fresh_build) c.before_fresh_build(demo());
    const run_result fresh = on_machine("create 'D:\\I386'");
    ASSERT_EQ(fresh.status, 0) << fresh.output;
    EXPECT_TRUE(read_file(built_image()) == refreshed) << "the refreshed image is not the fresh build's";
    EXPECT_EQ(read_file(home() / "partinfo.ppp") == snapshot, !c.stale_home_snapshot)
        << "the snapshot is not the fresh build's";
  } else {
    EXPECT_EQ(again.status, c.answer) << again.output;
    EXPECT_TRUE(refreshed == before) << "refresh changed an image it could not bring up to date";
  }
}

// Appends a line after the template list's last section, as a new file of
// the setup source.
void list_new_file(const fs::path& demo) {
  write_file(demo / "d" / "I386" / "newdrv.sys", "a driver the image does not hold yet\r\n");
  std::string list = read_file(demo / "c" / "DR" / "ZVList.txt");
  write_file(demo / "c" / "DR" / "ZVList.txt", list + "section=NTI386\r\nfile=newdrv.sys,\\I386\r\n");
}

// Inserts a file into the image as the product's insert mode does, then puts
// the template list back.
void insert_extra(const fs::path& demo) {
  const fs::path list = demo / "c" / "DR" / "ZVList.txt";
  const std::string saved = read_file(list);
  write_file(demo / "c" / "NEW" / "EXTRA.TXT", "inserted by hand\r\n");
  write_file(list, "outputfile=KAVRY.ISO\r\nmode=insert\r\ninsert_location=\\I386\\HAL.DLL\r\n"
                   "boot_image=BOOTFLP.IMG\r\nfile=C:\\NEW\\EXTRA.TXT,\\I386\r\n");
  const run_result inserted =
      run("env -u PELCOR_LIBRARY " + quote(PELCOR_HOST_PATH) + " -q --machine " +
          quote((demo / "machine.toml").string()) + " create 'D:\\I386' </dev/null");
  ASSERT_EQ(inserted.status, 0) << inserted.output;
  write_file(list, saved);
}

const std::string grown = pattern(5000, 2);
const std::string shrunk = pattern(100, 3);
const std::string new_sif = std::string(plain_sif) + std::string(3000, ';') + "\r\n";

// The demo's disk 0: its master boot record's entries and signature.
constexpr std::size_t mbr_entry = 446;
void patch_disk(const fs::path& demo, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  std::string disk = read_file(demo / "disk0.img");
  for (const std::uint8_t b : bytes) disk[at++] = static_cast<char>(b);
  write_file(demo / "disk0.img", disk);
}
// Entry `slot` of the master boot record: type, first sector, sector count.
void set_partition(const fs::path& demo, int slot, std::uint8_t type, std::uint32_t first, std::uint32_t count) {
  const std::size_t at = mbr_entry + 16 * static_cast<std::size_t>(slot);
  patch_disk(demo, at + 4, {type});
  patch_disk(demo, at + 8,
             {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first >> 16),
              static_cast<std::uint8_t>(first >> 24), static_cast<std::uint8_t>(count),
              static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count >> 16),
              static_cast<std::uint8_t>(count >> 24)});
}

void second_disk(const fs::path& demo) {
  fs::copy_file(demo / "disk0.img", demo / "disk1.img", fs::copy_options::overwrite_existing);
  std::string machine = read_file(demo / "machine.toml");
  const std::size_t table = machine.find("[physical_drives]");
  ASSERT_NE(table, std::string::npos);
  if (machine.find("1 = \"disk1.img\"") == std::string::npos)
    machine.insert(machine.find('\n', table) + 1, "1 = \"disk1.img\"\n");
  write_file(demo / "machine.toml", machine);
}

// A storage adapter on a third SCSI port whose driver is `driver`, with its
// file in the system's drivers folder.
std::function<void(const fs::path&)> adapter(const char* driver, std::string bytes) {
  return [driver, bytes](const fs::path& demo) {
    std::string machine = read_file(demo / "machine.toml");
    machine += std::string("\n[registry.'HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 2']\nDriver = \"") +
               driver + "\"\n";
    write_file(demo / "machine.toml", machine);
    write_file(demo / "c" / "WINNT" / "system32" / "drivers" / (std::string(driver) + ".sys"), bytes);
  };
}

// Takes a line out of the template list.
void unlist(const fs::path& demo, const std::string& line) {
  std::string list = read_file(demo / "c" / "DR" / "ZVList.txt");
  list.erase(list.find(line + "\r\n"), line.size() + 2);
  write_file(demo / "c" / "DR" / "ZVList.txt", list);
}

void append_lines(const fs::path& demo, const std::string& lines) {
  write_file(demo / "c" / "DR" / "ZVList.txt", read_file(demo / "c" / "DR" / "ZVList.txt") + lines);
}

void damage_image(const fs::path& demo) {
  std::string image = read_file(demo / "c" / "DR" / "KAVRY.ISO");
  image.replace(32768, 4, "junk");
  write_file(demo / "c" / "DR" / "KAVRY.ISO", image);
}

void ask_for_cd(const fs::path& demo) { write_file(demo / "c" / "DR" / "CDBOOT.INI", ""); }

INSTANTIATE_TEST_SUITE_P(
    Host, Currency,
    ::testing::Values(
        currency_case{"NothingChanged", [](const fs::path&) {}, {summary("current, 23 files the same")}, 0, true, {}, {}},
        currency_case{"OneFileGrownSoLaterExtentsMove",
                      [](const fs::path& d) { write_file(d / "d" / "I386" / "ntoskrnl.exe", grown); },
                      {"changed           \\I386\\NTOSKRNL.EXE  D:\\I386\\NTOSKRNL.EXE  (refresh)", summary("not current, 22 files the same, 1 changed; pelcor refresh brings it current")},
                      1,
                      true,
                      {{"/I386/NTOSKRNL.EXE", grown}},
                      {{"file", "\\I386\\NTOSKRNL.EXE", "refresh"}}},
        currency_case{"OneFileShrunk",
                      [](const fs::path& d) { write_file(d / "d" / "I386" / "disk.sys", shrunk); },
                      {"changed           \\I386\\DISK.SYS  D:\\I386\\DISK.SYS  (refresh)", summary("not current, 22 files the same, 1 changed; pelcor refresh brings it current")},
                      1,
                      true,
                      {{"/I386/DISK.SYS", shrunk}},
                      {{"file", "\\I386\\DISK.SYS", "refresh"}}},
        currency_case{"ASourceDeleted",
                      [](const fs::path& d) { fs::remove(d / "c" / "DR" / "drinfo.txt"); },
                      {"left out          file=C:\\DR\\drinfo.txt,\\DR: source missing  (fix the home)", summary("not current, 22 files the same, 1 left out; fix the home first (the lines marked so), then refresh")},
                      1,
                      false,
                      {},
                      {{"template", "file=C:\\DR\\drinfo.txt,\\DR", "fix"}}},
        currency_case{"AListedFileNotInTheImage", list_new_file,
                      {"not in the image  \\I386\\NEWDRV.SYS  D:\\I386\\NEWDRV.SYS: the template list names it, the image lacks it  (a full build)", summary("not current, 23 files the same, 1 not in the image; a full build brings it current (pelcor refresh runs one)")},
                      1,
                      true,
                      {{"/I386/NEWDRV.SYS", "a driver the image does not hold yet\r\n"}},
                      {{"template", "\\I386\\NEWDRV.SYS", "create"}}},
        currency_case{"AnExtraFileInsertedEarlier", insert_extra,
                      {"not listed        \\I386\\EXTRA.TXT: no line names it: a line removed since the image was built, or a file inserted  (a full build)", summary("not current, 23 files the same, 1 not listed; a full build brings it current (pelcor refresh runs one)")},
                      1,
                      true,
                      {},
                      {{"template", "\\I386\\EXTRA.TXT", "create"}}},
        currency_case{"AChangedSetupInformationFile",
                      [](const fs::path& d) { write_file(d / "c" / "DR" / "txtsetup.sif", new_sif); },
                      {"changed           \\TXTSETUP.SIF  C:\\DR\\TXTSETUP.SIF  (refresh)", summary("not current, 22 files the same, 1 changed; pelcor refresh brings it current")},
                      1,
                      true,
                      {{"/TXTSETUP.SIF", new_sif}},
                      {{"file", "\\TXTSETUP.SIF", "refresh"}}},
        // What a build writes itself is judged by what it writes now, never
        // by the home's copies: a snapshot restored from a backup and a
        // damaged signature in the home are told, and the image is current.
        currency_case{"StaleCopiesOfTheBuildsOwnFilesInTheHome",
                      [](const fs::path& d) {
                        std::string snapshot = read_file(d / "c" / "DR" / "partinfo.ppp");
                        snapshot[4] = static_cast<char>(snapshot[4] ^ 0x5A);  // last week's disk signature
                        write_file(d / "c" / "DR" / "partinfo.ppp", snapshot);
                        write_file(d / "c" / "DR" / "_ZZDRSGN", "_ZZDRSGX");
                      },
                      {"note              C:\\DR\\_ZZDRSGN in the home is not what a build writes now; the image "
                       "is judged by what a build writes, and a build writes the file afresh",
                       "note              C:\\DR\\partinfo.ppp in the home is not what a build writes now; the "
                       "image is judged by what a build writes, and a build writes the file afresh",
                       summary("current, 23 files the same")},
                      0, true, {}, {}, nullptr, true},
        // The image's own copy damaged, and the home's the same way: refresh
        // brings in what a build writes.
        currency_case{"ADamagedSignatureInTheImage",
                      [](const fs::path& d) {
                        std::string image = read_file(d / "c" / "DR" / "KAVRY.ISO");
                        std::size_t at = image.find("_ZZDRSGN");
                        while (at != std::string::npos && at % 2048 != 0) at = image.find("_ZZDRSGN", at + 1);
                        ASSERT_NE(at, std::string::npos);
                        image.replace(at, 8, "_ZZDRSGX");
                        write_file(d / "c" / "DR" / "KAVRY.ISO", image);
                        write_file(d / "c" / "DR" / "_ZZDRSGN", "_ZZDRSGX");
                      },
                      {"changed           \\DR\\_ZZDRSGN: differs from what a build writes  (refresh)",
                       summary("not current, 22 files the same, 1 changed; pelcor refresh brings it current")},
                      1, true, {{"/DR/_ZZDRSGN", "_ZZDRSGN"}}, {{"file", "\\DR\\_ZZDRSGN", "refresh"}}},
        // An update put another file in place of the build's: its source is
        // as the image was written, so the image's copy came from elsewhere.
        currency_case{"AFileAnUpdateTookFromElsewhere",
                      [](const fs::path& d) {
                        const fs::path source = d / "d" / "I386" / "hal.dll";
                        fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(1));
                        write_file(d / "c" / "NEW" / "HAL.DLL", pattern(4000, 9));
                        const run_result updated =
                            run("env -u PELCOR_LIBRARY " + quote(PELCOR_HOST_PATH) + " -q --machine " +
                                quote((d / "machine.toml").string()) + " update 'C:\\NEW\\HAL.DLL' </dev/null");
                        ASSERT_EQ(updated.status, 0) << updated.output;
                      },
                      {"changed           \\I386\\HAL.DLL  D:\\I386\\HAL.DLL: differs from the build's source  "
                       "(refresh)",
                       "note              \\I386\\HAL.DLL is not the build's file: D:\\I386\\HAL.DLL has not "
                       "changed since the image was written (an update took the file from elsewhere); refresh and "
                       "create put the build's file back",
                       summary("not current, 22 files the same, 1 changed; pelcor refresh brings it current")},
                      1, true, {}, {{"file", "\\I386\\HAL.DLL", "refresh"}}},
        currency_case{"TwoFilesOfTheSameSizeWithOtherBytes",
                      [](const fs::path& d) {
                        for (const char* name : {"hal.dll", "setupdd.sys"}) {
                          std::string bytes = read_file(d / "d" / "I386" / name);
                          std::reverse(bytes.begin(), bytes.end());
                          write_file(d / "d" / "I386" / name, bytes);
                        }
                      },
                      {"changed           \\I386\\HAL.DLL  D:\\I386\\HAL.DLL  (refresh)", "changed           \\I386\\SETUPDD.SYS  D:\\I386\\SETUPDD.SYS  (refresh)", summary("not current, 21 files the same, 2 changed; pelcor refresh brings it current")},
                      1,
                      true,
                      {},
                      {{"file", "\\I386\\HAL.DLL", "refresh"}, {"file", "\\I386\\SETUPDD.SYS", "refresh"}}},
        currency_case{"TwoChangesAtOnce",
                      [](const fs::path& d) {
                        write_file(d / "d" / "I386" / "ntoskrnl.exe", grown);
                        write_file(d / "d" / "I386" / "disk.sys", shrunk);
                      },
                      {"changed           \\I386\\NTOSKRNL.EXE  D:\\I386\\NTOSKRNL.EXE  (refresh)", "changed           \\I386\\DISK.SYS  D:\\I386\\DISK.SYS  (refresh)", summary("not current, 21 files the same, 2 changed; pelcor refresh brings it current")},
                      1,
                      true,
                      {{"/I386/NTOSKRNL.EXE", grown}, {"/I386/DISK.SYS", shrunk}},
                      {{"file", "\\I386\\NTOSKRNL.EXE", "refresh"}, {"file", "\\I386\\DISK.SYS", "refresh"}}},
        currency_case{"APartitionShrunk", [](const fs::path& d) { set_partition(d, 1, 0x12, 2048, 512); }, {"disk 0            partition 2 length 1024 -> 512 sectors  (refresh)", summary("not current, 23 files the same, 1 disk; pelcor refresh brings it current")}, 1, true,
                      {}, {{"disk", "disk 0", "refresh"}}},
        currency_case{"APartitionGrown", [](const fs::path& d) { set_partition(d, 1, 0x12, 2048, 1500); }, {"disk 0            partition 2 length 1024 -> 1500 sectors  (refresh)", summary("not current, 23 files the same, 1 disk; pelcor refresh brings it current")}, 1, true,
                      {}, {{"disk", "disk 0", "refresh"}}},
        currency_case{"APartitionAdded", [](const fs::path& d) { set_partition(d, 3, 0x0B, 4000, 96); }, {"disk 0            partition 3 added (type 0x0B, start sector 4000, 96 sectors); partition 3 now partition 4  (refresh)", summary("not current, 23 files the same, 1 disk; pelcor refresh brings it current")}, 1, true,
                      {}, {{"disk", "disk 0", "refresh"}}},
        currency_case{"APartitionRemoved", [](const fs::path& d) { set_partition(d, 1, 0, 0, 0); }, {"disk 0            partition 2 removed (was type 0x12, start sector 2048, 1024 sectors); partition 3 now partition 2  (refresh)", summary("not current, 23 files the same, 1 disk; pelcor refresh brings it current")}, 1, true, {}, {{"disk", "disk 0", "refresh"}}},
        currency_case{"TheDiskSignatureChanged", [](const fs::path& d) { patch_disk(d, 440, {'N', 'E', 'W', '!'}); }, {"disk 0            signature 0x4F4D4544 -> 0x2157454E  (refresh)", summary("not current, 23 files the same, 1 disk; pelcor refresh brings it current")},
                      1, true, {}, {{"disk", "disk 0", "refresh"}}},
        currency_case{"ASecondDiskAdded", second_disk, {"disk 1            added (8 table entries)  (refresh)", summary("not current, 23 files the same, 1 disk; pelcor refresh brings it current")}, 1, true, {}, {{"disk", "disk 1", "refresh"}}},
        currency_case{"ANewStorageDriver", adapter("newscsi", "a new storage driver\r\n"), {"driver            newscsi: used by the machine; \\I386\\NEWSCSI.SYS is not in the image  (a full build)", summary("not current, 23 files the same, 1 driver; a full build brings it current (pelcor refresh runs one)")}, 1, true,
                      {{"/I386/NEWSCSI.SYS", "a new storage driver\r\n"}}, {{"driver", "newscsi", "create"}}},
        currency_case{"ADriverOfTheIgnoreTable", adapter("ql2300", "an ignored storage driver\r\n"), {"driver            ql2300: used by the machine; \\I386\\QL2300.SYS is not in the image  (a full build)", summary("not current, 23 files the same, 1 driver; a full build brings it current (pelcor refresh runs one)")}, 1, true,
                      {{"/I386/QL2300.SYS", "an ignored storage driver\r\n"}}, {{"driver", "ql2300", "create"}}},
        currency_case{"ADriverTheTemplateListNames", adapter("scsiport", "the drivers folder's scsiport\r\n"), {"changed           \\I386\\SCSIPORT.SYS  C:\\WINNT\\SYSTEM32\\DRIVERS\\SCSIPORT.SYS  (refresh)", summary("not current, 22 files the same, 1 changed; pelcor refresh brings it current")}, 1,
                      true, {{"/I386/SCSIPORT.SYS", "the drivers folder's scsiport\r\n"}}, {{"file", "\\I386\\SCSIPORT.SYS", "refresh"}}},
        currency_case{"ATemplateLineRemoved", [](const fs::path& d) { unlist(d, "file=drinfo.txt,\\DR"); }, {"not listed        \\DR\\DRINFO.TXT: no line names it: a line removed since the image was built, or a file inserted  (a full build)", summary("not current, 22 files the same, 1 not listed; a full build brings it current (pelcor refresh runs one)")}, 1, true,
                      {}, {{"template", "\\DR\\DRINFO.TXT", "create"}}},
        currency_case{"ATemplateLineNoBuildCanTake",
                      [](const fs::path& d) {
                        write_file(d / "d" / "I386" / "longname.text", "not an ISO 9660 name\r\n");
                        append_lines(d, "section=NTI386\r\nfile=longname.text,\\I386\r\n");
                      },
                      {"left out          file=D:\\I386\\longname.text,\\I386: not an ISO 9660 name  (fix the home)", summary("not current, 23 files the same, 1 left out; fix the home first (the lines marked so), then refresh")}, 1, false, {}, {{"template", "file=D:\\I386\\longname.text,\\I386", "fix"}}},
        currency_case{"ANewDriverWhileASourceIsMissing",
                      [](const fs::path& d) {
                        adapter("newscsi", "a new storage driver\r\n")(d);
                        fs::remove(d / "c" / "DR" / "drinfo.txt");
                      },
                      {"left out          file=C:\\DR\\drinfo.txt,\\DR: source missing  (fix the home)",
                       "driver            newscsi: used by the machine; \\I386\\NEWSCSI.SYS is not in the image  (a "
                       "full build)",
                       summary("not current, 22 files the same, 1 left out, 1 driver; fix the home first (the lines "
                               "marked so), then refresh")},
                      1, false, {}, {{"template", "file=C:\\DR\\drinfo.txt,\\DR", "fix"}, {"driver", "newscsi", "create"}}},
        currency_case{"NoImage", [](const fs::path& d) { fs::remove(d / "c" / "DR" / "KAVRY.ISO"); },
                      {summary("no image yet: pelcor create makes one")},
                      1, true, {}, {{"image", "C:\\DR\\KAVRY.ISO", "create"}}},
        currency_case{"ADamagedImage", damage_image,
                      {"damaged image     C:\\DR\\KAVRY.ISO: sector 16 is not a primary volume descriptor  (a full build)",
                       summary("not current, 0 files the same, 1 damaged image; a full build brings it current (pelcor "
                               "refresh runs one)")},
                      1, true, {}, {{"image", "C:\\DR\\KAVRY.ISO", "create"}}},
        currency_case{"CdBootIniAdded", ask_for_cd,
                      {"medium            C:\\DR\\CDBOOT.INI: appeared since the image was built: a build makes the "
                       "CD image CDBOOT.ISO  (a full build)",
                       "C:\\DR\\CDBOOT.ISO: no image yet: pelcor create makes one"},
                      1, true, {}, {{"image", "C:\\DR\\CDBOOT.ISO", "create"}, {"medium", "C:\\DR\\CDBOOT.INI", "create"}},
                      ask_for_cd}),
    [](const ::testing::TestParamInfo<currency_case>& info) { return std::string(info.param.name); });

// What keeps status and refresh from telling is said on standard error,
// with exit status 3, and nothing in the home changes.
TEST_F(BuiltDemo, WhatCannotBeToldIsSaid) {
  struct refusal {
    const char* name;
    std::function<void()> make;
    const char* said;
  };
  const std::string list = read_file(home() / "ZVList.txt");
  const std::string machine = read_file(demo() / "machine.toml");
  const std::vector<refusal> refusals = {
      {"no template list", [&] { fs::remove(home() / "ZVList.txt"); },
       "not a pelcor home: no ZVList.txt in C:\\DR\n"},
      {"an insert list", [&] { write_file(home() / "ZVList.txt", "outputfile=KAVRY.ISO\r\nmode=insert\r\n"); },
       "is not in create mode"},
      {"a list without an output file", [&] { write_file(home() / "ZVList.txt", "mode=create\r\n"); },
       "names no output file"},
      {"no home",
       [&] {
         std::string without = machine;
         without.erase(without.find("home = "), without.find('\n', without.find("home = ")) - without.find("home = "));
         write_file(demo() / "machine.toml", without);
       },
       "the home directory is not known"},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    write_file(home() / "ZVList.txt", list);
    write_file(demo() / "machine.toml", machine);
    r.make();
    const std::string before = machine_state();
    for (const char* command : {"status 'D:\\I386'", "refresh 'D:\\I386'", "status --json 'D:\\I386'"}) {
      const run_result result = on_machine(command);
      EXPECT_EQ(result.status, 3) << command << "\n" << result.output;
      EXPECT_NE(result.output.find("could not tell whether the image is current: "), std::string::npos) << command;
      EXPECT_NE(result.output.find(r.said), std::string::npos) << command << "\n" << result.output;
      EXPECT_EQ(machine_state(), before) << command;
    }
  }
}

// After a build, every line of the template list the image does not hold is
// told on standard error, also under --quiet, with the reason and a count;
// the export's answer stays, and --strict makes such a line a failure.
TEST_F(BuiltDemo, ABuildTellsTheLinesItLeftOut) {
  write_file(demo() / "d" / "I386" / "longname.text", "not an ISO 9660 name\r\n");
  write_file(home() / "ZVList.txt", read_file(home() / "ZVList.txt") +
                                        "section=NTI386\r\nfile=longname.text,\\I386\r\nfile=ghost.sys,\\I386\r\n");
  const std::vector<std::string> told = {
      "CreateIsoImage: 1",
      "pelcor: left out of the image: file=D:\\I386\\longname.text,\\I386: not an ISO 9660 name",
      "pelcor: left out of the image: file=D:\\I386\\ghost.sys,\\I386: source missing",
      "pelcor: 2 lines of the template list are not in the image",
  };
  const run_result built = on_machine("create 'D:\\I386'");
  EXPECT_EQ(built.status, 0) << built.output;
  EXPECT_EQ(lines_of(built.output), told);
  const run_result strict = on_machine("create --strict 'D:\\I386'");
  EXPECT_EQ(strict.status, 1) << strict.output;
  EXPECT_EQ(lines_of(strict.output), told);

  // A mistyped setup source builds an image without the setup files: each is
  // told, and the image that holds them stays.
  const std::string good = read_file(home() / "KAVRY.ISO");
  const run_result mistyped = on_machine("create 'D:\\NOPE'");
  EXPECT_EQ(mistyped.status, 1) << mistyped.output;
  EXPECT_NE(mistyped.output.find("CreateIsoImage: 0\n"), std::string::npos) << mistyped.output;
  EXPECT_TRUE(read_file(home() / "KAVRY.ISO") == good) << "the image that would boot was replaced";
  for (const char* file : {"ntoskrnl.exe", "hal.dll", "setupdd.sys", "disk.sys", "scsiport.sys"})
    EXPECT_NE(mistyped.output.find("pelcor: left out of the image: file=D:\\NOPE\\" + std::string(file) +
                                   ",\\I386: source missing"),
              std::string::npos)
        << mistyped.output;
  EXPECT_NE(mistyped.output.find("pelcor: 7 lines of the template list are not in the image"), std::string::npos)
      << mistyped.output;
  // The setup source is told missing before the build, in one line.
  EXPECT_EQ(mistyped.output.rfind("pelcor: the setup source D:\\NOPE does not exist; the build leaves out every line "
                                  "that takes a file from it\n",
                                  0),
            0u)
      << mistyped.output;

  // A list that names no image builds none, and leaves no line out of one.
  std::string unnamed_list = read_file(home() / "ZVList.txt");
  const std::size_t output_line = unnamed_list.find("outputfile=");
  ASSERT_NE(output_line, std::string::npos);
  unnamed_list.erase(output_line, unnamed_list.find('\n', output_line) + 1 - output_line);
  write_file(home() / "ZVList.txt", unnamed_list);
  const run_result unnamed = on_machine("create --strict 'D:\\I386'");
  EXPECT_EQ(unnamed.status, 1) << unnamed.output;
  EXPECT_NE(unnamed.output.find("CreateIsoImage: 0"), std::string::npos) << unnamed.output;
  EXPECT_EQ(unnamed.output.find("left out of the image"), std::string::npos) << unnamed.output;

  // An update whose file cannot go in says why.
  const run_result update = on_machine("update 'C:\\NEW\\MISSING.SYS'");
  EXPECT_EQ(update.status, 1) << update.output;
  EXPECT_NE(update.output.find("pelcor: update: C:\\NEW\\MISSING.SYS is not there; the image is as it was"),
            std::string::npos)
      << update.output;
}

// With no image in place the image of a mistyped setup source is written,
// better than none, and the build exits with 1 saying why it would not boot;
// status tells the same as a boot area of its own, and what brings it right.
TEST_F(BuiltDemo, AnImageThatWouldNotBootIsWrittenOnlyWhereThereWasNone) {
  fs::remove(home() / "KAVRY.ISO");
  const run_result built = on_machine("create 'D:\\NOPE'");
  EXPECT_EQ(built.status, 1) << built.output;
  EXPECT_NE(built.output.find("CreateIsoImage: 1\n"), std::string::npos) << built.output;
  ASSERT_TRUE(fs::exists(home() / "KAVRY.ISO"));
  for (const char* file : {"NTOSKRNL.EXE", "SETUPDD.SYS", "HAL.DLL"})
    EXPECT_NE(built.output.find("pelcor: C:\\DR\\KAVRY.ISO would not boot: \\I386\\" + std::string(file) +
                                ", which the setup loader loads itself, is not in the image\n"),
              std::string::npos)
        << built.output;

  // Built from the same mistyped source the image stays so: only the home can
  // change that. From the right one a full build brings it right.
  for (const auto& [source, needs] : {std::pair<std::string, std::string>{"D:\\NOPE", "fix"}, {"D:\\I386", "create"}}) {
    SCOPED_TRACE(source);
    const run_result told = on_machine("status '" + source + "'");
    EXPECT_EQ(told.status, 1) << told.output;
    EXPECT_NE(told.output.find("would not boot    C:\\DR\\KAVRY.ISO: \\I386\\NTOSKRNL.EXE, which the setup loader "
                               "loads itself, is not in the image  (" +
                               std::string(needs == "fix" ? "fix the home" : "a full build") + ")\n"),
              std::string::npos)
        << told.output;
    const run_result json = on_machine("status --json '" + source + "' 2>/dev/null");
    const nlohmann::json document = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json.output;
    int boot = 0;
    for (const auto& f : document["findings"]) {
      if (f["kind"] != "boot") continue;
      ++boot;
      EXPECT_EQ(f["needs"], needs) << json.output;
    }
    EXPECT_EQ(boot, 3) << json.output;
  }
  // A build from the right source brings it right, and then succeeds.
  const run_result mended = on_machine("create 'D:\\I386'");
  EXPECT_EQ(mended.status, 0) << mended.output;
  EXPECT_EQ(mended.output.find("would not boot"), std::string::npos) << mended.output;
}

// A driver the image's setup information file loads that the machine no
// longer uses is told, with its file, and is no finding.
TEST_F(BuiltDemo, ADriverNoLongerUsedIsToldNotFound) {
  // The demo's own setup information file, which takes the driver's entries.
  ASSERT_EQ(pelcor("-q demo " + quote(demo().string())).status, 0);
  std::string machine = read_file(demo() / "machine.toml");
  machine.erase(machine.find("[registry.'HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 1']"));
  write_file(demo() / "machine.toml", machine);
  const run_result status = on_machine("status 'D:\\I386'");
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_EQ(lines_of(status.output),
            (std::vector<std::string>{"note              driver aic78xx is in the image (\\TXTSETUP.SIF loads it) but "
                                      "the machine no longer uses it",
                                      summary("current, 22 files the same, 1 not listed")}));
}

// Without an image a build loses nothing: refresh builds one even while a
// line needs a fix, and the line is still told.
TEST_F(BuiltDemo, WithoutAnImageRefreshBuildsOneAndTellsWhatIsLeftOut) {
  fs::remove(image());
  fs::remove(home() / "drinfo.txt");
  const run_result refreshed = on_machine("refresh 'D:\\I386'");
  EXPECT_EQ(refreshed.status, 1) << refreshed.output;
  EXPECT_EQ(lines_of(refreshed.output),
            (std::vector<std::string>{
                "refresh: a full build, as create makes it (CreateIsoImage: 1)",
                "pelcor: left out of the image: file=C:\\DR\\drinfo.txt,\\DR: source missing",
                "pelcor: 1 line of the template list is not in the image",
                "left out          file=C:\\DR\\drinfo.txt,\\DR: source missing  (fix the home)",
                summary("not current, 22 files the same, 1 left out; fix the home first (the lines marked so), then "
                        "refresh")}));
  pelcor_test::judge_image(image(), {}, root / "judged");
}

// refresh --json: the document of status, with what refresh did and the
// findings before; the library's messages go to standard error.
TEST_F(BuiltDemo, RefreshJsonTellsWhatItDid) {
  write_file(demo() / "d" / "I386" / "hal.dll", pattern(3000, 5));
  const run_result refreshed =
      pelcor("--machine " + quote((demo() / "machine.toml").string()) + " refresh --json 'D:\\I386' 2>/dev/null");
  EXPECT_EQ(refreshed.status, 0) << refreshed.output;
  const nlohmann::json document = nlohmann::json::parse(refreshed.output, nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << refreshed.output;
  EXPECT_EQ(document["image"], image_name);
  EXPECT_EQ(document["current"], true);
  EXPECT_EQ(document["done"], "in place");
  EXPECT_EQ(document["findings"].size(), 0u);
  ASSERT_EQ(document["before"].size(), 1u) << refreshed.output;
  EXPECT_EQ(document["before"][0]["name"], "\\I386\\HAL.DLL");
  EXPECT_EQ(document["before"][0]["needs"], "refresh");
}

// The demo machine on the hand-made disks of the test support: four disks
// with every kind of table (an extended partition with three logical
// partitions, an empty slot, no table, a protective MBR), built.
class FourDisks : public BuiltDemo {
 protected:
  void SetUp() override {
    BuiltDemo::SetUp();
    if (HasFatalFailure()) return;
    pelcor_test::write_four_disks(demo());
    std::string machine = read_file(demo() / "machine.toml");
    const std::string disk0 = "0 = \"disk0.img\"\r\n";
    ASSERT_NE(machine.find(disk0), std::string::npos) << machine;
    machine.replace(machine.find(disk0), disk0.size(),
                    disk0 + "1 = \"disk1.img\"\r\n2 = \"disk2.img\"\r\n3 = \"disk3.img\"\r\n");
    write_file(demo() / "machine.toml", machine);
    const run_result built = on_machine("create 'D:\\I386'");
    ASSERT_EQ(built.status, 0) << built.output;
    const run_result status = on_machine("status 'D:\\I386'");
    ASSERT_EQ(status.status, 0) << status.output;
  }

  fs::path disk(int n) const { return demo() / ("disk" + std::to_string(n) + ".img"); }

  // The image's copy of the snapshot, as isoinfo extracts it.
  std::string image_snapshot() const {
    return run("isoinfo -i " + quote(image().string()) + " -x /DR/PARTINFO.PPP").output;
  }

  // A table entry of disk `n`'s table at `sector`: type, first sector, count.
  void set_entry(int n, std::uint64_t sector, int slot, std::uint8_t type, std::uint32_t first, std::uint32_t count) {
    std::string bytes = read_file(disk(n));
    const std::size_t at = sector * pelcor_test::disk_sector + mbr_entry + 16 * static_cast<std::size_t>(slot);
    bytes[at + 4] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i) {
      bytes[at + 8 + i] = static_cast<char>(first >> (8 * i));
      bytes[at + 12 + i] = static_cast<char>(count >> (8 * i));
    }
    write_file(disk(n), bytes);
  }
};

// Every change of a layout one at a time: status names it as a person would,
// and refresh makes the image a fresh build of the machine would make.
TEST_F(FourDisks, EveryLayoutChangeIsToldAndRefreshedAsABuildWouldRecordIt) {
  struct layout_change {
    const char* what;
    std::function<void()> make;
    std::string line;  // status's line of the disk
  };
  const std::uint64_t* ebr = pelcor_test::four_disks_ebr;
  const layout_change changes[] = {
      {"the second logical partition removed",
       [this, ebr] { set_entry(0, ebr[0], 1, 0x05, 2560, 1280); },
       "disk 0            partition 4 removed (was type 0x07, start sector 5504, 1024 sectors); partition 5 now "
       "partition 4  (refresh)"},
      {"the last logical partition's type",
       [this, ebr] { set_entry(0, ebr[2], 0, 0x0C, 128, 1024); },
       "disk 0            partition 5 type 0x0B -> 0x0C  (refresh)"},
      {"the empty slot filled",
       [this] { set_entry(1, 0, 1, 0x07, 1024, 1024); },
       "disk 1            partition 2 added (type 0x07, start sector 1024, 1024 sectors); partition 2 now partition "
       "3  (refresh)"},
      {"a table on the disk without one",
       [this] {
         set_entry(2, 0, 0, 0x06, 64, 1024);
         std::string bytes = read_file(disk(2));
         bytes[510] = static_cast<char>(0x55);
         bytes[511] = static_cast<char>(0xAA);
         write_file(disk(2), bytes);
       },
       "disk 2            partition 1 added (type 0x06, start sector 64, 1024 sectors)  (refresh)"},
      {"the protective MBR's partition grown",
       [this] { set_entry(3, 0, 0, 0xEE, 1, 4095); },
       "disk 3            entry 1 (type 0xEE) length 2047 -> 4095 sectors  (refresh)"},
  };
  const std::string machine = read_file(demo() / "machine.toml");
  for (const layout_change& c : changes) {
    SCOPED_TRACE(c.what);
    pelcor_test::write_four_disks(demo());
    ASSERT_EQ(on_machine("refresh 'D:\\I386'").status, 0);
    c.make();
    const run_result status = on_machine("status 'D:\\I386'");
    EXPECT_EQ(status.status, 1) << status.output;
    ASSERT_FALSE(lines_of(status.output).empty()) << status.output;
    EXPECT_EQ(lines_of(status.output).front(), c.line) << status.output;
    const run_result refresh = on_machine("refresh 'D:\\I386'");
    EXPECT_EQ(refresh.status, 0) << refresh.output;
    const std::string refreshed = read_file(image());
    ASSERT_EQ(on_machine("create 'D:\\I386'").status, 0);
    EXPECT_TRUE(read_file(image()) == refreshed) << "the refreshed image is not the fresh build's";
  }
}

// A disk status cannot read whole, or a pipe where a disk or the image should
// be: status answers at once that it could not tell, naming the disk (or the
// image) and why, and refresh writes no layout it could not read.
TEST_F(FourDisks, WhatCannotBeReadWholeIsNeverAnEmptyLayout) {
  struct unknown_case {
    const char* what;
    std::function<void()> make;
    const char* said;
  };
  const unknown_case cases[] = {
      {"a disk cut to 300 bytes", [this] { pelcor_test::cut_disk(disk(0), 300); },
       "disk 0 (\\\\.\\PHYSICALDRIVE0) cannot be read whole: the disk ends inside its partition tables (error 38)"},
      {"a disk cut inside its chain",
       [this] {
         pelcor_test::cut_disk(disk(0), pelcor_test::four_disks_ebr[1] * pelcor_test::disk_sector + 300);
       },
       "disk 0 (\\\\.\\PHYSICALDRIVE0) cannot be read whole: the disk ends inside its partition tables (error 38)"},
      {"a pipe in a disk's place",
       [this] {
         fs::remove(disk(2));
         ASSERT_EQ(::mkfifo(disk(2).c_str(), 0600), 0);
       },
       "disk 2 (\\\\.\\PHYSICALDRIVE2) cannot be opened (error 5, a pipe or a socket, not a disk)"},
      {"a pipe in the image's place",
       [this] {
         fs::rename(image(), root / "kept.iso");
         ASSERT_EQ(::mkfifo(image().c_str(), 0600), 0);
       },
       "the image C:\\DR\\KAVRY.ISO is a pipe or a socket, not an image file"},
  };
  const std::string snapshot = image_snapshot();
  ASSERT_EQ(snapshot.size(), 4 * 4104u);
  for (const unknown_case& c : cases) {
    SCOPED_TRACE(c.what);
    pelcor_test::write_four_disks(demo());
    if (fs::exists(root / "kept.iso")) {
      fs::remove(image());
      fs::rename(root / "kept.iso", image());
    }
    c.make();
    const std::string before = machine_state();
    for (const char* command : {"status 'D:\\I386'", "refresh 'D:\\I386'"}) {
      const auto began = std::chrono::steady_clock::now();
      const run_result answer = pelcor("-q --machine " + quote((demo() / "machine.toml").string()) + " " + command);
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1)) << command;
      EXPECT_EQ(answer.status, 3) << command << "\n" << answer.output;
      EXPECT_NE(answer.output.find("could not tell whether the image is current: "), std::string::npos) << command;
      EXPECT_NE(answer.output.find(c.said), std::string::npos) << command << "\n" << answer.output;
      EXPECT_EQ(machine_state(), before) << command;
    }
    if (!fs::exists(root / "kept.iso")) {
      EXPECT_TRUE(image_snapshot() == snapshot);
    }
  }
}

// A disk whose layout holds more entries than the snapshot's record: status
// names it and says that it and the disks after it are not in the snapshot,
// a finding no build mends; a build tells it.
TEST_F(FourDisks, ALayoutTheSnapshotCannotHoldIsAFindingNoBuildMends) {
  pelcor_test::write_chained_disk(disk(1), 41);
  const std::string why = "holds 168 partition table entries, more than the 128 of the snapshot's record: it and the "
                          "disks after it are not in the snapshot";
  const run_result status = on_machine("status 'D:\\I386'");
  EXPECT_EQ(status.status, 1) << status.output;
  EXPECT_EQ(lines_of(status.output),
            (std::vector<std::string>{"disk 1            " + why + "  (fix the home)",
                                      summary("not current, 23 files the same, 1 disk; fix the home first (the "
                                              "lines marked so), then refresh")}))
      << status.output;
  const std::string before = read_file(image());
  const std::string home_snapshot = read_file(home() / "partinfo.ppp");
  const run_result refresh = on_machine("refresh 'D:\\I386'");
  EXPECT_EQ(refresh.status, 1) << refresh.output;
  EXPECT_TRUE(read_file(image()) == before) << "refresh wrote a snapshot without the disk";
  EXPECT_TRUE(read_file(home() / "partinfo.ppp") == home_snapshot) << "refresh wrote a snapshot without the disk";
  const run_result built = on_machine("create 'D:\\I386'");
  EXPECT_EQ(built.status, 0) << built.output;
  EXPECT_NE(built.output.find("write_partition_snapshot() : disk 1 (\\\\.\\PHYSICALDRIVE1) " + why + "."),
            std::string::npos)
      << built.output;
}

}  // namespace
