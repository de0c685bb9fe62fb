// Images no one here made, read by `ls`, `check` and the updater: hostile
// ones are refused with one clear line, never with a crash, a hang or memory
// that follows a size the image claims; images of other tools are listed and
// checked, and the updater refuses what it cannot keep consistent with the
// real reason, or changes the image so that every reader agrees.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "format/reader.h"
#include "support/fixture.h"
#include "support/judges.h"

namespace {

namespace fs = std::filesystem;
using pelcor_test::contains;
using pelcor_test::have_tool;
using pelcor_test::lines_of;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::run_result;
using pelcor_test::write_file;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// A bound on a hang, not a measure of speed: every case here ends in well
// under a second on the slowest machine it ran on.
constexpr int time_limit_seconds = 120;
// The address space a run may take. The sanitizers reserve far more address
// space than they use, so their builds run without it.
constexpr long memory_limit_kib = 1024 * 1024;

// Runs the host program in `folder` with a time limit and, where it applies,
// a memory limit. Exit status 124 is the time limit's, above 128 a signal's.
run_result pelcor_limited(const std::string& args, const fs::path& folder) {
  const std::string limit = sanitized ? "" : "ulimit -v " + std::to_string(memory_limit_kib) + " && ";
  return run("cd " + quote(folder.string()) + " && " + limit + "env -u PELCOR_MACHINE -u PELCOR_LIBRARY timeout " +
             std::to_string(time_limit_seconds) + " " + quote(PELCOR_HOST_PATH) + " " + args + " </dev/null");
}

bool ended_by_itself(const run_result& r) { return r.status == 0 || r.status == 1 || r.status == 2; }

// The lines of the log that start with `prefix`.
std::vector<std::string> log_lines(const fs::path& log, const std::string& prefix) {
  std::vector<std::string> found;
  if (!fs::exists(log)) return found;
  for (const std::string& line : lines_of(read_file(log)))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

// A file's size and modification time: the images of the table may be
// sparse files of gigabytes, too large to compare byte for byte.
struct file_stamp {
  std::uintmax_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const file_stamp&) const = default;
};
file_stamp stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::uintmax_t>(st.st_size), st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec};
}

constexpr const char* small_machine = "home = 'C:\\DR'\n[drives]\nC = \"c\"\n";

class OfflineImages : public pelcor_test::TempFolderTest {
 protected:
  // The demo's image, the builder's: the base of the hostile images.
  fs::path demo_image() {
    const fs::path image = root / "demo" / "c" / "DR" / "KAVRY.ISO";
    if (!fs::exists(image)) run("cd " + quote(root.string()) + " && " + quote(PELCOR_HOST_PATH) + " demo demo >/dev/null");
    return image;
  }

  // A machine of its own whose home holds `image` as KAVRY.ISO (a hard link,
  // so that a sparse image is not copied) and a new NTOSKRNL.EXE of `bytes`
  // in C:\NEW; answers the machine's folder.
  fs::path machine_with(const std::string& name, const fs::path& image, const std::string& bytes) {
    const fs::path folder = root / ("machine-" + name);
    fs::create_directories(folder / "c" / "DR");
    fs::create_hard_link(image, folder / "c" / "DR" / "KAVRY.ISO");
    write_file(folder / "machine.toml", small_machine);
    write_file(folder / "c" / "NEW" / "NTOSKRNL.EXE", bytes);
    return folder;
  }

  run_result update(const fs::path& machine) {
    return pelcor_limited("--machine machine.toml update 'C:\\NEW\\NTOSKRNL.EXE'", machine);
  }
};

// --- Hostile images ---------------------------------------------------------

struct hostile_case {
  const char* name;      // an image of tests/host/hostile_images.py
  bool consistent;       // ls and check accept it
  const char* ls_names;  // what the one line of a refusal says, for ls and the updater
  const char* update_names = nullptr;  // what the updater's says, when it is another line
};

const hostile_case hostile_cases[] = {
    {"path-table-without-records", false, "the path table holds no record"},
    // The library's layer tells no size of 2 GiB or more.
    {"directory-of-4-gib", false, "directories \\ and \\BOOT1 share sector 22",
     "the image's size cannot be read (an image is less than 2 GiB long)"},
    {"path-table-of-2-gib", false, "the path table of 2147479552 bytes is longer than 65535 directories take",
     "the image's size cannot be read (an image is less than 2 GiB long)"},
    {"path-table-chain-of-16000", false, "no M path table"},
    {"nested-6000", true, ""},
    {"root-of-65534", true, ""},
    {"directory-without-dot", false, "directory \\I386 at sector 25 does not begin with a '.' record"},
    {"boot-entry-past-the-end", false, "the default entry loads 65535 virtual sectors from sector 27, past the image's end"},
    {"malformed-records", false, "the record at byte 68 of directory \\I386 is malformed"},
    {"cut-inside-the-root", false, "the Volume Space Size is 771 sectors"},
    // The tree keeps at most 2^21 nodes, directories and records together.
    {"records-past-the-bound", false, "the directories hold more than 2097146 records"},
};

