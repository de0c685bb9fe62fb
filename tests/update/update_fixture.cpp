#include "update_fixture.h"

#include "iso/model.h"
#include "update/dirl.h"

namespace update_test {

void UpdateTest::build_tree(const std::string& boot, const std::vector<tree_file>& files, const std::string& name) {
  clear_image_model();
  add_dir("\\", 1);
  put("c/DR/BOOT.IMG", boot);
  std::string list = "outputfile=" + name + "\nmode=create\nemulation_type=0\nsector_count=4\n"
                     "boot_image=C:\\DR\\boot.img\n";
  for (const tree_file& file : files) {
    put("c/DR/" + file.source, file.bytes);
    list += "file=C:\\DR\\" + file.source + "," + file.directory + "\n";
  }
  ASSERT_TRUE(build(list, name));
  clear_image_model();
  add_dir("\\", 1);
}

std::vector<expected_file> UpdateTest::expected(const std::vector<tree_file>& files) {
  std::vector<expected_file> out;
  for (const tree_file& file : files) {
    std::string path = file.directory;
    for (char& c : path) c = c == '\\' ? '/' : c;
    // "\I386" becomes "/I386/", while the root is already "/" and gets no second slash.
    if (path.empty() || path.back() != '/') path += '/';
    // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole source is the
    // leaf.
    std::string leaf = file.source.substr(file.source.rfind('\\') + 1);
    to_upper(leaf);
    to_upper(path);
    out.push_back({path + leaf, file.bytes});
  }
  return out;
}

std::uint32_t UpdateTest::volume_space_size(const std::string& image) {
  // Sector 16 plus 80 is byte 32848; the image must reach at least four bytes past it.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data()) + 16 * 2048 + 80;
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

void UpdateTest::expect_sound(const std::string& name, const std::vector<expected_file>& files) {
  judge(name, files);
  const std::string bytes = image(name);
  EXPECT_EQ(bytes.size() % 2048, 0u);
  EXPECT_EQ(volume_space_size(bytes), bytes.size() / 2048);
  const auto refused = read_back(name);
  EXPECT_FALSE(refused) << *refused;
}

std::optional<std::string> UpdateTest::read_back(const std::string& name) {
  const std::string bytes = image(name);
  const step_result refused = read_image(pelcor_test::memory_reader(bytes), bytes.size(), read_tree);
  return refused ? std::optional<std::string>(refused->message) : std::nullopt;
}

}  // namespace update_test
