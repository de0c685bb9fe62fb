// The image update flow: UpdateIsoImage's build list, the temporary image
// REWRITE.001 and the swap that puts it in place of the old image.
#include "update/update.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "iso/builder.h"
#include "iso/model.h"
#include "platform/win32.h"
#include "iso/machine_image.h"
#include "update/dirl.h"

namespace {

// The reader reads lines of at most 255 characters: a longer one would be
// read as two, and the second taken for a line of its own.
constexpr std::size_t longest_list_line = 255;

}  // namespace

void report(const abandoned& failure) {
  // Messages for standard error are logged as well, so that the log tells
  // why an update left the image as it was.
  if (failure.on_standard_error) win::fprintf(win::standard_error(), "%s", failure.message.c_str());
  dr_log("%s", failure.message.c_str());
}

// ---- REWRITE.001 ---------------------------------------------------------------

rewrite_file::rewrite_file() : staged_file(work_dir + "REWRITE.001") {}

bool names_no_regular_file(const std::string& path) {
  win::stat_t status{};
  return win::_stat(path.c_str(), &status) == 0 && (status.st_mode & win::_S_IFMT) != win::_S_IFREG;
}

content_source open_content_source(const std::string& path) {
  content_source source;
  if (names_no_regular_file(path)) {
    source.refused = content_source::fault::not_regular;
    return source;
  }
  source.descriptor.reset(win::_open(path.c_str(), win::_O_RDONLY | win::_O_BINARY));
  source.size = source.descriptor ? descriptor_size(source.descriptor.get()) : -1;
  if (source.size < 0)
    source.refused = content_source::fault::unopened;
  else if (source.size >= std::int64_t{MAX_IMAGE_SECTORS} * SECTOR_SIZE)
    source.refused = content_source::fault::too_large;
  return source;
}

left_out_reason left_out_reason_of(content_source::fault refused) {
  switch (refused) {
    case content_source::fault::none:
    case content_source::fault::unopened:
      break;
    case content_source::fault::not_regular:
      return left_out_reason::source_unusable;
    case content_source::fault::too_large:
      return left_out_reason::too_large;
  }
  return left_out_reason::source_missing;
}

bool rewrite_file::open() {
  // Only a new file of this run's becomes the image: what stands at the name
  // (a file an earlier run left, a link) goes first, and a folder, a pipe or
  // a device is never opened.
  if (create()) return true;
  if (in_the_way())
    dr_log("Update: %s is in the way of the new image and was left as it is (a folder, a pipe, a device, "
           "or a read-only or open file); no update can be made until it is removed. Error : [%d]\r\n",
           path().c_str(), static_cast<int>(win::GetLastError()));
  return false;
}

step_result Update(rewrite_file& rewrite, const std::string& image_path, const image_facts& old) {
  if (auto failed = rewrite.flush("Update")) return failed;

  // An image the consistency check faults never takes the last good one's
  // place; the findings are in the log. What the old image had of fields
  // outside the standard, which every reader reads the same, it may keep:
  // an update never makes an image worse.
  if (!rewrite.consistent("Update", old.field_findings))
    return logged("Update: %s is not consistent, it does not replace %s.\r\n", rewrite.path().c_str(),
                  image_path.c_str());

  // The attributes are those of the file this run wrote, never of one that
  // took its name (another name of a file outside the home, say).
  if (rewrite.names_own_file()) win::SetFileAttributesA(rewrite.path().c_str(), win::FILE_ATTRIBUTE_ARCHIVE);
  dr_log("Update:Reseting attribute of %s\n", rewrite.path().c_str());
  return rewrite.move_into_place(image_path, "Update");
}

// ---- The update flow -----------------------------------------------------------

int CreateFileForUpdate(const char* source_path, const char* list_path) {
  dr_log("Enter CreateFileForUpdate()");
  const std::string image = work_dir + (bs.cd_boot ? "CDBOOT.ISO" : "KAVRY.ISO");
  const std::string lines[] = {
      "outputfile=" + image,
      "mode=replace",
      "emulation_type=0",
      "sector_count=4",
      "boot_image=" + work_dir + "boot.img",
      std::string("file=") + source_path + ",\\i386",
  };
  for (const std::string& line : lines) {
    if (line.size() > longest_list_line) {
      dr_log("CreateFileForUpdate: the line '%s' is longer than %d characters, no build list written.\r\n",
             line.c_str(), static_cast<int>(longest_list_line));
      return 1;
    }
  }
  // The list is a new file of this run's, never one a link at its name names.
  owned_stream list;
  if (win::remove_stale_name(list_path))
    list.reset(win::fopen(list_path, "wx"));
  else
    dr_log("CreateFileForUpdate: %s is in the way of the build list and was left as it is (a folder, a pipe, "
           "a device, or a read-only or open file); no update can be made until it is removed. Error : [%d]\r\n",
           list_path, static_cast<int>(win::GetLastError()));
  if (!list) {
    dr_log("parse_cfg: couldn't open %s for writinging.\r\n", list_path);
    return 1;
  }
  bool written = true;
  for (const std::string& line : lines) written = win::fprintf(list.get(), "%s\n", line.c_str()) >= 0 && written;
  // Buffered lines reach the disk only at the close.
  if (!list.close() || !written) {
    dr_log("CreateFileForUpdate: %s could not be written. Error : [%d]\r\n", list_path,
           static_cast<int>(win::GetLastError()));
    return 1;
  }
  return 0;
}

int update_iso_image(const char* local_file) {
  if (!local_file || !*local_file) {
    dr_log("UpdateIsoImage: no file to put into the image.\r\n");
    return 0;
  }
  dr_log("Updating the kavry.iso file with %s file.\r\n", local_file);

  const std::string list = work_dir + "list.txt";
  if (CreateFileForUpdate(local_file, list.c_str()) != 0) {
    // A list left by an earlier run must not be carried out instead.
    win::DeleteFileA(list.c_str());
    dr_log("UpdateIsoImage: no build list, the image is left as it is.\r\n");
    return 0;
  }

  const std::string rewrite = work_dir + "REWRITE.001";
  win::SetFileAttributesA(rewrite.c_str(), win::FILE_ATTRIBUTE_ARCHIVE);
  dr_log("Reseting attribute of %s\n", rewrite.c_str());

  dr_log("Do parse_cfg(%s)\r\n", list.c_str());
  const cfg_outcome outcome = parse_cfg(list.c_str(), change_image);
  dr_log("After parse_cfg()\r\n");

  if (!bs.output_file) {
    dr_log("Output file for image not specified, exiting.\r\n");
    return 0;
  }
  win::DeleteFileA(list.c_str());
  reset_build_state();
  if (outcome != cfg_outcome::image_changed) {
    dr_log("UpdateIsoImage: nothing was replaced in the image.\r\n");
    return 0;
  }
  dr_log("Finished Updating the kavry.iso file with  file.\r\n");
  return 1;
}
