// Inserting a file into a directory of an image: its data right behind a
// named file's, everything behind moved on, its record among the
// directory's records in name order, the directory one sector longer when
// the records need it.
#include <algorithm>
#include <string_view>

#include "frame/frame.h"
#include "iso/builder.h"
#include "format/records.h"
#include "format/walk.h"
#include "iso/machine_image.h"
#include "iso/model.h"
#include "platform/win32.h"
#include "update/dirl.h"
#include "update/update.h"

namespace {

// A record's identifier as the directory's name order sees it: "." is the
// byte 0 and ".." the byte 1, so both come before every name.
std::string sort_key(const dir_record& record) {
  if (record.is_self() || record.is_parent()) return record.identifier;
  return record.identifier.substr(0, record.identifier.find('\0'));
}

// Byte by byte as unsigned values; a prefix comes first.
int compare_identifiers(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The directory's records rebuilt with one more, in name order; a record
// never crosses a sector boundary.
struct rebuilt_records {
  std::vector<std::uint8_t> bytes;  // room for one sector more than the old records
  std::size_t end = 0;              // the byte after the last record
  std::uint32_t new_record = 0;     // where the new record starts
  std::vector<std::pair<std::uint32_t, std::uint32_t>> moved_records;  // old place, new place

  // Answers where the record went.
  std::uint32_t place(const std::uint8_t* record, std::size_t length) {
    end = static_cast<std::size_t>(record_start(static_cast<std::int32_t>(end), static_cast<std::int32_t>(length)));
    std::copy(record, record + length, bytes.begin() + static_cast<std::ptrdiff_t>(end));
    const auto start = static_cast<std::uint32_t>(end);
    end += length;
    return start;
  }

  std::uint32_t new_place(std::uint32_t old_place) const {
    for (const auto& [from, to] : moved_records) {
      if (from == old_place) return to;
    }
    return old_place;
  }
};

}  // namespace

namespace {

// The directory that receives the file and the file its data goes behind.
struct insertion_targets {
  image_node dir;
  std::uint32_t number = 0;  // the directory's number
  image_node after;
};

step_result find_targets(const image_tree& tree, const std::string& directory, std::string_view name,
                         const std::string& after_path, insertion_targets& targets) {
  const std::string_view directory_leaf = last_component(directory);
  if (name == "." || name == ".." || directory_leaf == "." || directory_leaf == "..")
    return on_standard_error("Add error: cannot add a '.' or '..' entry.\n");

  const image_node* found_directory = tree.resolve_path(directory);
  if (!found_directory) return on_standard_error("Add error: home directory '%s' doesn't exist.\n", directory.c_str());
  if (found_directory->kind != NODE_DIRECTORY)
    return on_standard_error("Add error: wrong type for add, not a directory on CD.\n");
  targets.dir = *found_directory;
  targets.number = static_cast<std::uint32_t>(tree.dir_number_of_extent(targets.dir.extent));

  // The after path names a file: behind a directory's first sector the new
  // data would lie under the directory's other sectors.
  const image_node* found_after = tree.resolve_path(after_path);
  if (!found_after || found_after->kind != NODE_FILE)
    return on_standard_error("Add error: the after file '%s' doesn't exist in CD.\n", after_path.c_str());
  targets.after = *found_after;
  return std::nullopt;
}

step_result check_content(const content_source& source, const std::string& source_path) {
  switch (source.refused) {
    case content_source::fault::none:
      break;
    case content_source::fault::not_regular:
      return on_standard_error("Add error: new source '%s' is not a regular file\n", source_path.c_str());
    case content_source::fault::unopened:
      return on_standard_error("Add error: couldn't open new source '%s'\n", source_path.c_str());
    case content_source::fault::too_large:
      return on_standard_error("Add error: new source '%s' is %lld bytes, more than an image can hold.\n",
                               source_path.c_str(), static_cast<long long>(source.size));
  }
  return std::nullopt;
}

// The directory's old records with the new one among them in name order.
step_result rebuild_records(const std::vector<std::uint8_t>& old_records, std::string_view name,
                            const std::uint8_t* new_record, std::size_t new_length, rebuilt_records& rebuilt) {
  rebuilt.bytes.assign(old_records.size() + SECTOR_SIZE, 0);
  bool placed = false;
  step_result refused;
  const auto bad = walk_dir_records(old_records, [&](std::size_t p, const dir_record& record) {
    const int order = compare_identifiers(sort_key(record), name);
    if (order == 0) {
      refused = on_standard_error("Add: file already has a directory entry here!\n");
      return false;
    }
    if (order > 0 && !placed) {
      rebuilt.new_record = rebuilt.place(new_record, new_length);
      placed = true;
    }
    rebuilt.moved_records.emplace_back(static_cast<std::uint32_t>(p),
                                       rebuilt.place(old_records.data() + p, record.length));
    dr_log("%d, %d", static_cast<int>(p + record.length), static_cast<int>(rebuilt.end));
    return true;
  });
  if (bad) return logged("Add: the record at byte %zu of the directory is malformed.", *bad);
  if (refused) return refused;
  if (!placed) rebuilt.new_record = rebuilt.place(new_record, new_length);
  return std::nullopt;
}

}  // namespace

step_result insert_file(int image, const image_tree& tree, const std::string& directory,
                        const std::string& source_path, const std::string& after_path, rewrite_file& rewrite) {
  const std::string_view name = last_component(source_path);
  insertion_targets targets;
  if (auto refused = find_targets(tree, directory, name, after_path, targets)) return refused;
  const image_node& dir = targets.dir;
  const image_node& after = targets.after;
  const std::uint32_t number = targets.number;
  const std::uint32_t h = after.extent + static_cast<std::uint32_t>(sectors_of(after.size));

  const content_source source = open_content_source(source_path);
  if (auto refused = check_content(source, source_path)) return refused;
  const std::uint32_t n = static_cast<std::uint32_t>(source.size);
  const std::uint32_t k = static_cast<std::uint32_t>(sectors_of(n));

  if (!rewrite.open()) return on_standard_error("Add error: couldn't write REWRITE.001.\n");
  dr_log("Adding file at [%s], from [%s], after file [%s] in image.", directory.c_str(), source_path.c_str(),
         after_path.c_str());

  // The old records of the directory, S bytes at P.
  const std::uint32_t P = dir.extent;
  const std::uint32_t S = dir.size;
  dr_log("Copying up to extent %u", P);
  std::vector<std::uint8_t> old_records(S);
  if (descriptor_reader(image)(std::uint64_t{P} * SECTOR_SIZE, old_records.data(), S) != S)
    return logged("Add: couldn't read the directory at sector %u.", P);

  // The new record's extent and data are settled by the plan below; its
  // place among the records is settled here.
  dir_record added;
  added.data_length = n;
  put_date_time(added.date.data());
  added.identifier = name;
  std::uint8_t new_record[DR_FIXED_SIZE + 256];
  const std::size_t new_length = encode_dir_record(added, new_record);
  if (new_length == 0) return on_standard_error("Add error: '%s' cannot name a record.\n", source_path.c_str());

  rebuilt_records rebuilt;
  if (auto refused = rebuild_records(old_records, name, new_record, new_length, rebuilt)) return refused;

  // Everything behind the directory moves one sector on when its records
  // need one more; the new data goes right behind the after file at its new
  // place, and everything from there on moves on by the data's sectors.
  rewrite_plan plan;
  const bool grows = up(static_cast<std::int32_t>(rebuilt.end)) > static_cast<std::int32_t>(S);
  if (grows) {
    dr_log("Parent's directory records grew by a sector..");
    plan.gaps.push_back({P + S / SECTOR_SIZE, 1});
  }
  plan.gaps.push_back({h, k});
  std::sort(plan.gaps.begin(), plan.gaps.end(), [](const gap& a, const gap& b) { return a.at < b.at; });
  const std::uint32_t data_start = plan.moved(h) - k;

  plan.rebuilt_directory = number;
  plan.rebuilt_records = rebuilt.bytes;
  plan.rebuilt_records.resize(std::size_t{S} + (grows ? SECTOR_SIZE : 0));
  plan.rebuilt_length = static_cast<std::uint32_t>(plan.rebuilt_records.size());
  plan.overrides.push_back({number, rebuilt.new_record, data_start, n});
  // An empty after file stays where the new data starts, as a fresh build
  // of the tree would place it.
  if (after.size == 0) {
    const std::uint32_t offset = after.parent == number ? rebuilt.new_place(after.record_offset) : after.record_offset;
    plan.overrides.push_back({after.parent, offset, data_start, std::nullopt});
  }
  if (auto failed = alter_entities(plan, tree, image, rewrite.fd())) return failed;

  return copy_sectors(source.descriptor.get(), 0, rewrite.fd(), std::uint64_t{data_start} * SECTOR_SIZE, n, true,
                      source_path.c_str());
}
