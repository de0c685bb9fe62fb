// Extent relocation: the old image copied into REWRITE.001 with gaps opened
// in it, and every reference to what moved following it.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <new>

#include "frame/frame.h"
#include "iso/builder.h"
#include "format/records.h"
#include "format/walk.h"
#include "iso/machine_image.h"
#include "platform/copy.h"
#include "platform/win32.h"
#include "update/dirl.h"
#include "update/update.h"

std::uint32_t rewrite_plan::moved(std::uint32_t sector) const {
  std::uint32_t place = sector;
  for (const gap& g : gaps) {
    if (g.at <= sector) place += g.sectors;
  }
  for (const gap& c : cuts) {
    if (c.at + c.sectors <= sector) place -= c.sectors;
  }
  return place;
}

std::uint32_t rewrite_plan::added_sectors() const {
  std::uint32_t added = 0;
  for (const gap& g : gaps) added += g.sectors;
  return added;
}

std::uint32_t rewrite_plan::removed_sectors() const {
  std::uint32_t removed = 0;
  for (const gap& c : cuts) removed += c.sectors;
  return removed;
}

namespace {

step_result read_at(int fd, std::uint64_t offset, std::uint8_t* destination, std::size_t length, const char* what) {
  const std::int64_t got = descriptor_reader(fd)(offset, destination, length);
  if (got != static_cast<std::int64_t>(length))
    return logged("alter_entities: couldn't read %lu bytes at byte %llu of %s. Error : [%lu]\r\n",
                  static_cast<unsigned long>(length), static_cast<unsigned long long>(offset), what,
                  static_cast<unsigned long>(win::GetLastError()));
  return std::nullopt;
}

step_result write_target(int fd, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
  if (!write_at(fd, static_cast<std::int64_t>(offset), bytes, length, "alter_entities"))
    return logged("alter_entities: REWRITE.001 could not be written.\r\n");
  return std::nullopt;
}

const record_override* override_at(const rewrite_plan& plan, std::uint32_t directory, std::uint32_t offset) {
  for (const record_override& o : plan.overrides) {
    if (o.directory == directory && o.offset == offset) return &o;
  }
  return nullptr;
}

// A gap may open only behind the volume descriptors, which stay where every
// reader looks for them, and never inside a file or directory, which would
// be torn apart. A boot catalog among the descriptors stays too; one behind
// them moves, and the boot record follows it.
step_result check_gaps(const rewrite_plan& plan, const image_tree& tree) {
  const image_facts& facts = tree.facts;
  const std::uint32_t fixed_end = facts.terminator_sector + 1;
  const std::uint64_t image_sectors = sectors_of(facts.image_bytes);
  if (image_sectors + plan.added_sectors() >= static_cast<std::uint64_t>(MAX_IMAGE_SECTORS))
    return logged("alter_entities: the image would reach %llu sectors; an image holds fewer than %d (2 GiB).\r\n",
                  static_cast<unsigned long long>(image_sectors + plan.added_sectors()),
                  static_cast<int>(MAX_IMAGE_SECTORS));
  for (const gap& g : plan.gaps) {
    if (g.at < fixed_end)
      return logged("alter_entities: sector %u lies among the volume descriptors, nothing can move there.\r\n", g.at);
    for (std::size_t i = 0; const image_node* node = tree.node_at(i); ++i) {
      if (node->kind == NODE_DIR_RECORD) continue;
      const std::uint64_t end = std::uint64_t{node->extent} + sectors_of(node->size);
      if (node->extent < g.at && g.at < end)
        return logged("alter_entities: sector %u lies inside %s, which cannot be moved apart.\r\n", g.at,
                      tree.path_of(*node).c_str());
    }
    for (const std::uint32_t table : {facts.primary.l_path_table, facts.primary.m_path_table}) {
      const std::uint64_t end = std::uint64_t{table} + sectors_of(facts.primary.path_table_size);
      if (table != 0 && table < g.at && g.at < end)
        return logged("alter_entities: sector %u lies inside a path table.\r\n", g.at);
    }
  }
  return std::nullopt;
}

step_result rewrite_path_table(const rewrite_plan& plan, const image_tree& tree, int source, int target,
                               std::uint32_t sector, bool big_endian) {
  const std::uint32_t size = tree.facts.primary.path_table_size;
  std::vector<std::uint8_t> table(size);
  if (auto failed = read_at(source, std::uint64_t{sector} * SECTOR_SIZE, table.data(), size, "the image"))
    return failed;
  fix_path_table(table, plan, big_endian);
  return write_target(target, std::uint64_t{plan.moved(sector)} * SECTOR_SIZE, table.data(), size);
}

// One transfer of `length` bytes from byte `from` of one file to byte `to`
// of another.
struct byte_run {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t length = 0;
};

// What a transfer met: it logs nothing, so that it may run on a thread of
// its own, and the caller tells what stopped it.
struct transfer {
  win::copy_fault fault = win::copy_fault::none;
  std::int64_t got = 0;
  win::DWORD error = 0;  // the last error it left
};

transfer copy_run(int source, int target, const byte_run& run) {
  // One transfer, by the host's own copy where it applies: the bytes written
  // are those of a copy sector by sector.
  transfer t;
  t.got = win::copy_range(source, static_cast<std::int64_t>(run.from), target, static_cast<std::int64_t>(run.to),
                          static_cast<std::int64_t>(run.length), &t.fault);
  t.error = win::GetLastError();
  return t;
}

// The failure of a transfer in the log's words, with its last error.
step_result told(const transfer& t, const byte_run& run, const char* what) {
  win::SetLastError(t.error);
  if (t.fault == win::copy_fault::writing) {
    report_write_failure("alter_entities", static_cast<std::size_t>(run.length - static_cast<std::uint64_t>(t.got)),
                         static_cast<std::int64_t>(run.to) + t.got);
    return logged("alter_entities: REWRITE.001 could not be written.\r\n");
  }
  if (t.got != static_cast<std::int64_t>(run.length))
    return logged("copy_sectors: %s ends or fails at byte %llu, %llu bytes were expected. Error : [%lu]\r\n", what,
                  static_cast<unsigned long long>(run.from + static_cast<std::uint64_t>(t.got)),
                  static_cast<unsigned long long>(run.from + run.length),
                  static_cast<unsigned long>(win::GetLastError()));
  return std::nullopt;
}

// The image's runs of sectors copied on a thread of their own: the first
// that fails stops it.
struct copy_job {
  const std::vector<byte_run>* runs = nullptr;
  int source = -1;
  int target = -1;
  std::size_t stopped_at = 0;  // the run that failed; all of them when none did
  transfer met;
  bool out_of_memory = false;
};

win::DWORD WIN_STDCALL copy_runs(win::LPVOID parameter) {
  auto& job = *static_cast<copy_job*>(parameter);
  try {
    for (job.stopped_at = 0; job.stopped_at < job.runs->size(); ++job.stopped_at) {
      const byte_run& run = (*job.runs)[job.stopped_at];
      job.met = copy_run(job.source, job.target, run);
      if (job.met.fault != win::copy_fault::none || job.met.got != static_cast<std::int64_t>(run.length)) break;
    }
  } catch (const std::bad_alloc&) {
    job.out_of_memory = true;
  }
  return 0;
}

// Copies the runs from `source` to `target`; with `alongside`, on a thread
// of their own while `alongside` runs on the caller's, and both are done when
// it returns. Where no thread can be had, the two run one after the other.
step_result copy_runs_beside(const std::vector<byte_run>& runs, int source, int target,
                             const std::function<void()>& alongside) {
  copy_job job;
  job.runs = &runs;
  job.source = source;
  job.target = target;
  win::HANDLE thread = alongside ? win::CreateThread(nullptr, 0, copy_runs, &job, 0, nullptr) : nullptr;
  if (thread == nullptr) copy_runs(&job);
  // What `alongside` throws waits for the copy to end: it uses the job.
  std::exception_ptr thrown;
  try {
    if (alongside) alongside();
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thread != nullptr) {
    win::WaitForSingleObject(thread, win::INFINITE);
    win::CloseHandle(thread);
  }
  if (thrown) std::rethrow_exception(thrown);
  if (job.out_of_memory) throw std::bad_alloc();
  if (job.stopped_at < runs.size()) return told(job.met, runs[job.stopped_at], "the image");
  return std::nullopt;
}

}  // namespace

