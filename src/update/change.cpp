// Changing an image in place for the build list reader's insert or replace
// line: the image read, rewritten into REWRITE.001 and swapped in.
#include <new>
#include <string>

#include "frame/frame.h"
#include "iso/builder.h"
#include "iso/model.h"
#include "platform/owners.h"
#include "platform/win32.h"
#include "update/dirl.h"
#include "update/update.h"

namespace {

// The image an insert or replace changes: a bare name is in the home
// directory, whatever the host's current directory.
std::string image_location(const std::string& name) {
  if (name.find_first_of("\\/:") != std::string::npos) return name;
  return work_dir + name;
}

// Insert and replace: the image is read, rewritten into REWRITE.001 and the
// rewritten image swapped in. A failure on the way abandons the update: its
// message is reported, REWRITE.001 removed and the image left as it was.
}  // namespace

cfg_outcome change_image(const std::string& source, const std::string& directory, int line) {
  const std::string image_path = image_location(*bs.output_file);
  if (names_no_regular_file(image_path)) {
    dr_log("parse_cfg: CD image %s at line %d is not a regular file\n", bs.output_file->c_str(), line);
    return cfg_outcome::image_unopened;
  }
  owned_descriptor image(win::_open(image_path.c_str(), win::_O_RDWR | win::_O_BINARY));
  if (!image) {
    dr_log("parse_cfg: Couldn't open CD image %s at line %d\n", bs.output_file->c_str(), line);
    return cfg_outcome::image_unopened;
  }

  rewrite_file rewrite;
  step_result result;
  try {
    image_tree tree;
    result = read_image_structure(image.get(), tree);
    if (!result && bs.mode == MODE_REPLACE) {
      std::string image_file = directory;
      if (image_file.empty() || image_file.back() != '\\') image_file += '\\';
      image_file += last_component(source);
      dr_log("Replacing %s\n", image_file.c_str());
      result = replace_file(image.get(), tree, image_file, source, rewrite);
    } else if (!result) {
      result = insert_file(image.get(), tree, directory, source, *bs.insert_location, rewrite);
    }
    // The image is closed before the rename replaces it.
    image.close();
    if (!result) result = Update(rewrite, image_path, tree.facts);
  } catch (const std::bad_alloc&) {
    result = logged("parse_cfg: there is not memory enough to change %s.\r\n", image_path.c_str());
  }
  if (result) {
    report(*result);
    dr_log("parse_cfg: %s is left as it was.\r\n", image_path.c_str());
    return cfg_outcome::image_unchanged;
  }
  if (bs.mode == MODE_REPLACE) win::printf("Finshed updating image file\n");
  return cfg_outcome::image_changed;
}

