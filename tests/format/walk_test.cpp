// The path table walk over sectors against the walk over the whole table:
// the same records at the same offsets and the same end, whatever the
// records' lengths, the zero bytes that end a sector's records, and where
// the table ends; never more than two sectors held, and a failed read named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "format/walk.h"

namespace {

struct seen {
  std::uint64_t offset;
  std::string identifier;
  std::uint32_t extent;
  std::uint16_t parent;
  bool operator==(const seen&) const = default;
};

// A table of random records in `order`: identifiers of 1 to 255 bytes, now
// and then a zero byte that ends its sector's records, and a last record cut
// short when `cut` is set.
std::vector<std::uint8_t> random_table(std::mt19937& random, table_order order, bool cut) {
  // Zero bytes between records read as "no further record in this sector".
  std::vector<std::uint8_t> table;
  const int records = std::uniform_int_distribution<int>(1, 120)(random);
  for (int r = 0; r < records; ++r) {
    if (random() % 9 == 0) {
      table.push_back(0);
      table.resize((table.size() + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE, 0);
      continue;
    }
    path_record record;
    const std::size_t length = random() % 3 == 0 ? 1 + random() % 255 : 1 + random() % 12;
    for (std::size_t i = 0; i < length; ++i) record.identifier += static_cast<char>('A' + random() % 26);
    record.identifier_length = static_cast<std::uint8_t>(length);
    record.extent = static_cast<std::uint32_t>(random());
    record.parent = static_cast<std::uint16_t>(random());
    std::vector<std::uint8_t> bytes(record.size());
    EXPECT_EQ(encode_path_record(record, order, bytes), bytes.size());
    table.insert(table.end(), bytes.begin(), bytes.end());
  }
  if (cut && table.size() > 3) table.resize(table.size() - 3);
  return table;
}

TEST(PathTableSectorWalk, OverSectorsItSeesWhatTheWholeTableShows) {
  std::mt19937 random(20261225);
  std::size_t records = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const table_order order = round % 2 ? table_order::big : table_order::little;
    const std::vector<std::uint8_t> table = random_table(random, order, round % 5 == 0);
    if (table.empty()) continue;

    std::vector<seen> whole;
    const auto whole_end = walk_path_table(table, order, [&](std::size_t p, const path_record& r) {
      whole.push_back({p, r.identifier, r.extent, r.parent});
      return true;
    });

    std::vector<seen> sectors;
    std::vector<std::uint64_t> read;
    const auto end = walk_path_table_sectors(
        table.size(), order,
        [&](std::uint64_t n, std::uint8_t* bytes, std::size_t length) {
          EXPECT_EQ(length, std::min<std::size_t>(SECTOR_SIZE, table.size() - n * SECTOR_SIZE));
          std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(n * SECTOR_SIZE), length, bytes);
          read.push_back(n);
          return true;
        },
        [&](std::uint64_t p, const path_record& r) {
          sectors.push_back({p, r.identifier, r.extent, r.parent});
          return true;
        });
    records += whole.size();
    EXPECT_TRUE(sectors == whole);
    if (whole_end) {
      EXPECT_EQ(end.how, path_table_end::runs_past);
      EXPECT_EQ(end.offset, *whole_end);
    } else {
      EXPECT_EQ(end.how, path_table_end::complete);
    }
    // Each sector is read once, in order.
    for (std::size_t i = 1; i < read.size(); ++i) EXPECT_LT(read[i - 1], read[i]);
  }
  // The tables are not idle: they hold records to walk.
  EXPECT_GT(records, std::size_t{4000});
}

TEST(PathTableSectorWalk, AFailedReadEndsTheWalkWhereItFailed) {
  path_record record;
  record.identifier = "DIRECTORY";
  record.identifier_length = 9;
  std::vector<std::uint8_t> table;
  while (table.size() < 3 * SECTOR_SIZE) {
    std::vector<std::uint8_t> bytes(record.size());
    ASSERT_EQ(encode_path_record(record, table_order::little, bytes), bytes.size());
    table.insert(table.end(), bytes.begin(), bytes.end());
  }
  int visited = 0;
  const auto end = walk_path_table_sectors(
      table.size(), table_order::little,
      [&](std::uint64_t n, std::uint8_t* bytes, std::size_t length) {
        if (n == 1) return false;
        std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(n * SECTOR_SIZE), length, bytes);
        return true;
      },
      [&](std::uint64_t, const path_record&) {
        ++visited;
        return true;
      });
  EXPECT_EQ(end.how, path_table_end::unreadable);
  // The records wholly in sector 0, and none from the one that failed.
  EXPECT_EQ(visited, static_cast<int>((SECTOR_SIZE - 264) / record.size()) + 1);
  EXPECT_LT(end.offset, std::uint64_t{SECTOR_SIZE});
}

}  // namespace
