#include "update/plan.h"

#include "format/reader.h"
#include "frame/frame.h"
#include "iso/kavry.h"
#include "iso/machine_image.h"
#include "iso/model.h"
#include "platform/owners.h"
#include "platform/win32.h"
#include "update/update.h"

namespace {

std::uint32_t sectors_for(std::int64_t bytes) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(bytes) + SECTOR_SIZE - 1) / SECTOR_SIZE);
}

}  // namespace

update_plan plan_update(const std::string& source) {
  update_plan plan;
  plan.source = source;
  // The update's own build list: the image of the tape build (a CD image only
  // once a CD build ran in the same process, which a new run never has) and
  // the line file=SOURCE,\i386, which the reader upper-cases.
  plan.image = work_dir + (bs.cd_boot ? "CDBOOT.ISO" : "KAVRY.ISO");
  std::string name(last_component(source));
  to_upper(name);
  plan.image_path = "\\I386\\" + name;

  const content_source content = open_content_source(source);
  plan.new_size = content.size;
  if (!is_iso_name(name)) {
    plan.refused = update_plan::refusal::not_iso_name;
    plan.why = name + " is no ISO 9660 name, which a file of the image has";
  } else if (content.refused != content_source::fault::none) {
    plan.refused = content.refused == content_source::fault::not_regular ? update_plan::refusal::source_unusable
                   : content.refused == content_source::fault::too_large ? update_plan::refusal::too_large
                                                                          : update_plan::refusal::source_missing;
    // In the words of a left-out line, but for a file that is not there at all.
    win::stat_t there{};
    if (content.refused == content_source::fault::unopened && win::_stat(source.c_str(), &there) != 0)
      plan.why = source + " is not there";
    else
      plan.why = source + ": " + left_out_word(left_out_reason_of(content.refused));
  }
  if (plan.refused != update_plan::refusal::none) return plan;

  const owned_descriptor image(win::_open(plan.image.c_str(), win::_O_RDONLY | win::_O_BINARY));
  const std::int64_t bytes = image ? descriptor_size(image.get()) : -1;
  if (bytes < 0) {
    plan.refused = update_plan::refusal::no_image;
    plan.why = "there is no image " + plan.image + " to update: pelcor create makes one";
    return plan;
  }
  image_tree tree;
  if (const step_result refused = read_image(descriptor_reader(image.get()), static_cast<std::uint64_t>(bytes), tree)) {
    plan.refused = update_plan::refusal::damaged_image;
    plan.why = plan.image + " cannot be updated: " + refused->message;
    return plan;
  }
  const image_node* file = tree.resolve_path(plan.image_path);
  if (file == nullptr || file->kind != NODE_FILE) {
    plan.refused = update_plan::refusal::not_in_image;
    plan.why = plan.image_path + " is not in " + plan.image + " (an update replaces a file of its \\I386)";
    return plan;
  }
  plan.old_size = file->size;
  // As the replacement decides: the content grows into new sectors only when
  // it needs more than the file's own.
  const std::uint32_t old_sectors = sectors_for(file->size);
  const std::uint32_t new_sectors = sectors_for(content.size);
  if (content.size > file->size && new_sectors != old_sectors) plan.grows_by = new_sectors - old_sectors;
  return plan;
}