// --- Fields outside the standard ---------------------------------------------

// The demo's image with one field outside what ECMA-119 allows that every
// reader reads the same: `check` names it, `ls` lists the image and names it
// on standard error, and the updater changes the image, which keeps no more
// than that finding.
TEST_F(OfflineImages, ImagesWhoseOnlyFindingsAreFieldsOutsideTheStandardAreListedAndUpdated) {
  for (const char* tool : {"bsdtar", "xorriso"})
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
  const std::string sound = read_file(demo_image());
  image_tree tree;
  ASSERT_FALSE(read_image(pelcor_test::memory_reader(sound), sound.size(), tree));
  const image_node& top = *tree.dir_by_number(1);
  const image_node* file = nullptr;
  for (const image_node& node : tree.records_of(1))
    if (node.kind == NODE_FILE && !file) file = &node;
  ASSERT_NE(file, nullptr);
  const std::size_t self = std::size_t{top.extent} * 2048;
  const std::size_t record = self + file->record_offset;
  const std::string name = "/" + file->name;
  const struct {
    const char* what;
    std::size_t at;
    char value;
    std::string finding;
  } cases[] = {
      {"a recording date of month 13", record + 19, 13, name + ": Recording Date and Time out of range"},
      {"a reserved flag bit in the root's '.'", self + 25, 0x22,
       "/ '.': File Flags 0x22 (hidden, associated, record format, protection or reserved bits)"},
      {"a Volume Creation month of 20 and more", 16 * 2048 + 813 + 4, '2',
       "primary volume descriptor: Volume Creation Date and Time out of range"},
  };
  const std::string grown = std::string(9000, 'N');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = sound;
    bytes[c.at] = c.value;
    const fs::path image = root / (std::string("field-") + std::to_string(c.at) + ".iso");
    write_file(image, bytes);

    const run_result check = pelcor_limited("check " + quote(image.string()), root);
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.output, image.string() + ": " + c.finding + "\n");
    const run_result ls = pelcor_limited("ls " + quote(image.string()), root);
    EXPECT_EQ(ls.status, 0) << ls.output;
    EXPECT_TRUE(contains(ls.output, "pelcor: ls: " + image.string() + ": " + c.finding + "\n")) << ls.output;
    EXPECT_TRUE(contains(ls.output, "\\I386\\NTOSKRNL.EXE")) << ls.output;

    const fs::path machine = machine_with(std::to_string(c.at), image, grown);
    const fs::path kept = machine / "c" / "DR" / "KAVRY.ISO";
    const run_result r = update(machine);
    const fs::path log = machine / "c" / "DR" / "PELCOR.log";
    ASSERT_EQ(r.status, 0) << r.output << read_file(log);
    // No worse: the finding stays or is gone, and nothing else is found.
    const run_result after = pelcor_limited("check " + quote(kept.string()), root);
    EXPECT_TRUE(after.output == kept.string() + ": " + c.finding + "\n" || after.status == 0) << after.output;
    const run_result extracted = run("bsdtar -xOf " + quote(kept.string()) + " I386/NTOSKRNL.EXE");
    EXPECT_TRUE(extracted.output == grown) << "bsdtar reads another NTOSKRNL.EXE";
    const run_result listed = run("xorriso -indev " + quote(kept.string()) + " -find /I386 -exec lsdl 2>/dev/null");
    EXPECT_TRUE(contains(listed.output, std::to_string(grown.size()))) << listed.output;
  }
}

