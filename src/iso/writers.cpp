// Everything after the descriptors: the two path tables, the directory
// extents and the file data, each at the sectors and in the order the layout
// gave it. The writers read the model; they change nothing in it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "iso/builder.h"
#include "format/records.h"
#include "platform/owners.h"
#include "platform/copy.h"
#include "platform/win32.h"

namespace {

std::unique_ptr<std::uint8_t[]> zeroed(std::size_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]());
}

// "." or ".." of a directory: 34 bytes with a one-byte identifier.
void put_self_record(std::uint8_t* record, const dir_entry& dir, std::uint8_t identifier,
                     const std::uint8_t* date) {
  encode_dir_record(self_record(identifier, static_cast<std::uint32_t>(dir.extent),
                                static_cast<std::uint32_t>(up(dir.size)), date),
                    {record, DR_SELF_SIZE});
}

bool is_root(const dir_entry& dir) { return std::strcmp(dir.name, "\\") == 0; }

}  // namespace

const char* logged_name(const dir_entry& dir) { return is_root(dir) ? "" : dir.name; }

dir_record make_dir_record(const file_entry& entry) {
  dir_record record;
  record.extent = static_cast<std::uint32_t>(entry.extent);
  record.data_length = static_cast<std::uint32_t>(entry.status.st_size);
  put_date_time(record.date.data());
  record.flags = entry.kind == KIND_DIR ? DR_FLAG_DIRECTORY : 0;
  record.identifier = entry.name;
  return record;
}

bool write_path_tables() {
  const std::size_t table_bytes = static_cast<std::size_t>(up(bs.path_table_size));
  auto little = zeroed(table_bytes);
  auto big = zeroed(table_bytes);
  if (!little || !big) {
    dr_log("write_path_tables: couldn't allocate space.\r\n");
    return false;
  }

  // Records stand back to back, in directory table order; a directory's number
  // in the table is its position plus 1.
  std::size_t offset = 0;
  for (std::int32_t d = 0; d < bs.dir_count; ++d) {
    const dir_entry& dir = *dir_table[d];
    // The root's identifier is the single byte 0; its name "\" is the model's.
    const std::string identifier = is_root(dir) ? std::string(1, PTR_ROOT_NAME) : std::string(dir.name);
    const std::size_t length = static_cast<std::size_t>(path_record_length(identifier.size()));
    if (offset + length > table_bytes) {
      dr_log("write_path_tables: directory %s does not fit the path table of %d bytes.\r\n", logged_name(dir),
             static_cast<int>(bs.path_table_size));
      return false;
    }
    path_record record;
    record.extent = static_cast<std::uint32_t>(dir.extent);
    record.parent = static_cast<std::uint16_t>(dir.parent);
    record.identifier = identifier;
    encode_path_record(record, table_order::little, {little.get() + offset, table_bytes - offset});
    encode_path_record(record, table_order::big, {big.get() + offset, table_bytes - offset});
    offset += length;
  }

  dr_log("Writing path tables...");
  return write_at(bs.output_fd, std::int64_t{bs.l_path_table_sector} * SECTOR_SIZE, little.get(), table_bytes,
                  "write_path_tables") &&
         write_at(bs.output_fd, std::int64_t{bs.m_path_table_sector} * SECTOR_SIZE, big.get(), table_bytes,
                  "write_path_tables");
}

bool write_directories() {
  const std::vector<const file_entry*>& records = laid_out.in_directories;
  // The log tells the runs the layout decided and the tables before the
  // extents are written.
  for (std::int32_t d = 0; d < bs.dir_count; ++d) {
    const dir_entry& dir = *dir_table[d];
    dr_log("Sorting directory %s, %d kids.\r\n", logged_name(dir), static_cast<int>(dir.children));
  }
  dr_log("After sort_files_into_directories()\n");
  dump_tables();
  dr_log("Writing directories..\n");

  std::size_t run = 0;
  for (std::int32_t d = 0; d < bs.dir_count; ++d) {
    const dir_entry& dir = *dir_table[d];
    dr_log("Directory %s -->\n", logged_name(dir));
    const std::size_t extent_bytes = static_cast<std::size_t>(up(dir.size));
    auto buffer = zeroed(2 * extent_bytes);
    if (!buffer) {
      dr_log("write_directories: couldn't allocate space.\n");
      return false;
    }
    dr_log("dirsects:%d\n", static_cast<int>(2 * extent_bytes));

    std::uint8_t date[DR_DATE_SIZE];
    put_date_time(date);
    const dir_entry& parent =
        dir.parent >= 1 && dir.parent <= bs.dir_count ? *dir_table[dir.parent - 1] : dir;
    put_self_record(buffer.get(), dir, DR_NAME_SELF, date);
    put_self_record(buffer.get() + DR_SELF_SIZE, parent, DR_NAME_PARENT, date);

    const auto children = static_cast<std::size_t>(dir.children);
    if (run + children > records.size()) {
      dr_log("write_directories: directory %s counts %d children, the file table holds fewer.\r\n",
             logged_name(dir), static_cast<int>(dir.children));
      return false;
    }
    std::size_t offset = DIR_FIRST_CHILD;
    for (std::size_t k = 0; k < children; ++k) {
      const file_entry& entry = *records[run + k];
      const dir_record record = make_dir_record(entry);
      const auto length = static_cast<std::size_t>(dir_record_length(record.identifier.size()));
      dr_log("writing %s [%d][%d]\r\n", entry.name, static_cast<int>(length), static_cast<int>(offset));
      // A record that would cross a sector boundary starts the next sector;
      // the bytes skipped stay zero.
      offset = static_cast<std::size_t>(
          record_start(static_cast<std::int32_t>(offset), static_cast<std::int32_t>(length)));
      if (offset + length > extent_bytes) {
        dr_log("write_directories: record of %s runs past the extent of directory %s.\r\n", entry.name,
               logged_name(dir));
        return false;
      }
      encode_dir_record(record, {buffer.get() + offset, length});
      offset += length;
    }

    if (!write_at(bs.output_fd, std::int64_t{dir.extent} * SECTOR_SIZE, buffer.get(), extent_bytes,
                  "write_directories")) {
      return false;
    }
    run += children;
  }
  dr_log("Leaving write_directories()\n");
  return true;
}