step_result copy_sectors(int source, std::uint64_t from, int target, std::uint64_t to, std::uint64_t length,
                         bool complete, const char* what) {
  if (length == 0) return std::nullopt;
  const byte_run run{from, to, length};
  if (auto failed = told(copy_run(source, target, run), run, what)) return failed;
  // The last sector of the data is completed with zero bytes.
  if (complete && length % SECTOR_SIZE != 0) {
    static const std::uint8_t zeros[SECTOR_SIZE] = {};
    const std::size_t tail = SECTOR_SIZE - length % SECTOR_SIZE;
    if (auto failed = write_target(target, to + length, zeros, tail)) return failed;
  }
  return std::nullopt;
}

void fix_dir_records(std::vector<std::uint8_t>& records, std::uint32_t directory, const rewrite_plan& plan,
                     const image_tree& tree) {
  const image_node* rebuilt = plan.rebuilt_directory ? tree.dir_by_number(plan.rebuilt_directory) : nullptr;
  // The reader walked these records already: none is malformed.
  (void)walk_dir_records(records, [&](std::size_t p, const dir_record& record) {
    std::uint8_t* bytes = records.data() + p;
    const record_override* fixed = override_at(plan, directory, static_cast<std::uint32_t>(p));
    const std::uint32_t extent = fixed && fixed->extent ? *fixed->extent : plan.moved(record.extent);
    if (extent != record.extent) set_dir_record_extent(bytes, extent);
    if (fixed && fixed->data_length) {
      if (*fixed->data_length != record.data_length)
        dr_log("Altering size of file to %d bytes.", static_cast<int>(*fixed->data_length));
      set_dir_record_data_length(bytes, *fixed->data_length);
    } else if (rebuilt && record.is_directory() && record.extent == rebuilt->extent) {
      set_dir_record_data_length(bytes, plan.rebuilt_length);
    }
    return true;
  });
}

