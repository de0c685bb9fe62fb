// The reader and the check never disagree: on the worked image with any one
// byte of its descriptors, boot catalog, path tables or directories changed,
// the reader refuses the image only when the check finds something, a
// reading that is refused leaves an empty tree, and a reading that is not
// hands on every line the check finds (fields outside the standard, then
// what would keep the image from booting).
#include <string>
#include <vector>

#include "format/check.h"
#include "format/reader.h"
#include "iso_fixture.h"

namespace iso_test {
namespace {

using pelcor_test::memory_reader;

class ReaderAndCheck : public IsoTest {};

TEST_F(ReaderAndCheck, AgreeOnEveryImageWithOneByteChanged) {
  put("c/DR/BOOT.IMG", pattern(1474560, 1));
  put("c/DR/NTLDR", pattern(214416, 2));
  put("c/DR/ACPI.SYS", pattern(100000, 3));
  ASSERT_TRUE(build(worked_list)) << log();
  std::string image = this->image();
  // Sector 15 (the catalog) to 22 (the last directory), each byte changed
  // to its complement and, for small fields, to a nearby value.
  int refused = 0;
  for (std::size_t offset = 15 * 2048; offset < 23 * 2048; ++offset) {
    const char original = image[offset];
    for (const char changed : {static_cast<char>(~original), static_cast<char>(original + 1)}) {
      image[offset] = changed;
      image_tree tree;
      const step_result read = read_image(memory_reader(image), image.size(), tree);
      const std::vector<std::string> findings = check_image(memory_reader(image), image.size());
      if (read) {
        ++refused;
        EXPECT_FALSE(findings.empty()) << "byte " << offset << ": the reader refuses (" << read->message
                                       << "), the check finds nothing";
        EXPECT_EQ(tree.size(), 0u) << "byte " << offset;
      } else {
        std::vector<std::string> handed_on = tree.facts.field_findings;
        handed_on.insert(handed_on.end(), tree.facts.boot_findings.begin(), tree.facts.boot_findings.end());
        EXPECT_EQ(handed_on, findings) << "byte " << offset;
        EXPECT_GT(tree.size(), 0u) << "byte " << offset;
      }
    }
    image[offset] = original;
  }
  EXPECT_GT(refused, 500);
}

}  // namespace
}  // namespace iso_test
