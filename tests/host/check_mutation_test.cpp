// `check` against the readers: images of the builder, genisoimage (one
// with a Joliet tree too) and xorriso, damaged one field at a time. Where isoinfo, bsdtar, xorriso or
// pycdlib now see anything other than they saw before (a listing, a size,
// a file's bytes, a descriptor's field, or a refusal), `check` must say
// the image is inconsistent; where they read other paths, sizes or bytes,
// `ls` must refuse it too. A change of a name to another valid name is a
// rename, not damage: `check` passes it, or tells only that the directory's
// records are now out of name order, a field outside the standard.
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
using pelcor_test::have_tool;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::run_result;
using pelcor_test::write_file;

constexpr std::size_t sector = 2048;

// What pycdlib sees: every path with its size and the sum of its bytes.
constexpr const char* pycdlib_view = R"(
import hashlib, sys, pycdlib
iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])
for root, dirs, files in iso.walk(iso_path='/'):
    for name in sorted(dirs) + sorted(files):
        path = root.rstrip('/') + '/' + name
        record = iso.get_record(iso_path=path)
        line = path + ' ' + str(record.get_data_length())
        if name in files:
            import io
            data = io.BytesIO()
            iso.get_file_from_iso_fp(data, iso_path=path)
            line += ' ' + hashlib.sha256(data.getvalue()).hexdigest()
        print(line)
)";

// Everything the readers show of an image, with their exit statuses.
std::string views(const fs::path& image, const fs::path& script) {
  const std::string img = quote(image.string());
  std::string seen;
  for (const std::string& command :
       {"isoinfo -d -i " + img, "isoinfo -l -i " + img, "isoinfo -f -i " + img, "isoinfo -J -l -i " + img,
        "bsdtar -tvf " + img,
        "bsdtar -xOf " + img + " | sha256sum", "xorriso -indev " + img + " -find / -exec lsdl 2>/dev/null",
        "/usr/bin/python3 " + quote(script.string()) + " " + img}) {
    const run_result r = run("timeout 60 sh -c " + quote(command) + " 2>&1");
    seen += "$ " + command.substr(0, command.find(' ')) + " -> " + std::to_string(r.status) + "\n" + r.output;
  }
  return seen;
}

// What the readers read of an image: its paths, sizes and bytes, with their
// exit statuses (a date or a flag shows in their listings, not here).
std::string contents(const fs::path& image, const fs::path& script) {
  const std::string img = quote(image.string());
  std::string read;
  for (const std::string& command :
       {"isoinfo -f -i " + img, "bsdtar -tf " + img, "bsdtar -xOf " + img + " | sha256sum",
        "xorriso -indev " + img + " -find / 2>/dev/null", "/usr/bin/python3 " + quote(script.string()) + " " + img}) {
    const run_result r = run("timeout 60 sh -c " + quote(command) + " 2>&1");
    read += "$ " + command.substr(0, command.find(' ')) + " -> " + std::to_string(r.status) + "\n" + r.output;
  }
  return read;
}

// Where a mutation lands, found by the library's reader on the sound image.
enum class target {
  primary,          // the primary volume descriptor
  file_record,      // the first file's record in the root
  subdir_record,    // the first subdirectory's record in the root
  subdir_self,      // its "." record
  subdir_parent,    // its ".." record
  l_path_record,    // its record in the L path table
  m_path_record,    // and in the M path table
  joliet_file,      // a Joliet image's supplementary tree: the first record after ".." in its root
  joliet_path_record,  // and the second record of its L path table
  boot_entry,       // the boot catalog's default entry, in an image with one
};

struct mutation {
  const char* name;
  target where;
  std::size_t offset;  // in the record or descriptor
  std::uint8_t value;
  bool exclusive_or;   // the byte is XORed with value rather than set to it
  bool rename = false; // the result is a valid name: check passes it
};

