// The record codecs and the two record walks: every record decodes back to
// the fields it was encoded from, its two byte orders agree, its length is
// the standard's; bytes that cannot be the record are refused, and a refused
// encoding writes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "format/records.h"
#include "format/walk.h"

namespace format_test {
namespace {

using bytes = std::vector<std::uint8_t>;

// Every field of a record, for comparisons.
auto fields(const dir_record& r) {
  // The tuple refers to the record's members, so the record must outlive the comparison. A field
  // added to the struct must be added here too, or the tests will not notice when it is lost.
  return std::tie(r.length, r.ext_attr_length, r.extent, r.data_length, r.date, r.flags, r.unit_size, r.gap_size,
                  r.volume_sequence, r.identifier);
}
auto fields(const path_record& r) { return std::tie(r.identifier_length, r.ext_attr_length, r.extent, r.parent, r.identifier); }
// make_tuple is used because the root's tuple is a temporary, to which std::tie cannot bind. The
// numbers are copied, but the inner tuple still refers to p.root.
auto fields(const primary_descriptor& p) {
  return std::make_tuple(p.volume_space_size, p.path_table_size, p.l_path_table, p.m_path_table, p.logical_block_size,
                         fields(p.root));
}
auto fields(const boot_entry& e) { return std::tie(e.boot_indicator, e.media_type, e.sector_count, e.load_rba); }

// A byte that no encoder writes, to see what it left alone.
constexpr std::uint8_t untouched = 0xEE;

// 2026-12-25 03:04:05, 8 quarter hours east of Greenwich.
constexpr std::array<std::uint8_t, DR_DATE_SIZE> a_date{126, 12, 25, 3, 4, 5, 8};
// A plain array, passed as a pointer where a date is expected; it gives the case of a record
// without a date.
constexpr std::uint8_t zero_date[DR_DATE_SIZE] = {};

// Fills in what the cases vary and leaves the other fields at their defaults. The length is not
// set here: the encoder works it out, and the tests put it into the expected record afterwards.
dir_record file_record(std::string identifier, std::uint32_t extent, std::uint32_t data_length) {
  dir_record r;
  r.extent = extent;
  r.data_length = data_length;
  r.date = a_date;
  r.identifier = std::move(identifier);
  return r;
}

// ---- Round trips ---------------------------------------------------------------

struct dir_case {
  const char* what;
  dir_record record;
  friend void PrintTo(const dir_case& c, std::ostream* os) { *os << c.what; }
};

// The bytes within each wide number differ, so a swapped or shifted byte changes the value; a
// number like 0x01010101 would hide it.
dir_record with_every_field() {
  dir_record r = file_record("SYSTEM32", 0x01020304, 0xA1B2C3D4);
  r.ext_attr_length = 7;
  // Two flag bits at once show that is_directory tests its own bit and not the whole byte.
  r.flags = DR_FLAG_DIRECTORY | 1;  // hidden too
  r.unit_size = 3;
  r.gap_size = 5;
  r.volume_sequence = 0x0102;
  return r;
}

// The pairs of odd and even identifiers stand on both sides of the padding rule: NTLDR gives 33 +
// 5 = 38 bytes, ACPI.SYS 33 + 8 + 1 = 42. The two longest meet at 254, as 33 + 221 and as 33 + 220
// + 1. The identifier of one byte 2 must not be taken for "." or "..", whose single bytes are 0
// and 1.
const dir_case dir_cases[] = {
    {"a file, identifier of odd length", file_record("NTLDR", 743, 214416)},
    {"a file, identifier of even length (a pad byte)", file_record("ACPI.SYS", 848, 100000)},
    {"a file with its version", file_record("ACPI.SYS;1", 848, 100000)},
    {"an empty file", file_record("EMPTY", 900, 0)},
    {"the largest numbers", file_record("X", 0xFFFFFFFF, 0xFFFFFFFF)},
    {"a one-byte identifier that is not '.'", file_record("\x02", 22, 2048)},
    {"every field set, bytes apart in each number", with_every_field()},
    {"'.'", self_record(DR_NAME_SELF, 21, 4096, a_date.data())},
    {"'..'", self_record(DR_NAME_PARENT, 0x00ABCDEF, 2048, zero_date)},
    {"the longest identifier, a record of 254 bytes", file_record(std::string(221, 'L'), 30, 1)},
    {"the longest identifier of even length, 254 bytes too", file_record(std::string(220, 'L'), 30, 1)},
};

class DirRecords : public ::testing::TestWithParam<dir_case> {};

// Checks an encoded record three ways: raw bytes against the layout, the big-endian halves by
// direct reads, and the decoder's result against the source record.
TEST_P(DirRecords, DecodeToTheFieldsTheyWereEncodedFrom) {
  const dir_record& record = GetParam().record;
  const std::size_t identifier_length = record.identifier.size();
  // Longer than the largest record of 254 bytes, so there is an untouched byte behind the record
  // to look at.
  bytes out(300, untouched);
  const std::size_t length = encode_dir_record(record, out);

  // The length rule: 33 bytes and the identifier, padded to an even length.
  ASSERT_EQ(length, DR_FIXED_SIZE + identifier_length + (identifier_length % 2 == 0 ? 1 : 0));
  EXPECT_EQ(length % 2, 0u);
  // dir_record_length is what callers use to reserve room, so it must agree with what the encoder
  // writes.
  EXPECT_EQ(length, static_cast<std::size_t>(dir_record_length(identifier_length)));
  EXPECT_EQ(out[DR_LENGTH], length);
  EXPECT_EQ(out[DR_NAME_LENGTH], identifier_length);
  // The fixed part has 33 bytes, an odd number, so it is the even identifiers that need a pad
  // byte.
  if (identifier_length % 2 == 0) {
    EXPECT_EQ(out[DR_NAME + identifier_length], 0) << "the pad byte";
  }
  EXPECT_EQ(out[length], untouched) << "nothing written past the record";

  // Both-byte order: the big-endian halves hold the same numbers.
  EXPECT_EQ(get_u32_be(&out[DR_EXTENT + 4]), record.extent);
  EXPECT_EQ(get_u32_be(&out[DR_DATA_LENGTH + 4]), record.data_length);
  EXPECT_EQ(get_u16_be(&out[DR_VOLUME_SEQUENCE + 2]), record.volume_sequence);

  // Read back from exactly the record's bytes, and from the middle of an extent.
  dir_record expected = record;
  // The source record does not carry the encoded length, while decoding reads it from the first
  // byte.
  expected.length = static_cast<std::uint8_t>(length);
  // The view ends with the record, so the decoder succeeds only if it needs nothing behind it.
  const auto decoded = decode_dir_record(byte_view(out.data(), length), 0);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(fields(*decoded), fields(expected));
  EXPECT_EQ(decoded->is_directory(), (record.flags & DR_FLAG_DIRECTORY) != 0);
  // Built with an explicit count, because the literal "\0" would become an empty string.
  EXPECT_EQ(decoded->is_self(), record.identifier == std::string(1, '\0'));
  EXPECT_EQ(decoded->is_parent(), record.identifier == std::string(1, '\1'));

  bytes extent(2 * SECTOR_SIZE, 0);
  // Offset 2148 is in the second sector, so the sector rule has to work from the offset within the
  // sector and not from the start of the extent.
  const std::size_t at = SECTOR_SIZE + 100;
  std::memcpy(&extent[at], out.data(), length);
  const auto inside = decode_dir_record(extent, at);
  ASSERT_TRUE(inside);
  EXPECT_EQ(fields(*inside), fields(expected));
}

// Test names may hold only letters, digits and underscores, so the index stands in for the
// description, which PrintTo shows.
INSTANTIATE_TEST_SUITE_P(Codec, DirRecords, ::testing::ValuesIn(dir_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A record may end exactly at its sector's end.
TEST(DirRecordPlacement, ARecordEndingOnTheSectorBoundaryIsRead) {
  // The record has 42 bytes, so it starts at 2006 and its last byte is 2047. A limit that is one
  // byte too strict would refuse it.
  const dir_record record = file_record("ACPI.SYS", 848, 100000);
  const std::size_t length = static_cast<std::size_t>(dir_record_length(record.identifier.size()));
  bytes extent(2 * SECTOR_SIZE, 0);
  const std::size_t at = SECTOR_SIZE - length;
  ASSERT_EQ(encode_dir_record(record, std::span(extent).subspan(at)), length);
  const auto decoded = decode_dir_record(extent, at);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->identifier, "ACPI.SYS");
}

struct path_case {
  const char* what;
  path_record record;
  friend void PrintTo(const path_case& c, std::ostream* os) { *os << c.what; }
};

// The length is taken before the string is moved from, since its size afterwards is not specified.
// The cast keeps one byte: an identifier of 256 bytes gets a length field of 0, which the refusal
// cases below rely on being turned down.
path_record path_of(std::string identifier, std::uint32_t extent, std::uint16_t parent) {
  path_record r;
  r.identifier_length = static_cast<std::uint8_t>(identifier.size());
  r.extent = extent;
  r.parent = parent;
  r.identifier = std::move(identifier);
  return r;
}

// The attribute length is one byte and equal in both tables, unlike the extent and the parent,
// which change their byte order.
path_record with_extended_attributes() {
  path_record r = path_of("SYSTEM32", 0x01020304, 0x0A0B);
  r.ext_attr_length = 9;
  return r;
}

// The root's identifier is a single zero byte and its parent is itself, number 1. The longest
// identifier fills the length byte and gives a record of 8 + 255 + 1 = 264 bytes.
const path_case path_cases[] = {
    {"the root", path_of(std::string(1, '\0'), 21, 1)},
    {"a named directory, identifier of even length", path_of("I386", 22, 1)},
    {"a named directory, identifier of odd length (a pad byte)", path_of("DRIVERS", 0x00123456, 2)},
    {"a one-letter directory", path_of("A", 24, 3)},
    {"bytes apart in each number, extended attributes", with_extended_attributes()},
    {"the largest numbers", path_of("Z", 0xFFFFFFFF, 0xFFFF)},
    {"the longest identifier", path_of(std::string(255, 'D'), 40, 1)},
};

class PathRecords : public ::testing::TestWithParam<path_case> {};

// Encodes one record for the L and the M table and decodes each in its own order; the two must
// differ in the byte order of extent and parent alone.
TEST_P(PathRecords, DecodeToTheSameRecordInBothTableOrders) {
  const path_record& record = GetParam().record;
  const std::size_t identifier_length = record.identifier.size();
  // Here the odd identifiers are padded, the reverse of a directory record, because the header's 8
  // bytes are even. I386 gives 12 bytes, DRIVERS 8 + 7 + 1 = 16.
  const std::size_t expected_length = 8 + identifier_length + identifier_length % 2;
  ASSERT_EQ(static_cast<std::size_t>(path_record_length(identifier_length)), expected_length);

  bytes little(300, untouched), big(300, untouched);
  ASSERT_EQ(encode_path_record(record, table_order::little, little), expected_length);
  ASSERT_EQ(encode_path_record(record, table_order::big, big), expected_length);
  for (const bytes* out : {&little, &big}) {
    EXPECT_EQ((*out)[PTR_NAME_LENGTH], identifier_length);
    if (identifier_length % 2 == 1) {
      EXPECT_EQ((*out)[PTR_NAME + identifier_length], 0) << "the pad byte";
    }
    // The buffers are longer than the longest record, so this byte exists in all the cases.
    EXPECT_EQ((*out)[expected_length], untouched) << "nothing written past the record";
  }
  // The numbers in each table's own order; the rest the same bytes.
  EXPECT_EQ(get_u32_le(&little[PTR_EXTENT]), record.extent);
  EXPECT_EQ(get_u32_be(&big[PTR_EXTENT]), record.extent);
  EXPECT_EQ(get_u16_le(&little[PTR_PARENT]), record.parent);
  EXPECT_EQ(get_u16_be(&big[PTR_PARENT]), record.parent);
  // Compared from the identifier on, pad byte included, since the extent and parent before it are
  // meant to differ.
  EXPECT_EQ(bytes(little.begin() + PTR_NAME, little.begin() + expected_length),
            bytes(big.begin() + PTR_NAME, big.begin() + expected_length));

  // The view ends with the record, so its decoding cannot lean on a byte behind it.
  const auto from_l = decode_path_record(byte_view(little.data(), expected_length), 0, table_order::little);
  const auto from_m = decode_path_record(byte_view(big.data(), expected_length), 0, table_order::big);
  ASSERT_TRUE(from_l);
  ASSERT_TRUE(from_m);
  EXPECT_EQ(fields(*from_l), fields(record));
  EXPECT_EQ(fields(*from_m), fields(*from_l));
  // size() counts the pad byte, so adding it to a record's offset leads to the next record.
  EXPECT_EQ(from_l->size(), expected_length);
}

INSTANTIATE_TEST_SUITE_P(Codec, PathRecords, ::testing::ValuesIn(path_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PrimaryDescriptor, DecodesToTheFieldsItWasWrittenFrom) {
  // The numbers of a small image: 22 is the size of a path table with the root's 10 bytes and 12
  // for I386.
  primary_descriptor typical;
  typical.volume_space_size = 897;
  typical.path_table_size = 22;
  typical.l_path_table = 19;
  typical.m_path_table = 20;
  typical.logical_block_size = SECTOR_SIZE;
  typical.root = self_record(DR_NAME_SELF, 21, 2048, a_date.data());
  // The values need not make sense together; the codec carries them without comparing them to each
  // other.
  primary_descriptor apart;  // every byte of every number different
  apart.volume_space_size = 0x01020304;
  apart.path_table_size = 0x0A0B0C0D;
  apart.l_path_table = 0x11121314;
  apart.m_path_table = 0x21222324;
  apart.logical_block_size = 0x0102;
  apart.root = self_record(DR_NAME_SELF, 0x31323334, 0x41424344, a_date.data());

  for (const primary_descriptor& primary : {typical, apart}) {
    SCOPED_TRACE(primary.volume_space_size);
    // Filled with a byte that is not zero, so a part the writer leaves out does not pass for a
    // zero it wrote.
    bytes sector(SECTOR_SIZE, untouched);
    put_primary_descriptor(sector.data(), primary, a_date.data());
    EXPECT_EQ(decode_descriptor_type(sector), VD_TYPE_PRIMARY);
    const auto decoded = decode_primary_descriptor(sector);
    ASSERT_TRUE(decoded);
    primary_descriptor expected = primary;
    // Decoding reads the root record's length from its first byte, so the expected record is given
    // the length of a "." record.
    expected.root.length = DR_SELF_SIZE;
    EXPECT_EQ(fields(*decoded), fields(expected));
    EXPECT_EQ(get_u32_be(&sector[PVD_VOLUME_SPACE_SIZE + 4]), primary.volume_space_size);
    EXPECT_EQ(get_u32_be(&sector[PVD_PATH_TABLE_SIZE + 4]), primary.path_table_size);
    EXPECT_EQ(get_u16_be(&sector[PVD_LOGICAL_BLOCK_SIZE + 2]), primary.logical_block_size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sector[PVD_VOLUME_ID]), 6), "$DR-10");

    // Patches the size in the finished sector, as is needed when the size is known only after the
    // descriptor was written. The comparison that follows covers the other fields, which must stay
    // as they were.
    set_volume_space_size(sector.data(), 0x0F0E0D0C);
    expected.volume_space_size = 0x0F0E0D0C;
    EXPECT_EQ(fields(*decode_primary_descriptor(sector)), fields(expected));
    EXPECT_EQ(get_u32_be(&sector[PVD_VOLUME_SPACE_SIZE + 4]), 0x0F0E0D0Cu);
  }
}

// Both writers work on the same sector, one after the other. The second must replace the type,
// since that is what makes the boot record's decoder refuse the sector.
TEST(OtherDescriptors, AreKnownByTheirType) {
  bytes sector(SECTOR_SIZE, untouched);
  put_boot_record(sector.data());
  EXPECT_EQ(decode_descriptor_type(sector), VD_TYPE_BOOT_RECORD);
  // Compares the optional with the number directly: a refused sector holds no value and so is not
  // equal to it.
  EXPECT_EQ(decode_boot_record(sector), static_cast<std::uint32_t>(BOOT_CATALOG_SECTOR));
  EXPECT_FALSE(decode_primary_descriptor(sector));
  put_terminator(sector.data());
  EXPECT_EQ(decode_descriptor_type(sector), VD_TYPE_TERMINATOR);
  EXPECT_FALSE(decode_boot_record(sector));
}

TEST(BootCatalog, TheDefaultEntryDecodesToWhatWasWritten) {
  // The members are the boot indicator, the media type, the sector count and the load address. The
  // third row has the largest numbers, the fourth has different bytes in each number.
  const boot_entry entries[] = {
      {BC_BOOTABLE, 0, 4, 23},
      {BC_BOOTABLE, 2, 1, 743},
      {BC_NOT_BOOTABLE, 4, 0xFFFF, 0xFFFFFFFF},
      {BC_BOOTABLE, 1, 0x0102, 0x01020304},
  };
  for (const boot_entry& entry : entries) {
    SCOPED_TRACE(entry.load_rba);
    bytes sector(SECTOR_SIZE, untouched);
    put_boot_catalog(sector.data(), entry);
    const auto decoded = decode_boot_catalog(sector);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(fields(*decoded), fields(entry));
    // Moving the boot image keeps the validation entry sound.
    set_boot_load_rba(sector.data(), 0x0A0B0C0D);
    // Only the address is expected to change. It lies in the default entry, behind the 32 bytes
    // that the checksum covers, so the checksum needs no update; the decoder, which verifies it,
    // must still accept the sector.
    boot_entry moved = entry;
    moved.load_rba = 0x0A0B0C0D;
    const auto after = decode_boot_catalog(sector);
    ASSERT_TRUE(after);
    EXPECT_EQ(fields(*after), fields(moved));
  }
}

// The patchers change one field of an encoded record in both byte orders and
// leave every other field as it was.
TEST(Patchers, ChangeOneFieldInBothByteOrders) {
  // Starts from a record in which each field has a value of its own, so that a patch that spills
  // into a neighbour shows.
  const dir_record record = with_every_field();
  bytes out(64, 0);
  const std::size_t length = encode_dir_record(record, out);
  dir_record expected = record;
  expected.length = static_cast<std::uint8_t>(length);

  set_dir_record_extent(out.data(), 0x0F0E0D0C);
  // The expected record gathers the changes, so the comparison after the second patch also shows
  // that the first is still in place.
  expected.extent = 0x0F0E0D0C;
  EXPECT_EQ(fields(*decode_dir_record(out, 0)), fields(expected));
  EXPECT_EQ(get_u32_be(&out[DR_EXTENT + 4]), 0x0F0E0D0Cu);

  set_dir_record_data_length(out.data(), 0x1F1E1D1C);
  expected.data_length = 0x1F1E1D1C;
  EXPECT_EQ(fields(*decode_dir_record(out, 0)), fields(expected));
  EXPECT_EQ(get_u32_be(&out[DR_DATA_LENGTH + 4]), 0x1F1E1D1Cu);

  const path_record directory = with_extended_attributes();
  // A path table record holds its extent once, in its table's order, so the patcher has to be told
  // which table it is in. The wrong order would store 0x2F2E2D2C with its bytes reversed.
  for (const table_order order : {table_order::little, table_order::big}) {
    bytes table(64, 0);
    encode_path_record(directory, order, table);
    set_path_record_extent(table.data(), order, 0x2F2E2D2C);
    path_record moved = directory;
    moved.extent = 0x2F2E2D2C;
    EXPECT_EQ(fields(*decode_path_record(table, 0, order)), fields(moved));
  }
}

// ---- Refusals ------------------------------------------------------------------

// A refused encoding writes nothing into the span it was given.
TEST(Encoders, RefuseWhatIsNoRecordAndWriteNothing) {
  struct refusal {
    const char* what;
    std::function<std::size_t(std::span<std::uint8_t>)> encode;
    // Less than the 300 bytes of the buffer behind it, except where the identifier itself is the
    // reason for the refusal. There the room is ample, so that a short span cannot be what the
    // encoder objects to.
    std::size_t room;  // the bytes of the span handed over
  };
  const dir_record ntldr = file_record("NTLDR", 743, 214416);  // 38 bytes
  const path_record i386 = path_of("I386", 22, 1);              // 12 bytes
  // The "one byte short" rows give 37 bytes to a record of 38 and 11 to one of 12, so the encoder
  // has to count the whole record before it writes its first byte.
  const refusal cases[] = {
      {"directory record, empty identifier",
       [](auto out) { return encode_dir_record(file_record("", 23, 1), out); }, 64},
      {"directory record, identifier longer than a record holds",
       [](auto out) { return encode_dir_record(file_record(std::string(223, 'L'), 23, 1), out); }, 300},
      {"directory record, span one byte short", [&](auto out) { return encode_dir_record(ntldr, out); }, 37},
      {"directory record, empty span", [&](auto out) { return encode_dir_record(ntldr, out); }, 0},
      {"path record L, empty identifier",
       [](auto out) { return encode_path_record(path_of("", 22, 1), table_order::little, out); }, 64},
      {"path record M, empty identifier",
       [](auto out) { return encode_path_record(path_of("", 22, 1), table_order::big, out); }, 64},
      {"path record, identifier of 256 bytes",
       [](auto out) { return encode_path_record(path_of(std::string(256, 'D'), 22, 1), table_order::little, out); },
       300},
      {"path record L, span one byte short",
       [&](auto out) { return encode_path_record(i386, table_order::little, out); }, 11},
      {"path record M, span one byte short",
       [&](auto out) { return encode_path_record(i386, table_order::big, out); }, 11},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole buffer is compared, not just the span, so a write beyond the room is caught as
    // well.
    bytes buffer(300, untouched);
    EXPECT_EQ(c.encode(std::span(buffer.data(), c.room)), 0u);
    EXPECT_EQ(buffer, bytes(300, untouched));
  }
}

// An identifier of 222 bytes would make a record of 256 bytes, one more than
// its length byte holds: the encoder refuses it as it refuses 223, rather
// than write a length byte of 0, which every reader takes for the end of the
// sector's records.
TEST(Encoders, RefuseARecordPastTheLengthByte) {
  bytes buffer(300, untouched);
  EXPECT_EQ(encode_dir_record(file_record(std::string(222, 'L'), 23, 1), buffer), 0u);
  EXPECT_EQ(buffer, bytes(300, untouched));
}

// Each row damages sound bytes of one record; the decoder must refuse the
// result. `offset` is where the record is decoded.
enum class decoder { dir, path_l, path_m, primary, boot_record, catalog };

struct damage_case {
  const char* what;
  decoder kind;
  // The offset comes by reference because some rows move the record or the place where decoding
  // starts, as well as changing bytes.
  std::function<void(bytes&, std::size_t& offset)> damage;
  friend void PrintTo(const damage_case& c, std::ostream* os) { *os << c.what; }
};

// The sound bytes of each kind, and where its record starts.
constexpr std::size_t dir_at = 2000;  // ACPI.SYS, 42 bytes: ends at 2042, in the first sector
// The root's record takes 8 bytes, one identifier byte and one pad byte, so I386 starts at 10 and
// the table ends at 22.
constexpr std::size_t path_at = 10;   // I386, behind the root's 10 bytes

// Builds valid bytes with the encoders for the kind asked for. A damage row then has one thing
// wrong, and a refusal can be put down to it.
bytes sound(decoder kind) {
  bytes b;
  switch (kind) {
    case decoder::dir:
      // Two sectors, so a record that crosses the end of the first still lies within the extent
      // and has to be refused for the crossing itself.
      b.assign(2 * SECTOR_SIZE, 0);
      encode_dir_record(file_record("ACPI.SYS", 848, 100000), std::span(b).subspan(dir_at));
      break;
    case decoder::path_l:
    case decoder::path_m: {
      const table_order order = kind == decoder::path_l ? table_order::little : table_order::big;
      // Exactly the two records with nothing behind them, so one byte more in an identifier runs
      // past the table.
      b.assign(22, 0);
      encode_path_record(path_of(std::string(1, '\0'), 21, 1), order, b);
      encode_path_record(path_of("I386", 22, 1), order, std::span(b).subspan(path_at));
      break;
    }
    case decoder::primary: {
      b.assign(SECTOR_SIZE, 0);
      // The path table fields keep their defaults; the rows for this kind damage the
      // identification, the root record or the sector's length.
      primary_descriptor primary;
      primary.volume_space_size = 897;
      primary.logical_block_size = SECTOR_SIZE;
      primary.root = self_record(DR_NAME_SELF, 21, 2048, a_date.data());
      put_primary_descriptor(b.data(), primary, a_date.data());
      break;
    }
    case decoder::boot_record:
      b.assign(SECTOR_SIZE, 0);
      put_boot_record(b.data());
      break;
    case decoder::catalog:
      b.assign(SECTOR_SIZE, 0);
      put_boot_catalog(b.data(), {BC_BOOTABLE, 0, 4, 23});
      break;
  }
  return b;
}

// Reduces the decoders to one yes or no. The offset matters to the directory and path records; the
// descriptors and the catalog are decoded from the start of their sector.
bool decodes(decoder kind, const bytes& b, std::size_t offset) {
  switch (kind) {
    case decoder::dir: return decode_dir_record(b, offset).has_value();
    case decoder::path_l: return decode_path_record(b, offset, table_order::little).has_value();
    case decoder::path_m: return decode_path_record(b, offset, table_order::big).has_value();
    case decoder::primary: return decode_primary_descriptor(b).has_value();
    case decoder::boot_record: return decode_boot_record(b).has_value();
    case decoder::catalog: return decode_boot_catalog(b).has_value();
  }
  // Reached only for a value outside the enumeration. It then counts as decoded, so the
  // expectation of a refusal fails and does not pass by accident.
  return true;
}

void set_byte(bytes& b, std::size_t at, std::uint8_t value) { b[at] = value; }

// The damage is kept close to the limits. An identifier length of 10 in the 42-byte record needs
// 43 bytes, where 9 would fit; a length of 5 in the path record ends at 10 + 8 + 5 = 23 in a table
// of 22. The root record's length of 36 is well formed for a directory record, but its field in
// the descriptor has room for 34.
const damage_case damage_cases[] = {
    {"directory record: length byte 0", decoder::dir, [](bytes& b, std::size_t& at) { set_byte(b, at, 0); }},
    {"directory record: length 33, under the minimum of 34", decoder::dir,
     [](bytes& b, std::size_t& at) { set_byte(b, at, 33); }},
    {"directory record: length 1", decoder::dir, [](bytes& b, std::size_t& at) { set_byte(b, at, 1); }},
    {"directory record: crossing its sector's end", decoder::dir,
     [](bytes& b, std::size_t& at) {
       // memmove, because source and destination overlap: the record is 42 bytes long and moves by
       // 10.
       std::memmove(&b[at + 10], &b[at], 42);  // now 2010 to 2052
       at += 10;
     }},
    {"directory record: running past the extent's end", decoder::dir,
     [](bytes& b, std::size_t& at) { b.resize(at + 41); }},
    {"directory record: identifier running past its record", decoder::dir,
     [](bytes& b, std::size_t& at) { set_byte(b, at + DR_NAME_LENGTH, 10); }},
    {"directory record: identifier of length 0", decoder::dir,
     [](bytes& b, std::size_t& at) { set_byte(b, at + DR_NAME_LENGTH, 0); }},
    {"directory record: offset at the extent's end", decoder::dir, [](bytes& b, std::size_t& at) { at = b.size(); }},
    {"L path record: identifier running past the table", decoder::path_l,
     [](bytes& b, std::size_t& at) { b.resize(at + PTR_HEADER_SIZE + 3); }},
    {"M path record: identifier running past the table", decoder::path_m,
     [](bytes& b, std::size_t& at) { b.resize(at + PTR_HEADER_SIZE + 3); }},
    {"L path record: identifier length past the table", decoder::path_l,
     [](bytes& b, std::size_t& at) { set_byte(b, at + PTR_NAME_LENGTH, 5); }},
    {"L path record: header running past the table", decoder::path_l,
     [](bytes& b, std::size_t& at) { b.resize(at + PTR_HEADER_SIZE - 1); }},
    {"L path record: identifier of length 0", decoder::path_l,
     [](bytes& b, std::size_t& at) { set_byte(b, at + PTR_NAME_LENGTH, 0); }},
    {"M path record: identifier of length 0", decoder::path_m,
     [](bytes& b, std::size_t& at) { set_byte(b, at + PTR_NAME_LENGTH, 0); }},
    {"primary descriptor: no \"CD001\"", decoder::primary,
     [](bytes& b, std::size_t&) { set_byte(b, VD_STANDARD_ID + 4, '2'); }},
    {"primary descriptor: version 2", decoder::primary, [](bytes& b, std::size_t&) { set_byte(b, VD_VERSION, 2); }},
    {"primary descriptor: type 2, a supplementary one", decoder::primary,
     [](bytes& b, std::size_t&) { set_byte(b, VD_TYPE, VD_TYPE_SUPPLEMENTARY); }},
    {"primary descriptor: the root's record of length 0", decoder::primary,
     [](bytes& b, std::size_t&) { set_byte(b, PVD_ROOT_RECORD, 0); }},
    {"primary descriptor: the root's record longer than its 34 bytes", decoder::primary,
     [](bytes& b, std::size_t&) { set_byte(b, PVD_ROOT_RECORD, 36); }},
    {"primary descriptor: shorter than a sector", decoder::primary,
     [](bytes& b, std::size_t&) { b.resize(SECTOR_SIZE - 1); }},
    {"boot record: no \"CD001\"", decoder::boot_record,
     [](bytes& b, std::size_t&) { set_byte(b, VD_STANDARD_ID, 'X'); }},
    {"boot record: not \"EL TORITO SPECIFICATION\"", decoder::boot_record,
     [](bytes& b, std::size_t&) { set_byte(b, BRVD_SYSTEM_ID + 3, 'X'); }},
    {"boot catalog: a bad checksum", decoder::catalog,
     [](bytes& b, std::size_t&) { b[BC_CHECKSUM] ^= 1; }},
    {"boot catalog: an identifier byte changed under its checksum", decoder::catalog,
     [](bytes& b, std::size_t&) { b[BC_ID_STRING] ^= 0x20; }},
    {"boot catalog: key byte 55", decoder::catalog, [](bytes& b, std::size_t&) { set_byte(b, BC_KEY_55, 0); }},
    {"boot catalog: key byte AA", decoder::catalog, [](bytes& b, std::size_t&) { set_byte(b, BC_KEY_AA, 0); }},
    {"boot catalog: header 2", decoder::catalog,
     [](bytes& b, std::size_t&) {
       // The checksum made right for the new header: only the header is wrong.
       b[BC_HEADER_ID] = 2;
       // The 16-bit words of the validation entry must add up to zero. The header is the low byte
       // of the first word, so raising it from 1 to 2 adds one to the sum, and lowering the
       // checksum word by one restores it.
       put_u16_le(get_u16_le(&b[BC_CHECKSUM]) - 1, &b[BC_CHECKSUM]);
     }},
    {"boot catalog: shorter than a sector", decoder::catalog,
     [](bytes& b, std::size_t&) { b.resize(SECTOR_SIZE - 1); }},
};

class DamagedBytes : public ::testing::TestWithParam<damage_case> {};

TEST_P(DamagedBytes, AreRefusedByTheirDecoder) {
  const decoder kind = GetParam().kind;
  bytes b = sound(kind);
  // The start of the sound record: 2000 in a directory extent, 10 in a path table, 0 for the kinds
  // that fill a sector of their own.
  std::size_t offset = kind == decoder::dir ? dir_at : kind == decoder::path_l || kind == decoder::path_m ? path_at : 0;
  // Without this, bytes that were invalid from the start would make the refusal below prove
  // nothing.
  ASSERT_TRUE(decodes(kind, b, offset)) << "the bytes before the damage";
  // May also resize the bytes or move the offset, so the decoding after it uses both as they are
  // now.
  GetParam().damage(b, offset);
  EXPECT_FALSE(decodes(kind, b, offset)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Codec, DamagedBytes, ::testing::ValuesIn(damage_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- The walks -----------------------------------------------------------------

struct visited {
  std::size_t offset;
  std::string identifier;
  // Lets whole lists of visits be compared at once, in order, offsets as well as names.
  bool operator==(const visited&) const = default;
  friend void PrintTo(const visited& v, std::ostream* os) { *os << v.identifier << " at " << v.offset; }
};

// A directory of two sectors: "." and "..", 47 files of 42-byte records that
// fill the first sector up to byte 2042, the rest of it zero; then 3 more
// files in the second sector, and zeros to its end.
struct two_sector_directory {
  bytes extent = bytes(2 * SECTOR_SIZE, 0);
  // Filled by put in the order of the extent, so it is the list a complete walk should visit.
  std::vector<visited> records;

  two_sector_directory() {
    put(0, self_record(DR_NAME_SELF, 30, 2 * SECTOR_SIZE, a_date.data()));
    put(34, self_record(DR_NAME_PARENT, 21, SECTOR_SIZE, a_date.data()));
    // The first place behind "." and "..", which take 34 bytes each: 68.
    std::size_t at = DIR_FIRST_CHILD;
    for (int i = 0; i < 50; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%04d.TXT", i);  // 9 bytes: a record of 42
      // The 47 files before this one end at 68 + 47 * 42 = 2042. The next 42 bytes would cross the
      // sector's end, so the record starts at 2048 and the six bytes left stay zero, which is what
      // ends the sector's records.
      if (i == 47) at = SECTOR_SIZE;
      put(at, file_record(name, 100 + i, 1));
      at += 42;
    }
  }
  // Encodes in place and notes the visit to expect. The check on the length catches a fixture that
  // could not write its own record, since the encoder reports a refusal by returning 0.
  void put(std::size_t at, const dir_record& record) {
    const std::size_t length = encode_dir_record(record, std::span(extent).subspan(at));
    EXPECT_NE(length, 0u);
    records.push_back({at, record.identifier});
  }
};

// Collects what the walk visits. The result of the walk itself goes into malformed: empty after a
// sound extent, else the offset of the record that could not be read. It is overwritten, so one
// variable serves several walks.
std::vector<visited> walk(const bytes& extent, std::optional<std::size_t>& malformed) {
  std::vector<visited> seen;
  malformed = walk_dir_records(extent, [&seen](std::size_t offset, const dir_record& record) {
    seen.push_back({offset, record.identifier});
    // True asks the walk to go on.
    return true;
  });
  return seen;
}

TEST(DirectoryWalk, AZeroLengthByteEndsTheRecordsOfItsSector) {
  const two_sector_directory directory;
  // Confirms the fixture's shape first: with "." and ".." in front, index 48 is the 47th file,
  // last in its sector, and index 49 the first in the next.
  ASSERT_EQ(directory.records[48].offset, 2000u);
  ASSERT_EQ(directory.records[49].offset, 2048u);
  std::optional<std::size_t> malformed;
  // The walk must skip the six zero bytes at 2042 and go on at 2048. If it took the zero for the
  // end of the directory, the last three files would be missing.
  EXPECT_EQ(walk(directory.extent, malformed), directory.records);
  EXPECT_FALSE(malformed);

  // An extent of one sector whose records run to its very end.
  bytes full(SECTOR_SIZE, 0);
  std::vector<visited> expected;
  // Thirty-two records of 64 bytes fill the 2048 exactly. No zero length byte follows the last, so
  // the walk must end by the extent's size without reading on.
  for (std::size_t at = 0; at < SECTOR_SIZE; at += 64) {
    encode_dir_record(file_record(std::string(30, 'A' + static_cast<char>(at / 64 % 26)), 1, 1),
                      std::span(full).subspan(at));  // 33 + 30 + 1 = 64 bytes
    expected.push_back({at, std::string(30, 'A' + static_cast<char>(at / 64 % 26))});
  }
  EXPECT_EQ(walk(full, malformed), expected);
  EXPECT_FALSE(malformed);
}

TEST(DirectoryWalk, AMalformedRecordIsReportedAtItsOffset) {
  const struct {
    const char* what;
    // The offset in the sound directory, which is also the offset the walk must report.
    std::size_t at;                      // the record damaged
    std::function<void(bytes&)> damage;  // given the extent
  } cases[] = {
      {"a length under the minimum", 110, [](bytes& e) { e[110] = 20; }},
      {"an identifier past its record", 152, [](bytes& e) { e[152 + DR_NAME_LENGTH] = 40; }},
      {"a record crossing the sector's end", 2000, [](bytes& e) { e[2000] = 60; }},
      {"the first record of the second sector", 2048, [](bytes& e) { e[2048 + DR_NAME_LENGTH] = 0; }},
      {"'.' itself", 0, [](bytes& e) { e[0] = 12; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each row, so one row's damage does not reach the next; records still lists the
    // sound directory.
    two_sector_directory directory;
    c.damage(directory.extent);
    std::optional<std::size_t> malformed;
    const std::vector<visited> seen = walk(directory.extent, malformed);
    EXPECT_EQ(malformed, c.at);
    // Every record before it was visited, none after it.
    std::vector<visited> before;
    // The expected visits are those in front of the damage. The walk may not go on behind it,
    // since a record it cannot read does not say where the next begins.
    for (const visited& v : directory.records)
      if (v.offset < c.at) before.push_back(v);
    EXPECT_EQ(seen, before);
  }
}

TEST(DirectoryWalk, StopsWhereTheVisitSays) {
  const two_sector_directory directory;
  std::vector<std::size_t> seen;
  const auto malformed = walk_dir_records(directory.extent, [&seen](std::size_t offset, const dir_record& record) {
    seen.push_back(offset);
    // False at F0001.TXT, the second file, asks the walk to stop there.
    return record.identifier != "F0001.TXT";
  });
  // Stopping on request is not an error, so no offset comes back.
  EXPECT_FALSE(malformed);
  // The record at 110 is in the list: the visit sees it before its answer ends the walk.
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 34, 68, 110}));
}

// A path table of the root and 150 directories of 20-byte records: record
// 102 runs from byte 2030 across the sector boundary to 2050.
struct long_path_table {
  bytes table;
  std::vector<visited> records;

  // The table's records are put one behind the other without regard to sectors, unlike a
  // directory's. The root takes 10 bytes and the 150 others 20 each, 3010 in all.
  explicit long_path_table(table_order order) {
    add(path_of(std::string(1, '\0'), 21, 1), order);
    // The extents count up from 22 with the names, so a decoded record can be matched by its
    // number too: DIRECTORY201 is at sector 22 + 101 = 123.
    for (int i = 0; i < 150; ++i) add(path_of("DIRECTORY" + std::to_string(100 + i), 22 + i, 1), order);
  }
  void add(const path_record& record, table_order order) {
    const std::size_t at = table.size();
    // Grows the table by the record's length with its pad byte. The span below is taken after
    // this, since growing may move the bytes.
    table.resize(at + static_cast<std::size_t>(path_record_length(record.identifier.size())));
    EXPECT_NE(encode_path_record(record, order, std::span(table).subspan(at)), 0u);
    records.push_back({at, record.identifier});
  }
};

// The same collector for path tables. The byte order has to be the one the table was written in,
// or extents and parents come out reversed.
std::vector<visited> walk(const bytes& table, table_order order, std::optional<std::size_t>& bad) {
  std::vector<visited> seen;
  bad = walk_path_table(table, order, [&seen](std::size_t offset, const path_record& record) {
    seen.push_back({offset, record.identifier});
    return true;
  });
  return seen;
}

TEST(PathTableWalk, ARecordRunsOnAcrossASectorBoundary) {
  for (const table_order order : {table_order::little, table_order::big}) {
    SCOPED_TRACE(order == table_order::little ? "L" : "M");
    const long_path_table t(order);
    // Without a table longer than a sector there would be no boundary to cross.
    ASSERT_GT(t.table.size(), static_cast<std::size_t>(SECTOR_SIZE));
    // Record 102 starts at 10 + 101 * 20 = 2030 and ends at 2050. The sector rule of directory
    // records would refuse it here.
    ASSERT_EQ(t.records[102].offset, 2030u);
    std::optional<std::size_t> bad;
    EXPECT_EQ(walk(t.table, order, bad), t.records);
    EXPECT_FALSE(bad);
    // Decodes the crossing record alone as well, because the walk's list holds names and offsets
    // but not the extent.
    const auto across = decode_path_record(t.table, 2030, order);
    ASSERT_TRUE(across);
    EXPECT_EQ(across->identifier, "DIRECTORY201");
    EXPECT_EQ(across->extent, 123u);
  }
}

TEST(PathTableWalk, ARecordRunningPastTheTableIsReportedAtItsOffset) {
  const long_path_table t(table_order::little);
  // The last record starts at 10 + 149 * 20 = 2990 and needs 3010 bytes of table. Cut at 3003, its
  // header is whole and still claims 12 identifier bytes, so the refusal comes from the
  // identifier.
  const std::size_t last = t.records.back().offset;
  bytes cut = t.table;
  cut.resize(last + PTR_HEADER_SIZE + 5);  // 7 of its 12 identifier bytes
  std::optional<std::size_t> bad;
  const std::vector<visited> seen = walk(cut, table_order::little, bad);
  EXPECT_EQ(bad, last);
  // The records before the cut one are still visited; the damaged one is not.
  EXPECT_EQ(seen, std::vector<visited>(t.records.begin(), t.records.end() - 1));

  // The pad byte of an odd identifier may lie past the table's end.
  bytes table(10 + 8 + 3, 0);
  // The table is 21 bytes long: the root's 10, a header of 8 and the three letters of ABC, with no
  // room for the pad byte.
  encode_path_record(path_of(std::string(1, '\0'), 21, 1), table_order::little, table);
  bytes record(12, 0);
  // Encoded into a buffer of its own, because the encoder refuses a span without room for the pad
  // byte. Copying 11 of the 12 bytes then leaves the pad out.
  encode_path_record(path_of("ABC", 22, 1), table_order::little, record);
  std::memcpy(&table[10], record.data(), 11);
  // ABC must be visited and not reported: the padded size leads one byte past the table's end, and
  // the walk has to take that for the end.
  EXPECT_EQ(walk(table, table_order::little, bad),
            (std::vector<visited>{{0, std::string(1, '\0')}, {10, "ABC"}}));
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace format_test
