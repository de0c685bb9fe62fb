/*
 * Judges a finished ISO image by what other programs make of it, and a bootable one by what it
 * prints when it starts. judge_image first runs check_image over the bytes in memory, then has
 * isoinfo, xorriso, bsdtar and pycdlib each extract into a folder of their own below work, where
 * compare_extracted holds the result against the expected files. A failed expectation under one
 * reader does not keep the next from running. boot_serial runs QEMU and returns its serial output,
 * in which expect_boot_banner looks for a line.
 */
#include "support/judges.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fixture.h"
#include "format/check.h"

namespace pelcor_test {

namespace {

// Compares what a reader extracted under `folder` with the expected files.
void compare_extracted(const std::string& reader, const fs::path& folder, const std::vector<image_file>& files) {
  for (const auto& file : files) {
    // The leading slash has to go, because joining an absolute path would discard folder:
    // /I386/HAL.DLL becomes I386/HAL.DLL below it.
    const fs::path extracted = folder / file.iso_path.substr(1);
    ASSERT_TRUE(fs::exists(extracted)) << reader << " did not extract " << file.iso_path;
    EXPECT_TRUE(read_file(extracted) == file.bytes) << reader << " extracted other bytes for " << file.iso_path;
  }
}

// Takes the image and the target folder as arguments. An uncaught exception ends Python with a
// status other than 0, and its traceback lands in the output that judge_image shows.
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

// The reader keeps a reference, so bytes must outlive it. Reads are cut at the end: from 5000
// bytes, 2048 asked at offset 4096 give 904, and an offset of 5000 gives 0.
image_reader memory_reader(const std::string& bytes) {
  return [&bytes](std::uint64_t offset, std::uint8_t* destination, std::size_t length) -> std::int64_t {
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(length, bytes.size() - offset);
    std::copy_n(bytes.data() + offset, n, destination);
    return static_cast<std::int64_t>(n);
  };
}

std::string iso_listing(const fs::path& image) { return run("isoinfo -l -i " + quote(image.string())).output; }

void judge_image(const fs::path& image, const std::vector<image_file>& files, const fs::path& work) {
  const std::string img = quote(image.string());
  fs::create_directories(work);

  // Our own consistency check: descriptors, path tables, directories, boot catalog.
  {
    const std::string bytes = read_file(image);
    std::string findings;
    for (const std::string& line : check_image(memory_reader(bytes), bytes.size())) findings += line + "\n";
    EXPECT_EQ(findings, "") << "check_image finds " << image;
  }

  // isoinfo (genisoimage): the descriptors, the listing and each file.
  {
    const auto d = run("isoinfo -d -i " + img);
    EXPECT_EQ(d.status, 0) << d.output;
    EXPECT_NE(d.output.find("Volume id: $DR-10"), std::string::npos) << d.output;
    const auto l = run("isoinfo -l -i " + img);
    EXPECT_EQ(l.status, 0) << l.output;
    for (const auto& file : files) {
      const std::string base = file.iso_path.substr(file.iso_path.rfind('/') + 1);
      // The blanks on both sides make the whole name match, so A.SYS is not found within DATA.SYS.
      EXPECT_NE(l.output.find("  " + base + " \n"), std::string::npos)
          << "isoinfo does not list " << file.iso_path << "\n" << l.output;
      const fs::path target = work / "isoinfo" / file.iso_path.substr(1);
      fs::create_directories(target.parent_path());
      const auto x = run("isoinfo -i " + img + " -x " + quote(file.iso_path) + " > " + quote(target.string()));
      EXPECT_EQ(x.status, 0) << x.output;
    }
    compare_extracted("isoinfo", work / "isoinfo", files);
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
    // xorriso refuses to copy files from an image to disk unless osirrox is on.
    const auto x = run("xorriso -osirrox on -indev " + img + " -extract / " + quote((work / "xorriso").string()));
    EXPECT_EQ(x.status, 0) << x.output;
    compare_extracted("xorriso", work / "xorriso", files);
  }

  // bsdtar (libarchive).
  {
    const auto t = run("bsdtar tf " + img);
    EXPECT_EQ(t.status, 0) << t.output;
    for (const auto& file : files) {
      // The added line feed lets the first line match like the others; the paths are looked for
      // without their leading slash.
      EXPECT_NE(("\n" + t.output).find("\n" + file.iso_path.substr(1) + "\n"), std::string::npos)
          << "bsdtar does not list " << file.iso_path << "\n" << t.output;
    }
    fs::create_directories(work / "bsdtar");
    const auto x = run("bsdtar xf " + img + " -C " + quote((work / "bsdtar").string()));
    EXPECT_EQ(x.status, 0) << x.output;
    compare_extracted("bsdtar", work / "bsdtar", files);
  }

  // pycdlib.
  {
    const fs::path script = work / "judge_pycdlib.py";
    write_file(script, pycdlib_script);
    const auto p = run("/usr/bin/python3 " + quote(script.string()) + " " + img + " " +
                       quote((work / "pycdlib").string()));
    EXPECT_EQ(p.status, 0) << p.output;
    compare_extracted("pycdlib", work / "pycdlib", files);
  }
}

std::string boot_serial(const std::string& arguments, const std::string& expected, const fs::path& work, int seconds) {
  fs::create_directories(work);
  const fs::path serial = work / "serial.out";
  // Output left from an earlier boot could satisfy the grep before this one has printed anything.
  fs::remove(serial);
  // QEMU runs in the background while the loop looks for the expected text every 0.2 seconds,
  // until it appears or QEMU has ended, which timeout brings about after the given seconds. The
  // kill goes to timeout, which passes it on, and wait holds the shell until timeout has ended,
  // before the file is read.
  const std::string command =
      "timeout " + std::to_string(seconds) + " qemu-system-i386 -accel tcg -m 32 -no-reboot -display none -monitor none " + arguments +
      " -serial file:" + quote(serial.string()) + " & q=$!; while kill -0 $q 2>/dev/null; do grep -q " +
      quote(expected) + " " + quote(serial.string()) + " 2>/dev/null && break; sleep 0.2; done; kill $q 2>/dev/null; wait $q; true";
  run(command);
  return read_file(serial);
}

void expect_boot_banner(const fs::path& image, const std::string& line, const fs::path& work) {
  const std::string serial = boot_serial("-cdrom " + quote(image.string()) + " -boot d", line, work);
  EXPECT_NE(serial.find(line), std::string::npos) << serial;
}

}  // namespace pelcor_test