// Directory record fields (ECMA-119 9.1): a both-byte-order field damaged
// in one half only; the halves of the extent's and length's lowest byte.
const mutation mutations[] = {
    {"file extended attribute length", target::file_record, 1, 1, false},
    {"file extent, little-endian half", target::file_record, 2, 1, true},
    {"file extent, big-endian half", target::file_record, 9, 1, true},
    {"file length, little-endian half", target::file_record, 10, 0x40, true},
    {"file length, big-endian half", target::file_record, 17, 0x40, true},
    {"file month 13", target::file_record, 19, 13, false},
    {"file hour 24", target::file_record, 21, 24, false},
    {"file zone out of range", target::file_record, 24, 100, false},
    {"file flags hidden", target::file_record, 25, 1, true},
    {"file flags directory", target::file_record, 25, 2, true},
    {"file flags associated", target::file_record, 25, 4, true},
    {"file flags record format", target::file_record, 25, 8, true},
    {"file flags protection", target::file_record, 25, 16, true},
    {"file flags more extents", target::file_record, 25, 0x80, true},
    {"file unit size", target::file_record, 26, 1, false},
    {"file interleave gap", target::file_record, 27, 1, false},
    {"file volume sequence, both halves", target::file_record, 28, 2, false},
    {"file volume sequence, little-endian half", target::file_record, 28, 3, true},
    {"file volume sequence, big-endian half", target::file_record, 31, 3, true},
    {"file name lower case", target::file_record, 33, 0x20, true},
    {"file name slash", target::file_record, 33, '/', false},
    {"file name control byte", target::file_record, 33, 1, false},
    {"file name semicolon", target::file_record, 34, ';', false},
    {"file name asterisk", target::file_record, 33, '*', false},
    {"file renamed", target::file_record, 33, 'Q', false, true},
    {"subdirectory extent, big-endian half", target::subdir_record, 9, 1, true},
    {"subdirectory length, big-endian half", target::subdir_record, 17, 0x08, true},
    {"subdirectory flags, no directory", target::subdir_record, 25, 2, true},
    {"subdirectory extended attribute length", target::subdir_record, 1, 1, false},
    {"subdirectory name lower case", target::subdir_record, 33, 0x20, true},
    {"'.' extent, big-endian half", target::subdir_self, 9, 1, true},
    {"'.' length, big-endian half", target::subdir_self, 17, 0x08, true},
    {"'.' extent, little-endian half", target::subdir_self, 2, 1, true},
    {"'.' month 13", target::subdir_self, 19, 13, false},
    {"'.' volume sequence", target::subdir_self, 28, 2, false},
    {"'..' extent, big-endian half", target::subdir_parent, 9, 1, true},
    {"'..' length, big-endian half", target::subdir_parent, 17, 0x08, true},
    {"'..' extent, little-endian half", target::subdir_parent, 2, 1, true},
    {"'.' flags reserved bit", target::subdir_self, 25, 0x20, true},
    // Lengths of Directory Record that make the next record start elsewhere.
    {"'.' length grown over '..'", target::subdir_self, 0, 0xB8, false},
    {"'..' length grown over the files", target::subdir_parent, 0, 0xB8, false},
    {"file record length, bit 1", target::file_record, 0, 0x02, true},
    {"file record length grown by 16", target::file_record, 0, 0x10, true},
    // The boot catalog (El Torito 2.2).
    {"default entry media type 0x28", target::boot_entry, 1, 0x28, false},
    // Path table records (ECMA-119 9.4).
    {"L path record extended attribute length", target::l_path_record, 1, 1, false},
    {"L path record extent", target::l_path_record, 2, 1, true},
    {"L path record parent", target::l_path_record, 6, 2, true},
    {"L path record name lower case", target::l_path_record, 8, 0x20, true},
    {"M path record extended attribute length", target::m_path_record, 1, 1, false},
    {"M path record extent", target::m_path_record, 5, 1, true},
    {"M path record parent", target::m_path_record, 7, 2, true},
    // The primary volume descriptor (ECMA-119 8.4).
    {"Volume Space Size, big-endian half", target::primary, 87, 1, true},
    {"Volume Set Size", target::primary, 120, 2, false},
    {"Volume Set Size, big-endian half", target::primary, 123, 2, false},
    {"Volume Sequence Number", target::primary, 124, 2, false},
    {"Volume Sequence Number, big-endian half", target::primary, 127, 2, false},
    {"Logical Block Size, big-endian half", target::primary, 131, 1, true},
    {"Path Table Size, big-endian half", target::primary, 139, 2, true},
    {"root extent, big-endian half", target::primary, 156 + 9, 1, true},
    {"root length, big-endian half", target::primary, 156 + 17, 0x08, true},
    {"Volume Creation month 13", target::primary, 813 + 4, '1', false},
    {"Volume Creation zone out of range", target::primary, 813 + 16, 100, false},
    {"File Structure Version", target::primary, 881, 2, false},
    // A Joliet tree, which bsdtar and isoinfo -J read instead.
    {"Joliet record extended attribute length", target::joliet_file, 1, 1, false},
    {"Joliet record extent, big-endian half", target::joliet_file, 9, 1, true},
    {"Joliet record length, little-endian half", target::joliet_file, 10, 0x40, true},
    {"Joliet record month 13", target::joliet_file, 19, 13, false},
    {"Joliet record flags associated", target::joliet_file, 25, 4, true},
    {"Joliet record unit size", target::joliet_file, 26, 1, false},
    {"Joliet record volume sequence", target::joliet_file, 28, 2, false},
    {"Joliet path record extended attribute length", target::joliet_path_record, 1, 1, false},
    {"Joliet path record extent", target::joliet_path_record, 2, 1, true},
};