// Every image of the table, through ls, check and an update: each run ends by
// itself within the limits; ls and check agree; a refusal is one line, and
// the updater leaves the image as it was.
TEST_F(OfflineImages, HostileImagesAreRefusedInOneLineWithinBoundedTimeAndMemory) {
  const fs::path base = demo_image();
  ASSERT_TRUE(fs::exists(base));
  const fs::path images = root / "hostile";
  const run_result made = run("python3 " + quote(std::string(PELCOR_SOURCE_DIR) + "/tests/host/hostile_images.py") +
                              " " + quote(base.string()) + " " + quote(images.string()));
  ASSERT_EQ(made.status, 0) << made.output;

  for (const hostile_case& c : hostile_cases) {
    SCOPED_TRACE(c.name);
    const fs::path image = images / (std::string(c.name) + ".iso");
    ASSERT_TRUE(fs::exists(image));
    const run_result ls = pelcor_limited("ls " + quote(image.string()) + " 2>&1 >/dev/null", root);
    const run_result check = pelcor_limited("check " + quote(image.string()), root);
    ASSERT_TRUE(ended_by_itself(ls)) << ls.status << ": " << ls.output;
    ASSERT_TRUE(ended_by_itself(check)) << check.status << ": " << check.output;
    EXPECT_EQ(ls.status, c.consistent ? 0 : 1) << ls.output;
    EXPECT_EQ(check.status, ls.status) << check.output;
    if (!c.consistent) {
      EXPECT_EQ(lines_of(ls.output).size(), 1u) << ls.output;
      EXPECT_TRUE(contains(ls.output, c.ls_names)) << ls.output;
      EXPECT_FALSE(check.output.empty());
    } else {
      EXPECT_EQ(ls.output, "");
      EXPECT_EQ(check.output, image.string() + ": consistent\n");
    }

    const fs::path machine = machine_with(c.name, image, std::string(10000, 'K'));
    const file_stamp before = stamp(image);
    const run_result r = update(machine);
    ASSERT_TRUE(ended_by_itself(r)) << r.status << ": " << r.output;
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(stamp(image) == before);
    EXPECT_FALSE(fs::exists(machine / "c" / "DR" / "REWRITE.001"));
    const fs::path log = machine / "c" / "DR" / "PELCOR.log";
    if (c.consistent) {
      // Read whole and found to hold no \I386\NTOSKRNL.EXE.
      EXPECT_TRUE(contains(read_file(log), "Add Error: file to replace doesn't exist")) << read_file(log);
    } else {
      const auto refusal = log_lines(log, "read_image_structure: ");
      ASSERT_EQ(refusal.size(), 1u) << read_file(log);
      EXPECT_TRUE(contains(refusal[0], c.update_names ? c.update_names : c.ls_names)) << refusal[0];
      EXPECT_TRUE(contains(refusal[0], ", the image is left as it is.")) << refusal[0];
    }
    fs::remove_all(machine);
  }
}

// --- Images of other tools ---------------------------------------------------

struct foreign_case {
  const char* name;
  const char* tool;     // the program that must be there
  const char* command;  // made from the tree in $S into $O
  // Nothing when the updater changes the image; else what its one line says.
  const char* refusal;
  // The boot image carries a boot information table (its own sector at byte 12).
  bool info_table = false;
};

// The tree: \I386\NTOSKRNL.EXE is laid out first, so that a growing
// replacement moves everything behind it: the boot images and the catalog.
const foreign_case foreign_cases[] = {
    {"genisoimage-two-boot-entries", "genisoimage",
     "genisoimage -quiet -N -V '$DR-10' -sort $S.sort -b BOOT.IMG -no-emul-boot -boot-load-size 4 -eltorito-alt-boot "
     "-b EFI.IMG -no-emul-boot -o $O $S",
     nullptr},
    {"xorriso-bios-and-efi", "xorriso",
     "xorriso -as mkisofs -quiet --norock -N -V '$DR-10' --sort-weight 30 /I386/NTOSKRNL.EXE "
     "-b BOOT.IMG -no-emul-boot -boot-load-size 4 -eltorito-alt-boot "
     "-e EFI.IMG -no-emul-boot -o $O $S",
     nullptr},
    {"genisoimage-boot-info-table", "genisoimage",
     "genisoimage -quiet -N -V '$DR-10' -sort $S.sort -b BOOT.IMG -no-emul-boot -boot-load-size 4 -boot-info-table "
     "-o $O $S",
     nullptr, true},
    {"rock-ridge", "genisoimage", "genisoimage -quiet -N -R -o $O $S",
     "directory \\ holds records with a System Use area (Rock Ridge), which the updater cannot keep consistent"},
    {"joliet", "genisoimage", "genisoimage -quiet -N -J -o $O $S",
     "sector 17 holds a volume descriptor of type 2, which the updater cannot keep consistent"},
    {"level-4", "genisoimage", "genisoimage -quiet -iso-level 4 -o $O $S",
     "sector 17 holds a volume descriptor of type 2, which the updater cannot keep consistent"},
    {"udf-bridge", "genisoimage", "genisoimage -quiet -N -udf -o $O $S",
     "begins a UDF file system, a second view of the files which the updater cannot keep consistent"},
    {"partition-offset", "xorriso", "xorriso -as mkisofs -quiet --norock -N -partition_offset 16 -o $O $S",
     "the system area holds a partition table, whose partitions the updater cannot keep consistent"},
    {"two-extents", "genisoimage",
     "genisoimage -quiet -N -o $O $S && python3 $H --split $O BIG.DAT 2",
     "\\BIG.DAT is recorded in more than one extent, which the updater cannot keep consistent"},
};

