// dirl: the updater's reading of an image's tree from a descriptor.
#include "update/dirl.h"

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

#include "base/byteorder.h"
#include "base/conventions.h"
#include "frame/frame.h"
#include "iso/machine_image.h"

namespace {

// What the reader accepts and the updater cannot keep consistent: a
// relocation moves the extents of the primary tree, its path tables and the
// boot catalog's sector, and nothing else. Answers the reason, or nothing
// when the image holds only what the updater follows.
std::optional<std::string> not_updatable(const image_facts& facts) {
  if (!facts.other_descriptors.empty()) {
    const auto& [sector, type] = facts.other_descriptors.front();
    return describe("sector %u holds a volume descriptor of type %d, which the updater cannot keep consistent",
                    sector, static_cast<int>(type));
  }
  if (facts.udf_sector)
    return describe("sector %u begins a UDF file system, a second view of the files which the updater cannot keep "
                    "consistent",
                    *facts.udf_sector);
  if (facts.partition_table)
    return std::string("the system area holds a partition table, whose partitions the updater cannot keep consistent");
  if (get_u32_le(facts.volume_descriptor.data() + PVD_OPTIONAL_L_PATH_TABLE) != 0 ||
      get_u32_be(facts.volume_descriptor.data() + PVD_OPTIONAL_M_PATH_TABLE) != 0)
    return std::string("the primary volume descriptor names an optional path table, which the updater cannot keep "
                       "consistent");
  if (facts.catalog_runs_on)
    return describe("the boot catalog's sections run past sector %u, where the updater cannot follow them",
                    facts.catalog_sector.value_or(0));
  if (facts.multi_extent_file)
    return describe("%s is recorded in more than one extent, which the updater cannot keep consistent",
                    facts.multi_extent_file->c_str());
  if (facts.system_use_record)
    return describe("directory %s holds records with a System Use area (Rock Ridge), which the updater cannot keep "
                    "consistent",
                    facts.system_use_record->c_str());
  return std::nullopt;
}

// The updater's refusal of an image whose structure it cannot change.
abandoned image_refused(const std::string& reason) {
  return {"read_image_structure: " + reason + ", the image is left as it is.", failure_kind::image_refused, reason};
}

}  // namespace

step_result read_image_structure(int descriptor, image_tree& tree) {
  const std::int64_t size = descriptor_size(descriptor);
  // The layer's 32-bit seek cannot tell a size of 2 GiB or more, which no
  // image of this system reaches.
  if (size < 0)
    return image_refused("the image's size cannot be read (an image is less than 2 GiB long)");
  if (auto refused = read_image(descriptor_reader(descriptor), static_cast<std::uint64_t>(size), tree))
    return image_refused(refused->message);
  // Fields outside the standard that every reader reads the same: told, and
  // the image is read.
  for (const std::string& line : tree.facts.field_findings)
    dr_log("read_image_structure: %s, which every reader reads the same.\r\n", line.c_str());
  if (const auto reason = not_updatable(tree.facts)) {
    const image_facts facts = tree.facts;
    tree.clear();
    tree.facts = facts;
    return image_refused(*reason);
  }
  return std::nullopt;
}