struct located {
  std::size_t primary = 16 * sector;
  std::size_t file_record = 0;
  std::size_t subdir_record = 0;
  std::size_t subdir_self = 0;
  std::size_t subdir_parent = 0;
  std::size_t l_path_record = 0;
  std::size_t m_path_record = 0;
  std::size_t joliet_file = 0;  // 0 when the image has no supplementary descriptor at sector 17
  std::size_t joliet_path_record = 0;
  std::size_t boot_entry = 0;  // 0 when the image has no boot catalog
  std::size_t at(target t) const {
    switch (t) {
      case target::primary: return primary;
      case target::file_record: return file_record;
      case target::subdir_record: return subdir_record;
      case target::subdir_self: return subdir_self;
      case target::subdir_parent: return subdir_parent;
      case target::l_path_record: return l_path_record;
      case target::m_path_record: return m_path_record;
      case target::joliet_file: return joliet_file;
      case target::joliet_path_record: return joliet_path_record;
      case target::boot_entry: return boot_entry;
    }
    return 0;
  }
};

located locate(const std::string& bytes) {
  image_tree tree;
  const auto refused = read_image(pelcor_test::memory_reader(bytes), bytes.size(), tree);
  EXPECT_FALSE(refused) << refused->message;
  located where;
  const image_node& root = *tree.dir_by_number(1);
  const image_node& subdir = *tree.dir_by_number(2);
  for (const image_node& node : tree.records_of(1)) {
    if (node.kind == NODE_FILE && !where.file_record) where.file_record = root.extent * sector + node.record_offset;
    if (node.kind == NODE_DIR_RECORD && node.extent == subdir.extent)
      where.subdir_record = root.extent * sector + node.record_offset;
  }
  where.subdir_self = subdir.extent * sector;
  where.subdir_parent = subdir.extent * sector + bytes[subdir.extent * sector];
  // The root's path table record is 10 bytes: the second follows it.
  where.l_path_record = tree.facts.primary.l_path_table * sector + 10;
  where.m_path_record = tree.facts.primary.m_path_table * sector + 10;
  if (tree.facts.catalog_sector) where.boot_entry = *tree.facts.catalog_sector * sector + 32;
  const auto u32 = [&bytes](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  if (bytes[17 * sector] == 2) {
    std::size_t p = u32(17 * sector + 156 + 2) * sector;
    p += static_cast<unsigned char>(bytes[p]);
    p += static_cast<unsigned char>(bytes[p]);
    where.joliet_file = p;
    where.joliet_path_record = u32(17 * sector + 140) * sector + 10;
  }
  EXPECT_NE(where.file_record, 0u);
  EXPECT_NE(where.subdir_record, 0u);
  return where;
}

class CheckMutations : public pelcor_test::TempFolderTest {};

TEST_F(CheckMutations, EveryDamageTheReadersSeeIsFlagged) {
  for (const char* tool : {"isoinfo", "bsdtar", "xorriso", "genisoimage"})
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
  const fs::path script = root / "pycdlib_view.py";
  write_file(script, pycdlib_view);

  const fs::path tree = root / "tree";
  write_file(tree / "I386" / "NTOSKRNL.EXE", std::string(3000, 'k'));
  write_file(tree / "BOOTFIX.BIN", std::string(100, 'b'));
  write_file(tree / "ZZZ.TXT", "last");
  const std::string t = quote(tree.string());
  run("cd " + quote(root.string()) + " && " + quote(PELCOR_HOST_PATH) + " demo demo >/dev/null");
  const struct {
    const char* name;
    std::string command;  // writes $O
  } bases[] = {
      {"builder", "cp " + quote((root / "demo" / "c" / "DR" / "KAVRY.ISO").string()) + " $O"},
      {"genisoimage", "genisoimage -quiet -N -o $O " + t},
      {"xorriso", "xorriso -as mkisofs -quiet --norock -o $O " + t + " 2>/dev/null"},
      {"genisoimage-joliet", "genisoimage -quiet -N -J -o $O " + t},
  };

  for (const auto& base : bases) {
    SCOPED_TRACE(base.name);
    const fs::path sound = root / (std::string(base.name) + ".iso");
    const run_result made = run("O=" + quote(sound.string()) + "; " + base.command);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string bytes = read_file(sound);
    const run_result sound_check = run(quote(PELCOR_HOST_PATH) + " check " + quote(sound.string()));
    ASSERT_EQ(sound_check.status, 0) << sound_check.output;
    const std::string seen = views(sound, script);
    const std::string read_before = contents(sound, script);
    const located where = locate(bytes);
    int changed = 0;

    int tried = 0;
    for (const mutation& m : mutations) {
      SCOPED_TRACE(m.name);
      if ((m.where == target::joliet_file || m.where == target::joliet_path_record) && !where.joliet_file) continue;
      if (m.where == target::boot_entry && !where.boot_entry) continue;
      ++tried;
      std::string damaged = bytes;
      char& byte = damaged[where.at(m.where) + m.offset];
      byte = static_cast<char>(m.exclusive_or ? byte ^ m.value : m.value);
      if (damaged == bytes) continue;
      const fs::path image = root / "damaged.iso";
      write_file(image, damaged);
      const run_result check = run(quote(PELCOR_HOST_PATH) + " check " + quote(image.string()));
      ASSERT_TRUE(check.status == 0 || check.status == 1) << check.output;
      const bool view_changed = views(image, script) != seen;
      changed += view_changed;
      if (m.rename) {
        const bool out_of_order = check.output.find(": its records are not in name order ('") != std::string::npos &&
                                  std::count(check.output.begin(), check.output.end(), '\n') == 1;
        EXPECT_TRUE(check.status == 0 || out_of_order) << "a rename is flagged:\n" << check.output;
      } else if (view_changed) {
        EXPECT_EQ(check.status, 1) << "the readers see another image, check passes it";
      }
      // ls, status and the updater read an image whose findings are fields
      // outside the standard only: none of those changes what is read. A
      // name changed is read as the new name by every reader, ls too.
      const bool name = ((m.where == target::file_record || m.where == target::subdir_record) && m.offset >= 33) ||
                        ((m.where == target::l_path_record || m.where == target::m_path_record) && m.offset >= 8);
      if (!name && contents(image, script) != read_before) {
        const run_result ls = run(quote(PELCOR_HOST_PATH) + " ls " + quote(image.string()));
        EXPECT_EQ(ls.status, 1) << "the readers read other files, ls lists the image:\n" << check.output;
      }
    }
    // The table is not idle: most damages change what some reader sees.
    EXPECT_GT(changed, tried / 2);
  }
}

}  // namespace
