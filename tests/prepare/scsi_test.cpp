// SCSI driver discovery from the registry and the driver entries in txtsetup.sif.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prepare/scsi.h"
#include "prepare_test.h"

namespace {

using namespace prepare_test;

// Feeds made-up registry ports to the driver discovery and checks the table it fills, then follows
// those drivers into the setup information file and the build list. discover_scsi_drivers has to
// run before a test marks drivers or writes entries from the table, because mark_listed_drivers,
// DynamicAddDriversInSif and add_unlisted_driver_files all work from that process-wide table.
// add_driver_to_sif takes its driver by name, so the tests of the entry placement need no
// discovery. Log messages are checked as well, since DynamicAddDriversInSif returns 0 in the
// successful and the failing test alike.
const char* const SIF = "C:\\DR\\txtsetup.sif";

// Ports 0 and 1 exist and port 2 does not, which ends the search. atapi comes out of discovery
// already handled, without a call that marks it.
TEST_F(PrepareTest, DiscoveryReadsPortsUntilOneIsMissing) {
  use_home_machine(scsi_ports({"atapi", "aic78xx"}));
  discover_scsi_drivers();
  ASSERT_EQ(scsi_driver_count(), 2);
  EXPECT_EQ(scsi_driver(0).name, "atapi");
  EXPECT_EQ(scsi_driver(0).handled, 1);
  EXPECT_EQ(scsi_driver(1).name, "aic78xx");
  EXPECT_EQ(scsi_driver(1).handled, 0);
  EXPECT_NE(log().find("Driver entry 0 is atapi\n"), std::string::npos);
  EXPECT_NE(log().find("Driver entry 1 is aic78xx\n"), std::string::npos);
}

// Eleven ports are set up, and the table takes d0 to d9.
TEST_F(PrepareTest, DiscoveryStopsAtTenDrivers) {
  use_home_machine(scsi_ports({"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10"}));
  discover_scsi_drivers();
  ASSERT_EQ(scsi_driver_count(), 10);
  EXPECT_EQ(scsi_driver(9).name, "d9");
  EXPECT_EQ(log().find("d10"), std::string::npos);  // the eleventh port is never read
}

// The limit counts the terminator: 39 characters need 40 bytes and fit, while 40 characters need
// 41 and do not. The oversized value ends the search instead of being cut or skipped, so "after"
// on port 3 is not found either and the count is 2.
TEST_F(PrepareTest, DiscoveryKeepsLongNamesWholeAndStopsAtAValueOver40Bytes) {
  const std::string longest(39, 'n');  // 39 characters and the terminator fill the 40 bytes
  use_home_machine(scsi_ports({"atapi", longest, std::string(40, 'm'), "after"}));
  discover_scsi_drivers();
  ASSERT_EQ(scsi_driver_count(), 2);
  EXPECT_EQ(scsi_driver(1).name, longest);
  EXPECT_EQ(log().find("mmmm"), std::string::npos);
}

// An empty value is skipped and the search goes on to port 1, unlike a missing port or an
// oversized value, which end it. The remaining driver becomes entry 0, so table indexes need not
// equal port numbers.
TEST_F(PrepareTest, AnEmptyDriverValueIsNoDriver) {
  use_home_machine(scsi_ports({"", "aic78xx"}));
  discover_scsi_drivers();
  ASSERT_EQ(scsi_driver_count(), 1);
  EXPECT_EQ(scsi_driver(0).name, "aic78xx");
  EXPECT_NE(log().find("discover_scsi_drivers: Scsi Port 0 names no driver, skipped.\n"), std::string::npos);
  // An empty name can be found in any text, so a table entry for it would have made this line
  // count as a match.
  EXPECT_FALSE(mark_listed_drivers("atapi.sys,\\I386"));

  put("c/DR/txtsetup.sif", crlf({"; DYNASTART = 1,,,,,,_x,4,1", "; DYNAEND", "; DYNASCSILOAD"}));
  DynamicAddDriversInSif(SIF);
  // One driver gives one file entry and one load line. The text after the = of the DYNASTART
  // marker is carried over into the file entry.
  EXPECT_EQ(get("c/DR/txtsetup.sif"), crlf({"; DYNASTART = 1,,,,,,_x,4,1", "; DYNAEND", "aic78xx.sys= 1,,,,,,_x,4,1",
                                            "aic78xx = aic78xx.sys,4", "; DYNASCSILOAD"}));
}

TEST_F(PrepareTest, DiscoveryStartsTheTableAfresh) {
  use_home_machine(scsi_ports({"aic78xx", "ql2300"}));
  discover_scsi_drivers();
  // The mark has to be set here, or the check for 0 at the end would prove nothing.
  ASSERT_TRUE(mark_listed_drivers("aic78xx.sys,\\I386"));
  use_home_machine(scsi_ports({"aic78xx"}));
  discover_scsi_drivers();
  ASSERT_EQ(scsi_driver_count(), 1);
  EXPECT_EQ(scsi_driver(0).handled, 0);  // the mark of the last run is gone
}

TEST_F(PrepareTest, NoScsiPortsGiveAnEmptyTable) {
  use_home_machine();
  discover_scsi_drivers();
  EXPECT_EQ(scsi_driver_count(), 0);
  EXPECT_FALSE(mark_listed_drivers("aic78xx.sys"));
}

// A name is looked for as it is spelled in the table and may stand after a folder. The answer is
// true when the line names a driver of the table, and that driver's handled flag is set; a line
// without a match leaves the flags alone.
TEST_F(PrepareTest, MarkingMatchesNamesInThePath) {
  use_home_machine(scsi_ports({"aic78xx", "ql2300", "symmpi"}));
  discover_scsi_drivers();
  EXPECT_FALSE(mark_listed_drivers("AIC78XX.SYS,\\I386"));  // case-sensitive
  EXPECT_TRUE(mark_listed_drivers("ql2300.sys,\\I386"));
  EXPECT_TRUE(mark_listed_drivers("x\\symmpi.sys"));
  EXPECT_EQ(scsi_driver(0).handled, 0);
  EXPECT_EQ(scsi_driver(1).handled, 1);
  EXPECT_EQ(scsi_driver(2).handled, 1);
}

// Names are compared whole: "ql230" is the beginning of an ignored name and is still not ignored.
// The table is fixed, so no discovery is needed.
TEST_F(PrepareTest, IgnoreTableIsCaseInsensitive) {
  EXPECT_TRUE(is_ignored_driver("ql2300"));
  EXPECT_TRUE(is_ignored_driver("QL2300"));
  EXPECT_TRUE(is_ignored_driver("cpqkgpsa"));
  EXPECT_TRUE(is_ignored_driver("Cpq32Fs"));
  EXPECT_FALSE(is_ignored_driver("ql230"));
  EXPECT_FALSE(is_ignored_driver("aic78xx"));
}

// Holds the three places an entry can go: the load list, the file list and the descriptions. In
// the file list, ccc to fff after routetab and ggg after symc810 would sort behind aic78xx and
// attract the new entry if they were compared. As they are passed over, the entry lands before
// xyz.sys.
const std::string dyna_sif = crlf({
    "[SCSI.Load]",
    "atapi = atapi.sys,4",
    "; DYNASCSILOAD",
    "[SourceDisksFiles]",
    "; DYNASTART = X",
    "abc.sys = 1,,,,,,_x,4,1",
    "routetab.sys = 1",
    "ccc.sys = 1",
    "ddd.sys = 1",
    "eee.sys = 1",
    "fff.sys = 1",
    "symc810.sys = 1",
    "ggg.sys = 1",
    "xyz.sys = 1,,,,,,_x,4,1",
    "; DYNAEND",
    "[SCSI]",
    "atapi = \"IDE CD-ROM (ATAPI 1.2)/PCI IDE Controller\"",
    "; DYNASTRNG",
});

// What the setup information file must hold of a driver is what
// add_driver_to_sif writes: a file with its entries holds the driver, one
// that lost any of them does not, one without markers needs none.
TEST_F(PrepareTest, AFileHoldsADriverWithTheEntriesItWasGiven) {
  use_home_machine();
  put("c/DR/txtsetup.sif", dyna_sif);
  ASSERT_TRUE(add_driver_to_sif(SIF, "aic78xx"));
  const std::string given = get("c/DR/txtsetup.sif");
  // Removes one line from the finished file; the 2 added to the length is its CR and LF. The line
  // must occur in the text, as erase throws when find has answered npos.
  const auto without = [&given](const std::string& line) {
    std::string text = given;
    text.erase(text.find(line), line.size() + 2);
    return text;
  };
  struct held {
    const char* name;
    std::string sif;
    const char* driver;
    bool holds;
  };
  // Each of the three entries is taken away in turn, and losing one is enough for the driver to
  // count as missing. The name is compared without regard to case. The last file has no markers,
  // so nothing could have been written for newscsi and nothing is demanded.
  const std::vector<held> cases = {
      {"given its entries", given, "aic78xx", true},
      {"named in another case", given, "AIC78XX", true},
      {"another driver", given, "newscsi", false},
      {"no load line", without("aic78xx = aic78xx.sys,4"), "aic78xx", false},
      {"no file entry", without("aic78xx.sys= X"), "aic78xx", false},
      {"no description", without("aic78xx = \"aic78xx.sys  is loaded in the system ...\""), "aic78xx", false},
      {"no markers", crlf({"[SCSI.Load]", "atapi = atapi.sys,4"}), "newscsi", true},
  };
  for (const held& c : cases) EXPECT_EQ(sif_holds_driver(c.sif, c.driver), c.holds) << c.name;
  // The drivers loaded at the marker: the file's own and the one added.
  EXPECT_EQ(sif_loaded_drivers(given), (std::vector<std::string>{"atapi", "aic78xx"}));
}

// The load line and the description go directly before their markers, while the file entry goes to
// its sorted place within the block. Its value is the marker's text after the =, leading space
// included, which gives "aic78xx.sys= X".
TEST_F(PrepareTest, DriverEntriesLandAtTheirMarkers) {
  use_home_machine();
  put("c/DR/txtsetup.sif", dyna_sif);
  ASSERT_TRUE(add_driver_to_sif(SIF, "aic78xx"));
  // The four lines after routetab and the line after symc810 are not entries.
  EXPECT_EQ(get("c/DR/txtsetup.sif"), crlf({
                                          "[SCSI.Load]",
                                          "atapi = atapi.sys,4",
                                          "aic78xx = aic78xx.sys,4",
                                          "; DYNASCSILOAD",
                                          "[SourceDisksFiles]",
                                          "; DYNASTART = X",
                                          "abc.sys = 1,,,,,,_x,4,1",
                                          "routetab.sys = 1",
                                          "ccc.sys = 1",
                                          "ddd.sys = 1",
                                          "eee.sys = 1",
                                          "fff.sys = 1",
                                          "symc810.sys = 1",
                                          "ggg.sys = 1",
                                          "aic78xx.sys= X",
                                          "xyz.sys = 1,,,,,,_x,4,1",
                                          "; DYNAEND",
                                          "[SCSI]",
                                          "atapi = \"IDE CD-ROM (ATAPI 1.2)/PCI IDE Controller\"",
                                          "aic78xx = \"aic78xx.sys  is loaded in the system ...\"",
                                          "; DYNASTRNG",
                                      }));
  // The temporary copy has the name of the setup file with a 1 appended, and it must be gone after
  // a successful run.
  EXPECT_FALSE(pelcor_test::fs::exists(home() / "txtsetup.sif1"));
}

struct entry_case {
  const char* name;
  std::string before;
  std::string after;
};

// The entry goes before the first line that does not sort ahead of it: abc is less than aic78xx,
// and xyz is not. If there is no such line, it follows DYNAEND; if the file ends inside the block,
// it is not written. In the last case "abc.sys = " is 10 characters and the filler 245, so "zzz.x"
// starts right after character 255. Cut there, it would pass for a line that sorts after aic78xx
// and draw the entry in front of it.
const entry_case entry_cases[] = {
    {"between_abc_and_xyz",
     crlf({"; DYNASTART = X", "abc.sys = 1", "xyz.sys = 1", "; DYNAEND"}),
     crlf({"; DYNASTART = X", "abc.sys = 1", "aic78xx.sys= X", "xyz.sys = 1", "; DYNAEND"})},
    {"equal_name_goes_before",
     crlf({"; DYNASTART = 1,,,4", "aic78xx.sys = 1", "; DYNAEND"}),
     crlf({"; DYNASTART = 1,,,4", "aic78xx.sys= 1,,,4", "aic78xx.sys = 1", "; DYNAEND"})},
    {"marker_without_equals_gives_name_and_line_end",
     crlf({"; DYNASTART", "; DYNAEND", "next"}),
     crlf({"; DYNASTART", "; DYNAEND", "aic78xx.sys", "next"})},
    {"end_of_file_in_block_writes_no_entry",
     crlf({"; DYNASTART = X", "abc.sys = 1"}),
     crlf({"; DYNASTART = X", "abc.sys = 1"})},
    {"marker_at_end_of_file_without_line_end",
     crlf({"; DYNASTART = X"}) + "; DYNAEND",
     crlf({"; DYNASTART = X", "; DYNAEND", "aic78xx.sys= X"})},
    {"every_block_gets_its_own_entry",
     crlf({"; DYNASTART = A", "; DYNAEND", "; DYNASTART = B", "zzz.sys", "; DYNAEND"}),
     crlf({"; DYNASTART = A", "; DYNAEND", "aic78xx.sys= A", "; DYNASTART = B", "aic78xx.sys= B",
           "zzz.sys", "; DYNAEND"})},
    {"no_markers_unchanged", crlf({"[Version]", "a.b = c"}), crlf({"[Version]", "a.b = c"})},
    // A line of more than 255 characters is one entry: its rest is no line of
    // its own that the new entry could be placed before.
    {"long_entry_line_kept_whole",
     crlf({"; DYNASTART = X", "abc.sys = " + std::string(245, 'a') + "zzz.x", "; DYNAEND"}),
     crlf({"; DYNASTART = X", "abc.sys = " + std::string(245, 'a') + "zzz.x", "; DYNAEND", "aic78xx.sys= X"})},
};

class EntryTest : public PrepareTest, public ::testing::WithParamInterface<entry_case> {};

TEST_P(EntryTest, PlacesTheFileEntry) {
  use_home_machine();
  put("c/DR/txtsetup.sif", GetParam().before);
  // The result is true even in the cases where no entry is written; it tells that the file was
  // processed, not that the driver went in.
  ASSERT_TRUE(add_driver_to_sif(SIF, "aic78xx"));
  EXPECT_EQ(get("c/DR/txtsetup.sif"), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryTest, ::testing::ValuesIn(entry_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// zz.sys sorts after xyz.sys, so the search reaches the end marker and the entry comes out behind
// it, ahead of the next section.
TEST_F(PrepareTest, DriverSortingLastGoesAfterDynaEnd) {
  use_home_machine();
  put("c/DR/txtsetup.sif", crlf({"; DYNASTART = X", "abc.sys = 1", "xyz.sys = 1", "; DYNAEND", "[SCSI]"}));
  ASSERT_TRUE(add_driver_to_sif(SIF, "zz"));
  EXPECT_EQ(get("c/DR/txtsetup.sif"),
            crlf({"; DYNASTART = X", "abc.sys = 1", "xyz.sys = 1", "; DYNAEND", "zz.sys= X", "[SCSI]"}));
}

// Three of the four drivers drop out, each for its own reason: atapi is handled by discovery,
// symmpi2 by the listing, and QL2300 is in the ignore table whatever its case. The file has just
// the load marker, so aic78xx gets a load line and no other entry.
TEST_F(PrepareTest, DynamicEntriesOnlyForUnhandledDriversOutsideTheIgnoreTable) {
  use_home_machine(scsi_ports({"atapi", "aic78xx", "QL2300", "symmpi2"}));
  put("c/DR/txtsetup.sif", crlf({"; DYNASCSILOAD"}));
  discover_scsi_drivers();
  mark_listed_drivers("symmpi2.sys,\\I386");
  EXPECT_EQ(DynamicAddDriversInSif(SIF), 0);
  EXPECT_EQ(get("c/DR/txtsetup.sif"), crlf({"aic78xx = aic78xx.sys,4", "; DYNASCSILOAD"}));
  const std::string text = log();
  EXPECT_NE(text.find("DynamicAddDriversInSif : Ignoring driver [QL2300]\n"), std::string::npos);
  EXPECT_NE(text.find("Non Standard SCSI driver aic78xx in SIF entry created\n"), std::string::npos);
  EXPECT_EQ(text.find("SCSI driver atapi"), std::string::npos);
  EXPECT_EQ(text.find("SCSI driver symmpi2"), std::string::npos);
}

// The ignore table does not count here: QL2300, which gets no entry in the setup file, is still
// put on the build list. atapi is left out because it is already handled.
TEST_F(PrepareTest, UnlistedDriverFilesGoToTheBuildList) {
  use_home_machine(scsi_ports({"atapi", "aic78xx", "QL2300"}));
  discover_scsi_drivers();
  const auto list = root / "c" / "DR" / "out.txt";
  win::FILE* out = win::fopen("C:\\DR\\out.txt", "w");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(add_unlisted_driver_files("C:\\WINNT\\system32\\drivers\\", out));
  // Closed before the list is read back, so that buffered lines have reached the file.
  win::fclose(out);
  EXPECT_EQ(pelcor_test::read_file(list),
            crlf({"file=C:\\WINNT\\system32\\drivers\\aic78xx.sys,\\I386",
                  "file=C:\\WINNT\\system32\\drivers\\QL2300.sys,\\I386"}));
  EXPECT_NE(log().find("Non Standard SCSI driver QL2300 is included in the image\n"), std::string::npos);
}

// The message appears twice because the file is tried twice, once by the direct call and once
// through DynamicAddDriversInSif. The latter logs the failed driver and must not claim that an
// entry was created.
TEST_F(PrepareTest, MissingSetupFileGetsNoDriverEntry) {
  use_home_machine(scsi_ports({"aic78xx"}));
  discover_scsi_drivers();
  EXPECT_FALSE(add_driver_to_sif(SIF, "aic78xx"));
  EXPECT_EQ(DynamicAddDriversInSif(SIF), 0);
  const std::string text = log();
  EXPECT_EQ(count_of(text, "parse_cfg: couldn't open C:\\DR\\txtsetup.sif for reading.\r\n"), 2);
  EXPECT_NE(text.find("DynamicAddDriversInSif : add_driver_to_sif() failed for driver [aic78xx]"),
            std::string::npos);
  EXPECT_EQ(text.find("in SIF entry created"), std::string::npos);
}

}  // namespace
