// Images built on a temporary machine from a short description, then changed
// in place; and what the independent readers make of the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/tree.h"
#include "iso/iso_fixture.h"

namespace update_test {

namespace fs = std::filesystem;
using iso_test::expected_file;
using iso_test::pattern;

// One file of a tree: its source under C:\DR (e.g. "NTLDR") and the image
// directory it goes into (e.g. "\I386").
struct tree_file {
  std::string source;
  std::string directory;
  std::string bytes;
};

class UpdateTest : public iso_test::IsoTest {
 protected:
  // Builds `name` in C:\DR from a boot image and the files, in that order of
  // entry, as CreateIsoImage's build would; the model is then cleared, as a
  // later call would find it.
  void build_tree(const std::string& boot, const std::vector<tree_file>& files,
                  const std::string& name = "KAVRY.ISO");

  // Every file of the tree, as a reader must extract it.
  static std::vector<expected_file> expected(const std::vector<tree_file>& files);

  // The readers agree on the image and its files, its Volume Space Size is
  // its size in sectors and our own reader reads it.
  void expect_sound(const std::string& name, const std::vector<expected_file>& files);

  // The sector count of the primary volume descriptor of an image's bytes.
  static std::uint32_t volume_space_size(const std::string& image);

  // Reads an image of C:\DR with our own reader into `read_tree`; nothing
  // when it was read.
  std::optional<std::string> read_back(const std::string& name = "KAVRY.ISO");
  image_tree read_tree;  // the image read back

  bool rewrite_left() const { return fs::exists(home() / "REWRITE.001"); }
};

}  // namespace update_test