void fix_path_table(std::vector<std::uint8_t>& table, const rewrite_plan& plan, bool big_endian) {
  const table_order order = big_endian ? table_order::big : table_order::little;
  (void)walk_path_table(table, order, [&](std::size_t offset, const path_record& record) {
    set_path_record_extent(table.data() + offset, order, plan.moved(record.extent));
    return true;
  });
}

step_result alter_entities(const rewrite_plan& plan, const image_tree& tree, int source, int target,
                           const std::function<void()>& alongside) {
  const image_facts& facts = tree.facts;
  if (auto refused = check_gaps(plan, tree)) return refused;

  // Every run of sectors between two gaps or cuts, to its new place; the
  // sectors of a cut are left out.
  std::vector<std::uint32_t> bounds;
  for (const gap& g : plan.gaps) bounds.push_back(g.at);
  for (const gap& c : plan.cuts) {
    bounds.push_back(c.at);
    bounds.push_back(c.at + c.sectors);
  }
  std::sort(bounds.begin(), bounds.end());
  const auto cut_at = [&plan](std::uint32_t sector) {
    for (const gap& c : plan.cuts)
      if (c.at <= sector && sector < c.at + c.sectors) return true;
    return false;
  };
  std::vector<byte_run> runs;
  std::uint64_t start = 0;
  for (std::size_t b = 0; b <= bounds.size(); ++b) {
    const std::uint64_t end = b < bounds.size()
                                  ? std::min<std::uint64_t>(std::uint64_t{bounds[b]} * SECTOR_SIZE, facts.image_bytes)
                                  : facts.image_bytes;
    const auto first = static_cast<std::uint32_t>(start / SECTOR_SIZE);
    if (end > start && !cut_at(first)) runs.push_back({start, std::uint64_t{plan.moved(first)} * SECTOR_SIZE, end - start});
    start = std::max(start, end);
  }
  dr_log("Copying upto (%d)", bounds.empty() ? static_cast<int>(facts.image_bytes / SECTOR_SIZE)
                                             : static_cast<int>(bounds.front()));
  if (auto failed = copy_runs_beside(runs, source, target, alongside)) return failed;

  for (std::size_t i = 0; const image_node* node = tree.node_at(i); ++i) {
    if (node->kind == NODE_FILE && plan.moved(node->extent) != node->extent)
      dr_log("%s needs moving from %d to %d", node->name.c_str(), static_cast<int>(node->extent),
             static_cast<int>(plan.moved(node->extent)));
  }

  // Each directory once, at its new place, with its records following.
  for (std::int32_t b = 1; b <= tree.dir_count(); ++b) {
    const image_node& dir = *tree.dir_by_number(b);
    std::vector<std::uint8_t> records;
    if (static_cast<std::uint32_t>(b) == plan.rebuilt_directory) {
      records = plan.rebuilt_records;
    } else {
      records.resize(dir.size);
      if (auto failed = read_at(source, std::uint64_t{dir.extent} * SECTOR_SIZE, records.data(), dir.size, "the image"))
        return failed;
    }
    fix_dir_records(records, static_cast<std::uint32_t>(b), plan, tree);
    if (auto failed = write_target(target, std::uint64_t{plan.moved(dir.extent)} * SECTOR_SIZE, records.data(),
                                   records.size()))
      return failed;
  }

  if (auto failed = rewrite_path_table(plan, tree, source, target, facts.primary.l_path_table, false)) return failed;
  if (facts.primary.m_path_table != 0) {
    if (auto failed = rewrite_path_table(plan, tree, source, target, facts.primary.m_path_table, true)) return failed;
  }

  // The primary volume descriptor: the new size, the root's record and the
  // tables' places.
  std::array<std::uint8_t, SECTOR_SIZE> primary = facts.volume_descriptor;
  set_volume_space_size(primary.data(),
                        facts.primary.volume_space_size + plan.added_sectors() - plan.removed_sectors());
  set_root_record_extent(primary.data(), plan.moved(facts.primary.root.extent));
  if (plan.rebuilt_directory == 1) set_root_record_data_length(primary.data(), plan.rebuilt_length);
  set_l_path_table(primary.data(), plan.moved(facts.primary.l_path_table));
  if (facts.primary.m_path_table != 0) set_m_path_table(primary.data(), plan.moved(facts.primary.m_path_table));
  if (auto failed = write_target(target, std::uint64_t{PVD_SECTOR} * SECTOR_SIZE, primary.data(), SECTOR_SIZE))
    return failed;

  // Every entry's Load RBA follows its boot image, and the boot record its
  // catalog.
  const bool any_moved = std::any_of(facts.boot_entries.begin(), facts.boot_entries.end(),
                                     [&plan](const boot_image_entry& e) { return plan.moved(e.load_rba) != e.load_rba; });
  if (facts.catalog_sector) {
    const std::uint32_t catalog_at = plan.moved(*facts.catalog_sector);
    if (facts.boot && (any_moved || catalog_at != *facts.catalog_sector)) {
      dr_log("Updating boot catalog.");
      std::uint8_t catalog[SECTOR_SIZE];
      if (auto failed = read_at(source, std::uint64_t{*facts.catalog_sector} * SECTOR_SIZE, catalog, SECTOR_SIZE,
                                "the image"))
        return failed;
      for (const boot_image_entry& entry : facts.boot_entries)
        set_boot_entry_load_rba(catalog, entry.offset, plan.moved(entry.load_rba));
      if (auto failed = write_target(target, std::uint64_t{catalog_at} * SECTOR_SIZE, catalog, SECTOR_SIZE))
        return failed;
    }
    // A no-emulation boot image that carries a boot information table holds
    // its own sector: it follows the image, or the image would load itself
    // from its old place.
    for (const boot_image_entry& entry : facts.boot_entries) {
      const std::uint32_t moved_to = plan.moved(entry.load_rba);
      if (entry.media_type != 0 || moved_to == entry.load_rba) continue;
      std::uint8_t table[BOOT_INFO_BYTES];
      if (auto failed = read_at(source, std::uint64_t{entry.load_rba} * SECTOR_SIZE, table, sizeof table, "the image"))
        return failed;
      const boot_info_table info = decode_boot_info_table(table);
      if (info.primary_sector != PVD_SECTOR || info.file_sector != entry.load_rba) continue;
      // The bytes before the field are those the copy put there already.
      set_boot_info_file_sector(table, moved_to);
      if (auto failed = write_target(target, std::uint64_t{moved_to} * SECTOR_SIZE, table, sizeof table))
        return failed;
    }
    if (catalog_at != *facts.catalog_sector) {
      std::uint8_t record[SECTOR_SIZE];
      const std::uint64_t at = std::uint64_t{facts.boot_record_sector} * SECTOR_SIZE;
      if (auto failed = read_at(source, at, record, SECTOR_SIZE, "the image")) return failed;
      set_boot_record_catalog(record, catalog_at);
      if (auto failed = write_target(target, at, record, SECTOR_SIZE)) return failed;
    }
  }
  return std::nullopt;
}
