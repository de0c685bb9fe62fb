#include "iso_fixture.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sstream>

#include "iso/model.h"
#include "platform/win32.h"

namespace iso_test {

using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::write_file;

std::string pattern(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<char>(state >> 24);
  }
  return bytes;
}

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
  std::string text;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) text += line + "\r\n";
  write_file(home() / "list.txt", text);
  return parse_cfg("C:\\DR\\list.txt");
}

bool IsoTest::lay_out() { return layout_path_tables() && layout_directories() && layout_files(); }

bool IsoTest::write_image(const std::string& name) {
  const std::string windows_name = "C:\\DR\\" + name;
  bs.output_fd = win::_open(windows_name.c_str(), win::_O_WRONLY | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY,
                            win::_S_IREAD | win::_S_IWRITE);
  if (bs.output_fd == -1) return false;
  const bool written = write_boot_catalog() && write_volume_descriptors() && write_path_tables() &&
                       write_directories() && write_files();
  win::_close(bs.output_fd);
  bs.output_fd = -1;
  return written;
}

bool IsoTest::build(const std::string& lines, const std::string& name) {
  return read_list(lines) == cfg_outcome::read && lay_out() && write_image(name);
}

std::string IsoTest::image(const std::string& name) const { return read_file(image_path(name)); }

namespace {

// Compares what a reader extracted under `folder` with the expected files.
void compare_extracted(const std::string& reader, const fs::path& folder,
                       const std::vector<expected_file>& files) {
  for (const auto& file : files) {
    const fs::path extracted = folder / file.iso_path.substr(1);
    ASSERT_TRUE(fs::exists(extracted)) << reader << " did not extract " << file.iso_path;
    EXPECT_TRUE(read_file(extracted) == file.bytes) << reader << " extracted other bytes for " << file.iso_path;
  }
}

constexpr const char* pycdlib_script = R"(
import os, sys, pycdlib
iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])
out = sys.argv[2]
for path, dirs, files in iso.walk(iso_path='/'):
    for name in files:
        full = (path.rstrip('/') + '/' + name)
        target = os.path.join(out, full.lstrip('/'))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, 'wb') as f:
            iso.get_file_from_iso_fp(f, iso_path=full)
        print(full)
iso.close()
)";

}  // namespace

void IsoTest::judge(const std::string& name, const std::vector<expected_file>& files) {
  const std::string img = quote(image_path(name).string());
  const fs::path judged = root / ("judged-" + name);
  fs::create_directories(judged);

  // isoinfo (genisoimage): the descriptors, the listing and each file.
  {
    const auto d = run("isoinfo -d -i " + img);
    EXPECT_EQ(d.status, 0) << d.output;
    EXPECT_NE(d.output.find("Volume id: $DR-10"), std::string::npos) << d.output;
    const auto l = run("isoinfo -l -i " + img);
    EXPECT_EQ(l.status, 0) << l.output;
    for (const auto& file : files) {
      const std::string base = file.iso_path.substr(file.iso_path.rfind('/') + 1);
      EXPECT_NE(l.output.find("  " + base + " \n"), std::string::npos)
          << "isoinfo does not list " << file.iso_path << "\n" << l.output;
      const fs::path target = judged / "isoinfo" / file.iso_path.substr(1);
      fs::create_directories(target.parent_path());
      const auto x = run("isoinfo -i " + img + " -x " + quote(file.iso_path) + " > " + quote(target.string()));
      EXPECT_EQ(x.status, 0) << x.output;
    }
    compare_extracted("isoinfo", judged / "isoinfo", files);
  }

  // xorriso: the boot catalog as it reads it, the file list and an extraction.
  {
    const auto r = run("xorriso -indev " + img + " -report_el_torito plain");
    EXPECT_EQ(r.status, 0) << r.output;
    const auto f = run("xorriso -indev " + img + " -find / -type f");
    EXPECT_EQ(f.status, 0) << f.output;
    for (const auto& file : files) {
      EXPECT_NE(f.output.find("'" + file.iso_path + "'"), std::string::npos)
          << "xorriso does not list " << file.iso_path << "\n" << f.output;
    }
    const auto x = run("xorriso -osirrox on -indev " + img + " -extract / " + quote((judged / "xorriso").string()));
    EXPECT_EQ(x.status, 0) << x.output;
    compare_extracted("xorriso", judged / "xorriso", files);
  }

  // bsdtar (libarchive).
  {
    const auto t = run("bsdtar tf " + img);
    EXPECT_EQ(t.status, 0) << t.output;
    for (const auto& file : files) {
      EXPECT_NE(("\n" + t.output).find("\n" + file.iso_path.substr(1) + "\n"), std::string::npos)
          << "bsdtar does not list " << file.iso_path << "\n" << t.output;
    }
    fs::create_directories(judged / "bsdtar");
    const auto x = run("bsdtar xf " + img + " -C " + quote((judged / "bsdtar").string()));
    EXPECT_EQ(x.status, 0) << x.output;
    compare_extracted("bsdtar", judged / "bsdtar", files);
  }

  // pycdlib.
  {
    const fs::path script = root / "judge_pycdlib.py";
    write_file(script, pycdlib_script);
    const auto p = run("/usr/bin/python3 " + quote(script.string()) + " " + img + " " +
                       quote((judged / "pycdlib").string()));
    EXPECT_EQ(p.status, 0) << p.output;
    compare_extracted("pycdlib", judged / "pycdlib", files);
  }
}

}  // namespace iso_test
