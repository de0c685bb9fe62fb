/*
 * Turns build lists into images on a temporary machine and makes the file contents that go into
 * them. The steps share the global build state and tables, so a list must be read before the
 * layout and the layout made before writing; build runs them in that order and stops at the first
 * failure. SetUp fixes the clock and the time zone and leaves a model with only the root
 * directory.
 */
#include "iso_fixture.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <set>

#include "iso/model.h"
#include "platform/win32.h"
#include "update/update.h"

namespace iso_test {

using pelcor_test::crlf;
using pelcor_test::lines_of;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::write_file;

std::string pattern(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    // The top byte is used because the low bits of such a generator repeat after a short period.
    b = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string boot_floppy(unsigned seed) {
  std::string floppy = pattern(1474560, seed);
  std::string sector(512, '\0');
  // Stores the value with its low byte first, as the boot sector requires: 0xAA55 at 510 becomes
  // 55 then AA.
  const auto put = [&sector](std::size_t offset, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) sector[offset + i] = static_cast<char>(value >> (8 * i));
  };
  // The jump EB 3C goes 60 bytes on from offset 2, to the code at 62.
  sector.replace(0, 11, "\xEB\x3C\x90PELCOR  ");
  put(11, 512, 2);   // bytes per sector
  put(13, 1, 1);     // sectors per cluster
  put(14, 1, 2);     // reserved sectors
  put(16, 2, 1);     // FATs
  put(17, 224, 2);   // root directory entries
  put(19, 2880, 2);  // sectors: 1474560 bytes
  put(21, 0xF0, 1);  // media descriptor
  put(22, 9, 2);     // sectors per FAT
  put(24, 18, 2);    // sectors per track
  put(26, 2, 2);     // heads
  sector.replace(62, 4, "\xFA\xF4\xEB\xFD");  // cli; hlt; and again
  put(510, 0xAA55, 2);
  floppy.replace(0, sector.size(), sector);
  return floppy;
}

// Stops at the end of the data, so a short image gives a shorter vector and not a read out of
// bounds.
std::vector<std::uint8_t> bytes_at(const std::string& data, std::size_t offset, std::size_t length) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = offset; i < offset + length && i < data.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(data[i]));
  }
  return out;
}

void IsoTest::SetUp() {
  MachineTest::SetUp();
  ::setenv("SOURCE_DATE_EPOCH", fixed_epoch, 1);
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  use_home_machine();
  // What the entry points do before they read a build list.
  clear_image_model();
  add_dir("\\", 1);
}

void IsoTest::TearDown() {
  ::unsetenv("SOURCE_DATE_EPOCH");
  MachineTest::TearDown();
}

cfg_outcome IsoTest::read_list(const std::string& lines) {
  write_file(home() / "list.txt", crlf(lines_of(lines)));
  return parse_cfg("C:\\DR\\list.txt", change_image);
}

bool IsoTest::lay_out() { return lay_out_image(); }

bool IsoTest::write_image(const std::string& name) {
  const std::string windows_name = "C:\\DR\\" + name;
  bs.output_fd = win::_open(windows_name.c_str(), win::_O_WRONLY | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY,
                            win::_S_IREAD | win::_S_IWRITE);
  if (bs.output_fd == -1) return false;
  // The global function needs the :: because the plain name would find this method, whose default
  // argument would make it call itself without end.
  const bool written = ::write_image();
  win::_close(bs.output_fd);
  bs.output_fd = -1;
  return written;
}

bool IsoTest::build(const std::string& lines, const std::string& name) {
  return read_list(lines) == cfg_outcome::read && lay_out() && write_image(name);
}

std::string IsoTest::image(const std::string& name) const { return read_file(image_path(name)); }

void IsoTest::judge(const std::string& name, const std::vector<expected_file>& files) {
  pelcor_test::judge_image(image_path(name), files, root / ("judged-" + name));
}

}  // namespace iso_test
