// Reading an image back: the node list of the worked image, path resolution,
// and images that are refused because changing them would not be safe.
#include <cstring>

#include "support/judges.h"

#include "iso/model.h"
#include "pelcor.h"
#include "update/dirl.h"
#include "update_fixture.h"

namespace update_test {
namespace {

class Reading : public UpdateTest {
 protected:
  // Reads into the fixture's tree, as an update reads into its own; the
  // refusal's words or nothing.
  std::optional<std::string> read_bytes(const std::string& bytes) {
    const step_result refused = read_image(pelcor_test::memory_reader(bytes), bytes.size(), read_tree);
    return refused ? std::optional<std::string>(refused->message) : std::nullopt;
  }
};

TEST_F(Reading, TheWorkedImageGivesItsNodesInListOrder) {
  build_tree(pattern(1474560, 1), {{"NTLDR", "\\", pattern(214416, 2)}, {"acpi.sys", "\\I386", pattern(100000, 3)}});
  const auto refused = read_bytes(image());
  ASSERT_FALSE(refused) << *refused;

  struct expected_node {
    const char* name;
    std::uint8_t kind;
    std::uint32_t extent, parent, size;
  };
  const expected_node nodes[] = {
      {"\\", NODE_DIRECTORY, 21, 0, 2048},       {"I386", NODE_DIRECTORY, 22, 1, 2048},
      {".", NODE_DIR_RECORD, 21, 1, 2048},       {"..", NODE_DIR_RECORD, 21, 1, 2048},
      {"BOOT.IMG", NODE_FILE, 23, 1, 1474560},   {"I386", NODE_DIR_RECORD, 22, 1, 2048},
      {"NTLDR", NODE_FILE, 743, 1, 214416},      {".", NODE_DIR_RECORD, 22, 2, 2048},
      {"..", NODE_DIR_RECORD, 21, 2, 2048},      {"ACPI.SYS", NODE_FILE, 848, 2, 100000},
  };
  for (std::size_t i = 0; i < std::size(nodes); ++i) {
    const image_node* node = read_tree.node_at(i);
    ASSERT_NE(node, nullptr) << i;
    EXPECT_EQ(node->name, nodes[i].name) << i;
    EXPECT_EQ(node->kind, nodes[i].kind) << i;
    EXPECT_EQ(node->extent, nodes[i].extent) << i;
    EXPECT_EQ(node->parent, nodes[i].parent) << i;
    EXPECT_EQ(node->size, nodes[i].size) << i;
  }
  EXPECT_EQ(read_tree.node_at(std::size(nodes)), nullptr);
  EXPECT_EQ(read_tree.dir_count(), 2);
  EXPECT_EQ(read_tree.facts.primary.volume_space_size, 897u);
  ASSERT_TRUE(read_tree.facts.boot);
  EXPECT_EQ(read_tree.facts.boot->load_rba, 23u);

  struct lookup {
    const char* path;
    const char* name;  // nullptr: nothing
    std::uint32_t extent;
  };
  const lookup lookups[] = {
      {"\\I386\\ACPI.SYS", "ACPI.SYS", 848}, {"\\I386", "I386", 22},   {"\\", "\\", 21},
      {"\\ACPI.SYS", nullptr, 0},           {"\\I386\\ACPI.SYS\\X", nullptr, 0},
      {"\\i386\\ACPI.SYS", nullptr, 0},     {"", nullptr, 0},          {"\\\\", nullptr, 0},
      {"\\\\I386\\\\ACPI.SYS", "ACPI.SYS", 848}, {"\\NTLDR\\X", nullptr, 0},
  };
  for (const lookup& l : lookups) {
    const image_node* node = read_tree.resolve_path(l.path);
    if (!l.name) {
      EXPECT_EQ(node, nullptr) << l.path;
      continue;
    }
    ASSERT_NE(node, nullptr) << l.path;
    EXPECT_EQ(node->name, l.name) << l.path;
    EXPECT_EQ(node->extent, l.extent) << l.path;
  }
  EXPECT_EQ(read_tree.resolve_path("\\I386")->kind, NODE_DIRECTORY);
  EXPECT_EQ(read_tree.path_of(*read_tree.resolve_path("\\I386\\ACPI.SYS")), "\\I386\\ACPI.SYS");
}

TEST_F(Reading, LongNamesStayWhole) {
  build_tree(pattern(4096, 1), {{"LONGNAME.TXT", "\\ABCDEFGHIJKLMNOPQRS", pattern(10, 2)}});
  ASSERT_FALSE(read_bytes(image()));
  const image_node* node = read_tree.resolve_path("\\ABCDEFGHIJKLMNOPQRS\\LONGNAME.TXT");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->size, 10u);
}

// An empty file shares its extent with the file laid out behind it; each
// path still finds its own node.
TEST_F(Reading, AnEmptyFileAndItsNeighbourAreFoundApart) {
  build_tree(pattern(4096, 1), {{"AAA.TXT", "\\I386", ""}, {"acpi.sys", "\\I386", pattern(3000, 3)}});
  ASSERT_FALSE(read_bytes(image()));
  const image_node* empty = read_tree.resolve_path("\\I386\\AAA.TXT");
  const image_node* acpi = read_tree.resolve_path("\\I386\\ACPI.SYS");
  ASSERT_TRUE(empty && acpi);
  EXPECT_EQ(empty->extent, acpi->extent);
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(acpi->size, 3000u);
}

// The small image: path tables at 19 and 20, the root at 21, I386 at 22,
// BOOT.IMG at 23, NTLDR at 25, ACPI.SYS at 28; 30 sectors.
struct hostile_case {
  const char* what;
  void (*spoil)(std::string& image);
  const char* refusal;  // a part of the log line that names the fault
};

// Stores the low byte first: 5000 becomes 88 13 00 00 in hexadecimal. Where the format keeps a
// number in both byte orders, only the little-endian half changes, and the refusals expected below
// follow from that half.
void put32le(std::string& image, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>(value >> (8 * i));
}

constexpr std::size_t sector = 2048;
// Byte 186 is the first one behind the root's records: 68 for '.' and '..', 42 for BOOT.IMG, 38
// for I386 and 38 for NTLDR. A length of 20 written there makes a new record too short for its
// fixed part.
constexpr std::size_t root_dir = 21 * sector;
// The '.' and '..' records take 34 bytes each, so ACPI.SYS begins at byte 68. Within a record, the
// extent is at 2, the size at 10 and the name length at 32.
constexpr std::size_t i386_dir = 22 * sector;
// The root's record takes 10 bytes, so I386's begins at 10. In each, the extent is at 2, the
// parent number at 6 and the name at 8.
constexpr std::size_t l_table = 19 * sector;

// Each case breaks one thing and names words that only a check of that kind would log. For
// example, ACPI.SYS at sector 28 given 5 sectors would end at 33, past the image's 30. Clearing
// sectors 17 and 18 removes the boot record together with the terminator, so the search for
// descriptors runs on without finding an end.
const hostile_case hostile_cases[] = {
    {"truncated inside the last file", [](std::string& i) { i.resize(29 * sector + 100); },
     "Volume Space Size is 30 sectors"},
    {"truncated before the descriptors", [](std::string& i) { i.resize(10 * sector); }, "too short"},
    {"sector 16 overwritten", [](std::string& i) { std::memset(i.data() + 16 * sector, 0xAB, sector); },
     "sector 16 is not a primary volume descriptor"},
    {"path table larger than the image", [](std::string& i) { put32le(i, 16 * sector + 132, 0x7FFFFFF0); },
     "runs past the image's end"},
    {"path table outside the image", [](std::string& i) { put32le(i, 16 * sector + 140, 5000); },
     "runs past the image's end"},
    {"first path table record not the root", [](std::string& i) { i[l_table + 8] = 'X'; },
     "first path table record is not the root's"},
    {"parent number of a later directory", [](std::string& i) { i[l_table + 10 + 6] = 5; }, "names parent 5"},
    {"directory outside the image", [](std::string& i) { put32le(i, l_table + 10 + 2, 100000); },
     "outside the image"},
    {"two directories on one extent", [](std::string& i) { put32le(i, l_table + 10 + 2, 21); }, "share sector 21"},
    {"'.' pointing elsewhere", [](std::string& i) { put32le(i, i386_dir + 2, 23); },
     "does not begin with a '.' record pointing at itself"},
    {"directory of a partial sector", [](std::string& i) { put32le(i, i386_dir + 10, 1000); },
     "not a whole number of sectors"},
    {"file extent outside the image", [](std::string& i) { put32le(i, i386_dir + 68 + 2, 99999); },
     "ACPI.SYS in directory \\I386 points outside the image"},
    {"file data past the image's end", [](std::string& i) { put32le(i, i386_dir + 68 + 10, 5 * sector); },
     "points outside the image"},
    {"record longer than its length", [](std::string& i) { i[i386_dir + 68 + 32] = static_cast<char>(200); },
     "the record at byte 68 of directory \\I386 is malformed"},
    {"record shorter than its fixed part", [](std::string& i) { i[root_dir + 186] = 20; },
     "the record at byte 186 of directory \\ is malformed"},
    // The boot record made a supplementary descriptor: one without a tree.
    {"a supplementary descriptor without a root", [](std::string& i) { i[17 * sector] = 2; },
     "supplementary volume descriptor at sector 17: no root directory record"},
    {"no terminator", [](std::string& i) { std::memset(i.data() + 17 * sector, 0, 2 * sector); },
     "no terminator"},
};

TEST_F(Reading, HostileImagesAreRefusedWithTheirFault) {
  build_tree(pattern(4096, 1), {{"NTLDR", "\\", pattern(5000, 2)}, {"acpi.sys", "\\I386", pattern(3000, 3)}});
  const std::string good = image();
  ASSERT_EQ(good.size(), 30 * sector);
  ASSERT_FALSE(read_bytes(good));
  for (const hostile_case& c : hostile_cases) {
    std::string spoiled = good;
    c.spoil(spoiled);
    const auto refused = read_bytes(spoiled);
    ASSERT_TRUE(refused) << c.what;
    EXPECT_NE(refused->find(c.refusal), std::string::npos) << c.what << ": " << *refused;
    EXPECT_EQ(read_tree.node_at(0), nullptr) << c.what;
    EXPECT_EQ(read_tree.resolve_path("\\I386\\ACPI.SYS"), nullptr) << c.what;
  }
}

// A path table of tiny records naming more directories than a parent number
// can count is refused before the list outgrows anything.
TEST_F(Reading, APathTableOfTooManyDirectoriesIsRefused) {
  build_tree(pattern(4096, 1), {{"NTLDR", "\\", pattern(5000, 2)}});
  std::string crafted = image();
  const std::size_t table_sector = crafted.size() / sector;
  // The parent number has 16 bits and so reaches 65535; this is two directories more. At 10 bytes
  // each the table takes 655370 bytes.
  const std::size_t records = 65537;
  std::string table(records * 10, '\0');
  for (std::size_t r = 0; r < records; ++r) {
    table[r * 10] = 1;                                 // identifier length
    table[r * 10 + 2] = 21;                            // extent: the root's
    table[r * 10 + 6] = 1;                             // parent: the root
    table[r * 10 + 8] = r == 0 ? '\0' : 'A';           // the root first
  }
  // Rounds up to whole sectors: 655370 bytes become 321 sectors, keeping the image a whole number
  // of sectors long.
  table.resize((table.size() + sector - 1) / sector * sector, '\0');
  crafted += table;
  // The volume size has to grow with the appended table, which would otherwise lie outside the
  // volume. The descriptor then gets the table's unpadded size and its new place.
  put32le(crafted, 16 * sector + 80, static_cast<std::uint32_t>(crafted.size() / sector));
  put32le(crafted, 16 * sector + 132, static_cast<std::uint32_t>(records * 10));
  put32le(crafted, 16 * sector + 140, static_cast<std::uint32_t>(table_sector));
  const auto refused = read_bytes(crafted);
  ASSERT_TRUE(refused);
  // The records also share the root's extent, a fault of its own, so these words show that the
  // count is what stops the reading.
  EXPECT_NE(refused->find("more than 65535 directories"), std::string::npos) << *refused;
}

// The same images through the update: nothing is written, the log says why
// and the host goes on.
TEST_F(Reading, AnUpdateOfAHostileImageLeavesItAsItWas) {
  build_tree(pattern(4096, 1), {{"NTLDR", "\\", pattern(5000, 2)}, {"acpi.sys", "\\I386", pattern(3000, 3)}});
  const std::string good = image();
  // Drive C is the folder c under root, so this is the C:\NEW\ACPI.SYS given to the update. Its
  // 9000 bytes differ from the 3000 in the image, so an update that went ahead would show in the
  // comparison.
  put("c/NEW/ACPI.SYS", pattern(9000, 4));
  for (const hostile_case& c : hostile_cases) {
    std::string spoiled = good;
    c.spoil(spoiled);
    // Each round replaces the whole image, so no case builds on the damage of the one before.
    pelcor_test::write_file(image_path(), spoiled);
    EXPECT_EQ(UpdateIsoImage("C:\\NEW\\ACPI.SYS"), 0) << c.what;
    EXPECT_TRUE(image() == spoiled) << c.what;
    EXPECT_FALSE(rewrite_left()) << c.what;
    EXPECT_FALSE(fs::exists(home() / "list.txt")) << c.what;
    EXPECT_NE(log().find(c.refusal), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace update_test
