// The consistency check of an image file on the machine, with its findings
// in the log: what the flows run on a new image before it replaces the old one.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "platform/owners.h"
#include "platform/win32.h"
#include "format/check.h"
#include "iso/machine_image.h"
#include "platform/copy.h"

image_reader descriptor_reader(int fd) {
  return [fd](std::uint64_t offset, std::uint8_t* destination, std::size_t length) -> std::int64_t {
    if (offset > static_cast<std::uint64_t>(LONG_MAX)) return -1;
    return win::read_range(fd, static_cast<std::int64_t>(offset), destination, length);
  };
}

std::int64_t descriptor_size(int fd) {
  const long end = win::_lseek(fd, 0, SEEK_END);
  return end < 0 ? -1 : end;
}

bool check_image_file(const std::string& path, const char* routine) {
  owned_descriptor image(win::_open(path.c_str(), win::_O_RDONLY | win::_O_BINARY));
  if (!image) {
    dr_log("%s: couldn't open '%s' to check it. Error : [%lu]\r\n", routine, path.c_str(),
           static_cast<unsigned long>(win::GetLastError()));
    return false;
  }
  return check_image_descriptor(image.get(), path, routine);
}

bool check_image_descriptor(int fd, const std::string& path, const char* routine,
                            const std::vector<std::string>& kept, bool no_image_in_place) {
  const std::int64_t size = descriptor_size(fd);
  std::vector<check_finding> findings;
  // The first read that failed, with its Win32 code: the findings only say
  // what could not be read.
  win::DWORD read_error = 0;
  // The image is checked as it stands, its sectors read 64 KiB at a time.
  const image_reader read = [&read_error, reader = block_reader(descriptor_reader(fd), 64 * 1024)](
                                std::uint64_t offset, std::uint8_t* destination, std::size_t length) {
    const std::int64_t got = reader(offset, destination, length);
    if (got < 0 && read_error == 0) read_error = win::GetLastError();
    return got;
  };
  if (size < 0) {
    findings.push_back({"its size cannot be told", check_kind::structure});
  } else {
    findings = check_image_findings(read, static_cast<std::uint64_t>(size));
  }
  if (read_error != 0)
    dr_log("%s: reading '%s' failed. Error : [%lu]\r\n", routine, path.c_str(), static_cast<unsigned long>(read_error));
  for (const check_finding& f : findings) dr_log("%s: %s: %s\r\n", routine, path.c_str(), f.line.c_str());
  const auto is_kept = [&kept](const check_finding& f) { return std::find(kept.begin(), kept.end(), f.line) != kept.end(); };
  const bool all_kept = std::all_of(findings.begin(), findings.end(), is_kept);
  const bool unbootable = std::any_of(findings.begin(), findings.end(), [](const check_finding& f) { return f.kind == check_kind::boot; });
  // Only what would keep it from booting is new: the image is sound.
  const bool sound_but_boot = std::all_of(findings.begin(), findings.end(), [&is_kept](const check_finding& f) {
    return f.kind == check_kind::boot || is_kept(f);
  });
  if (!all_kept && sound_but_boot && read_error == 0 && size >= 0) {
    if (no_image_in_place) {
      dr_log("%s: '%s' would not boot; no image stands in its place, so it is kept all the same.\r\n", routine,
             path.c_str());
      return true;
    }
    dr_log("%s: '%s' would not boot where the image it replaces would; it does not take its place.\r\n", routine,
           path.c_str());
    return false;
  }
  if (!findings.empty() && all_kept && read_error == 0 && size >= 0) {
    if (unbootable) {
      dr_log("%s: '%s' would not boot, as the image it replaces would not, and is otherwise as sound.\r\n", routine,
             path.c_str());
      return true;
    }
    dr_log("%s: '%s' is consistent but for the fields outside the standard the image it replaces had.\r\n", routine,
           path.c_str());
    return true;
  }
  if (!findings.empty()) return false;
  dr_log("%s: '%s' is consistent.\r\n", routine, path.c_str());
  return true;
}