namespace {

enum class copy_result { copied, unreadable, output_failed };

// Copies one file into its extent: at most the size taken when it was
// entered, so a source that grew cannot overwrite the next extent, and zero
// bytes in place of what a source that shrank no longer holds.
copy_result copy_file(const file_entry& entry) {
  const std::int64_t start = std::int64_t{entry.extent} * SECTOR_SIZE;
  const owned_descriptor source(win::_open(entry.source.c_str(), win::_O_RDONLY | win::_O_BINARY));
  if (!source) {
    dr_log("write_files: couldn't open %s for reading?\n", entry.name);
    return copy_result::unreadable;
  }

  const std::int64_t entered = entry.status.st_size;
  // The data goes over in one transfer (the host's own copy where it can);
  // the bytes on disk are those of a copy sector by sector.
  win::copy_fault fault = win::copy_fault::none;
  const std::int64_t read_total = win::copy_range(source.get(), 0, bs.output_fd, start, entered, &fault);
  if (fault == win::copy_fault::writing) {
    report_write_failure("write_files", static_cast<std::size_t>(entered - read_total), start + read_total);
    return copy_result::output_failed;
  }
  if (fault == win::copy_fault::reading) {
    dr_log("write_files: read error in %s after %lld bytes. Error : [%lu]\n", entry.name,
           static_cast<long long>(read_total), static_cast<unsigned long>(win::GetLastError()));
    return copy_result::unreadable;
  }
  // The last sector of the data is completed with zero bytes, and so is the
  // rest of the extent of a source that shrank. The image is a new file,
  // written once, so the bytes no extent covers are zero already: they are
  // left unwritten, and the image gets its whole length once every extent is
  // in (finish_image).
  std::int64_t written = up(static_cast<std::int32_t>(read_total));
  if (read_total < entered) {
    dr_log("write_files: %s has shrunk from %lld to %lld bytes since it was entered; zero bytes stand "
           "for the rest.\n",
           entry.name, static_cast<long long>(entered), static_cast<long long>(read_total));
    written = up(static_cast<std::int32_t>(entered));
  } else {
    if (win::_lseek(source.get(), 0, SEEK_END) > entered) {
      dr_log("write_files: %s has grown since it was entered; only its first %lld bytes are written.\n",
             entry.name, static_cast<long long>(entered));
    }
  }
  dr_log("writing file: %s, size read:%d bytes, size written:%d bytes\n", entry.name,
         static_cast<int>(read_total), static_cast<int>(written));
  return copy_result::copied;
}

}  // namespace

bool write_image() {
  return write_boot_catalog() && write_volume_descriptors() && write_path_tables() && write_directories() &&
         write_files();
}

bool finish_image() {
  // The last extent's sector may end in bytes never written (see copy_file).
  const long length = static_cast<long>(std::int64_t{bs.next_free_sector} * SECTOR_SIZE);
  if (win::_chsize(bs.output_fd, length) != 0) {
    dr_log("write_image: couldn't extend the image to %ld bytes. Error : [%lu]\r\n", length,
           static_cast<unsigned long>(win::GetLastError()));
    return false;
  }
  return true;
}

bool write_files() {
  dr_log("Writing files..\r\n");
  bool all_copied = true;
  for (const file_entry* next : laid_out.by_extent) {
    const file_entry& entry = *next;
    dr_log("Prepare to write file: %s \n", entry.name);
    if (entry.kind != KIND_FILE) continue;
    switch (copy_file(entry)) {
      case copy_result::copied:
        break;
      case copy_result::unreadable:
        // The other files are still copied, so the log names every bad source.
        all_copied = false;
        break;
      case copy_result::output_failed:
        return false;
    }
  }
  return finish_image() && all_copied;
}