// Each image is listed and found consistent; the updater, growing
// \I386\NTOSKRNL.EXE, refuses it with the reason and leaves it as it was,
// or changes it so that every reader reads the new file and the boot
// images, and every boot entry loads its own image.
TEST_F(OfflineImages, ImagesOfOtherToolsAreListedAndUpdatedOrRefusedWithTheReason) {
  const fs::path tree = root / "tree";
  const std::string kernel = std::string(3000, 'k');
  const std::string boot = std::string(2048, 'b');
  const std::string efi = std::string(4096, 'e');
  const std::string big = std::string(6144, 'B');
  write_file(tree / "I386" / "NTOSKRNL.EXE", kernel);
  write_file(tree / "BOOT.IMG", boot);
  write_file(tree / "EFI.IMG", efi);
  write_file(tree / "BIG.DAT", big);
  write_file(tree / "ZZZ.TXT", "last");
  write_file(root / "tree.sort", (tree / "I386" / "NTOSKRNL.EXE").string() + " 30\n" + (tree / "BOOT.IMG").string() +
                                      " 20\n" + (tree / "EFI.IMG").string() + " 10\n");
  const std::string grown = std::string(9000, 'N');

  for (const foreign_case& c : foreign_cases) {
    SCOPED_TRACE(c.name);
    if (!have_tool(c.tool)) {
      ADD_FAILURE() << c.tool << " is not installed (scripts/install-deps)";
      continue;
    }
    const fs::path image = root / (std::string(c.name) + ".iso");
    const run_result made =
        run("S=" + quote(tree.string()) + " O=" + quote(image.string()) + " H=" +
            quote(std::string(PELCOR_SOURCE_DIR) + "/tests/host/hostile_images.py") + "; " + c.command + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;

    const run_result ls = pelcor_limited("ls " + quote(image.string()), root);
    EXPECT_EQ(ls.status, 0) << ls.output;
    EXPECT_TRUE(contains(ls.output, "NTOSKRNL.EXE")) << ls.output;
    const run_result check = pelcor_limited("check " + quote(image.string()), root);
    EXPECT_EQ(check.status, 0) << check.output;

    const fs::path machine = machine_with(c.name, image, grown);
    const fs::path kept = machine / "c" / "DR" / "KAVRY.ISO";
    const std::string before = read_file(kept);
    const run_result r = update(machine);
    ASSERT_TRUE(ended_by_itself(r)) << r.output;
    const fs::path log = machine / "c" / "DR" / "PELCOR.log";
    if (c.refusal) {
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_TRUE(read_file(kept) == before);
      const auto refusal = log_lines(log, "read_image_structure: ");
      ASSERT_EQ(refusal.size(), 1u) << read_file(log);
      EXPECT_TRUE(contains(refusal[0], c.refusal)) << refusal[0];
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.output << read_file(log);
    // What the boot images held in the old image, boot information table and all.
    const auto entry_lbas = [](const fs::path& iso) {
      const run_result report =
          run("xorriso -indev " + quote(iso.string()) + " -report_el_torito plain 2>/dev/null | grep 'boot img :'");
      std::vector<std::uint64_t> lbas;
      for (const std::string& line : lines_of(report.output))
        lbas.push_back(std::stoull(line.substr(line.find_last_of(' ') + 1)));
      return lbas;
    };
    const std::vector<std::uint64_t> old_lbas = entry_lbas(image);
    const std::vector<std::uint64_t> new_lbas = entry_lbas(kept);
    ASSERT_EQ(new_lbas.size(), c.info_table ? 1u : 2u);
    ASSERT_EQ(old_lbas.size(), new_lbas.size());
    std::vector<pelcor_test::image_file> files = {{"/I386/NTOSKRNL.EXE", grown}, {"/EFI.IMG", efi}, {"/BIG.DAT", big}};
    if (!c.info_table) files.push_back({"/BOOT.IMG", boot});
    pelcor_test::judge_image(kept, files, root / ("judged-" + std::string(c.name)));
    // Each entry, as xorriso reports the catalog, loads the bytes of its own
    // image; a boot information table names the image's new sector.
    const std::string bytes = read_file(kept);
    for (std::size_t i = 0; i < new_lbas.size(); ++i) {
      EXPECT_GT(new_lbas[i], old_lbas[i]) << "the boot image did not move";
      const std::size_t length = i == 0 ? boot.size() : efi.size();
      std::string expected = before.substr(old_lbas[i] * 2048, length);
      if (c.info_table) {
        for (int b = 0; b < 4; ++b) expected[12 + b] = static_cast<char>(new_lbas[i] >> (8 * b));
        EXPECT_EQ(static_cast<unsigned char>(bytes[new_lbas[i] * 2048 + 8]), 16u);
      }
      EXPECT_TRUE(bytes.substr(new_lbas[i] * 2048, length) == expected) << "entry " << i;
    }
  }
}

}  // namespace
