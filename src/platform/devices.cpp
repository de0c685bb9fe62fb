// Devices and the machine's own answers: the drive layout of a physical disk,
// dismounting a volume, DOS device names, the system directory, free space and
// the message box.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/byteorder.h"
#include "platform/faults.h"
#include "platform/layer.h"

namespace win {
namespace {

using namespace layer;

constexpr std::uint64_t SECTOR = 512;
constexpr std::size_t MBR_TABLE = 446;       // four 16-byte entries
constexpr std::size_t MBR_SIGNATURE = 440;   // the disk signature, 4 bytes
constexpr unsigned MAX_TABLES = 1024;         // a chain longer than this loops

bool is_container(unsigned char type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool is_recognized(unsigned char type) {
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: case 0x12:
      return true;
    default:
      return false;
  }
}

// One PARTITION_INFORMATION, as the answer carries it.
struct Partition {
  std::uint64_t start = 0;   // bytes from the disk's start
  std::uint64_t length = 0;  // bytes
  std::uint32_t hidden = 0;  // the start sector as the table gives it
  std::uint32_t number = 0;
  unsigned char type = 0;
  unsigned char boot = 0;
  unsigned char recognized = 0;
};

// What reading one 512-byte table sector found.
enum class table_read { whole, no_signature, short_read, fault };

// Reads one 512-byte table sector with its boot signature.
table_read read_table(int fd, std::uint64_t sector, unsigned char* out) {
  // A read may bring fewer bytes than asked; only the disk's end stops it.
  std::size_t got = 0;
  while (got < SECTOR) {
    const ssize_t n = faults::pread(fd, out + got, SECTOR - got, static_cast<off_t>(sector * SECTOR + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return table_read::fault;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < SECTOR) return table_read::short_read;
  return out[510] == 0x55 && out[511] == 0xAA ? table_read::whole : table_read::no_signature;
}

// A table that cannot be read whole fails the query, as a device error does
// on Windows: an answer without it would tell the disk's partitions gone.
// A disk that ends inside its tables (an image cut short, or a chain that
// leads past the disk's end) is ERROR_HANDLE_EOF.
DWORD read_failure(table_read read) { return read == table_read::fault ? ERROR_READ_FAULT : ERROR_HANDLE_EOF; }

// The MBR's four entries, then four for each extended boot record of the
// chain. In an EBR a partition counts from that EBR, the next container from
// the first extended partition.
DWORD drive_layout(int fd, std::vector<Partition>* parts, std::uint32_t* signature) {
  unsigned char sector[SECTOR];
  *signature = 0;
  table_read read = read_table(fd, 0, sector);
  if (read == table_read::no_signature) return 0;  // no table: no entries
  if (read != table_read::whole) return read_failure(read);
  *signature = get_u32_le(sector + MBR_SIGNATURE);

  std::uint64_t extended_base = 0;
  std::uint64_t table = 0;
  std::set<std::uint64_t> seen{0};
  for (unsigned tables = 0; tables < MAX_TABLES; ++tables) {
    std::uint64_t next = 0;
    bool has_next = false;
    for (int i = 0; i < 4; ++i) {
      const unsigned char* e = sector + MBR_TABLE + 16 * i;
      Partition p;
      p.type = e[4];
      if (p.type != 0) {
        std::uint32_t first = get_u32_le(e + 8);
        std::uint32_t count = get_u32_le(e + 12);
        std::uint64_t origin = table == 0 ? 0 : (is_container(p.type) ? extended_base : table);
        std::uint64_t absolute = origin + first;
        p.start = absolute * SECTOR;
        p.length = static_cast<std::uint64_t>(count) * SECTOR;
        p.hidden = first;
        p.boot = (e[0] & 0x80) ? 1 : 0;
        p.recognized = is_recognized(p.type) ? 1 : 0;
        if (is_container(p.type) && !has_next) {
          next = absolute;
          has_next = true;
        }
      }
      parts->push_back(p);
    }
    // The first container of a table leads to the next EBR; a chain that
    // comes back to a table already read ends there.
    if (!has_next || seen.count(next) != 0) break;
    if (table == 0) extended_base = next;
    seen.insert(next);
    table = next;
    read = read_table(fd, table, sector);
    if (read == table_read::no_signature) break;  // a blank sector ends the chain
    if (read != table_read::whole) return read_failure(read);
  }
  std::uint32_t number = 0;
  for (Partition& p : *parts)
    if (p.recognized) p.number = ++number;
  return 0;
}

}  // namespace

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                     DWORD out_size, DWORD* returned, LPOVERLAPPED overlapped) {
  (void)in;
  (void)in_size;
  (void)overlapped;
  if (returned != nullptr) *returned = 0;
  HandleObject* h = handle_object(device);
  if (h == nullptr) return FALSE;
  if (code == IOCTL_DISK_GET_DRIVE_LAYOUT) {
    if (h->kind != Kind::physical) return fail(ERROR_INVALID_FUNCTION);
    if (!(h->access & ACCESS_READ)) return fail(ERROR_ACCESS_DENIED);
    std::vector<Partition> parts;
    std::uint32_t signature = 0;
    DWORD failed = drive_layout(h->fd, &parts, &signature);
    if (failed != 0) return fail(failed);
    std::size_t need = DRIVE_LAYOUT_HEADER_SIZE + PARTITION_INFORMATION_SIZE * parts.size();
    if (out == nullptr || out_size < need) return fail(ERROR_INSUFFICIENT_BUFFER);
    auto* b = static_cast<unsigned char*>(out);
    std::memset(b, 0, need);
    put_u32_le(static_cast<std::uint32_t>(parts.size()), b);
    put_u32_le(signature, b + 4);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      unsigned char* e = b + DRIVE_LAYOUT_HEADER_SIZE + PARTITION_INFORMATION_SIZE * i;
      const Partition& p = parts[i];
      put_u64_le(p.start, e + 0);          // StartingOffset
      put_u64_le(p.length, e + 8);         // PartitionLength
      put_u32_le(p.hidden, e + 16);        // HiddenSectors
      put_u32_le(p.number, e + 20);        // PartitionNumber
      e[24] = p.type;                      // PartitionType
      e[25] = p.boot;                      // BootIndicator
      e[26] = p.recognized;                // RecognizedPartition
      e[27] = 0;                           // RewritePartition
    }
    if (returned != nullptr) *returned = static_cast<DWORD>(need);
    set_error(ERROR_SUCCESS);
    return TRUE;
  }
  if (code == FSCTL_DISMOUNT_VOLUME) {
    if (h->kind != Kind::volume) return fail(ERROR_INVALID_FUNCTION);
    if (::fsync(h->fd) != 0 && errno != EINVAL && errno != EROFS)
      return fail(error_from_errno(errno));
    set_error(ERROR_SUCCESS);
    return TRUE;
  }
  return fail(ERROR_INVALID_FUNCTION);
}

DWORD QueryDosDeviceA(LPCSTR device, LPSTR target, DWORD max) {
  const Machine& m = machine();
  // The answer is a list of strings ending in an empty one.
  std::string answer;
  if (device == nullptr) {
    for (const auto& [letter, value] : m.dos_devices) {
      answer += letter;
      answer += ':';
      answer += '\0';
    }
  } else {
    std::string_view d = device;
    if (d.size() != 2 || d[1] != ':') {
      set_error(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    auto it = m.dos_devices.find(static_cast<char>(upper(static_cast<unsigned char>(d[0]))));
    if (it == m.dos_devices.end()) {
      set_error(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    answer = it->second;
    answer += '\0';
  }
  answer += '\0';
  if (target == nullptr || max < answer.size()) {
    set_error(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(target, answer.data(), answer.size());
  return static_cast<DWORD>(answer.size());
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  const std::string& dir = machine().system_directory;
  // Too small a buffer gets the size it needs, terminator included.
  if (buffer == nullptr || size < dir.size() + 1) return static_cast<UINT>(dir.size() + 1);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return static_cast<UINT>(dir.size());
}

BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULONGLONG* free_to_caller, ULONGLONG* total,
                         ULONGLONG* total_free) {
  auto r = resolve(directory == nullptr ? "." : directory);
  if (!r) return FALSE;
  if (!r->exists || !S_ISDIR(r->st.st_mode)) return fail(ERROR_PATH_NOT_FOUND);
  struct statvfs vfs {};
  bool have_host = ::statvfs(r->host.c_str(), &vfs) == 0;
  const Machine& m = machine();
  auto given = r->drive != 0 ? m.free_space_mib.find(r->drive) : m.free_space_mib.end();
  ULONGLONG caller = 0, all = 0, avail = 0;
  if (have_host) {
    caller = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
    all = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
    avail = static_cast<ULONGLONG>(vfs.f_bfree) * vfs.f_frsize;
  }
  if (given != m.free_space_mib.end()) {
    caller = avail = given->second * 1024ull * 1024ull;
    if (all < caller) all = caller;
  } else if (!have_host) {
    return fail(error_from_errno(errno));
  }
  if (free_to_caller != nullptr) *free_to_caller = caller;
  if (total != nullptr) *total = all;
  if (total_free != nullptr) *total_free = avail;
  return TRUE;
}

int MessageBoxA(void* owner, LPCSTR text, LPCSTR caption, UINT type) {
  (void)owner;
  (void)type;
  // What was echoed before the box comes before it.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n%s\n", caption != nullptr ? caption : "Error",
               text != nullptr ? text : "");
  std::fflush(stderr);
  return IDOK;
}

}  // namespace win
