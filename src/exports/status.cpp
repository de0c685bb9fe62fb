// The status and refresh commands: the creation flow's reading of the
// template list, without its preparation steps and without a build list on
// disk, handed to the updater's comparison and one-pass refresh.
#include "exports/status.h"

#include <algorithm>
#include <new>
#include <set>
#include <string_view>

#include "exports/exports.h"
#include "frame/frame.h"
#include "iso/builder.h"
#include "iso/model.h"
#include "platform/owners.h"
#include "platform/win32.h"
#include "prepare/buildlist.h"
#include "prepare/scsi.h"

int image_status::count(file_currency state) const {
  return static_cast<int>(std::count_if(files.begin(), files.end(), [state](const file_state& f) { return f.state == state; }));
}

bool image_status::current() const {
  return !fault && std::all_of(files.begin(), files.end(), [](const file_state& f) {
    return f.state == file_currency::same || f.state == file_currency::not_listed;
  });
}

namespace {

// The reading's own messages (the template list's sections, the build list
// reader's findings) are not the log's: a question leaves PELCOR.log as it is.
std::vector<std::string>* kept_messages = nullptr;
void keep_message(const char* message) { kept_messages->emplace_back(message); }

class log_diverted {
 public:
  explicit log_diverted(std::vector<std::string>& into) {
    kept_messages = &into;
    divert_log(keep_message);
  }
  ~log_diverted() {
    divert_log(nullptr);
    kept_messages = nullptr;
  }
  log_diverted(const log_diverted&) = delete;
  log_diverted& operator=(const log_diverted&) = delete;
};

// The image path of a file of the model: its directories from the root.
std::string model_path(const file_entry& entry) {
  std::string path = entry.name;
  for (std::int32_t d = entry.parent; d > 0; d = dir_table[d]->parent - 1)
    path = std::string(dir_table[d]->name) + "\\" + path;
  return "\\" + path;
}

// The image path a file line would give its source: the directory's
// pieces, as the model takes them, and the source's name.
std::string line_path(std::string directory, std::string source) {
  to_upper(directory);
  to_upper(source);
  std::string path;
  for (const std::string& piece : path_pieces(directory.c_str())) path += "\\" + piece;
  return path + "\\" + std::string(last_component(source));
}

// Every file creation would put into the image, and the listed files whose
// sources the builder refuses. False, with the fault set, when the template
// list gives no image to compare with.
bool read_listing(const char* argument, image_status& status, std::vector<listed_file>& listed,
                  std::vector<file_state>& refused) {
  // CDBOOT.INI asks for the CD image, as the creation flow decides.
  win::stat_t request{};
  bs.cd_boot = win::_stat((work_dir + "CDBOOT.INI").c_str(), &request) == 0;
  discover_scsi_drivers();

  const std::string template_list = work_dir + "ZVList.txt";
  std::vector<std::string> lines;
  if (!build_list_lines(argument, template_list.c_str(), lines)) {
    status.fault = "the template list " + template_list + " cannot be read";
    return false;
  }
  const cfg_outcome outcome = parse_cfg_lines(lines, nullptr);
  if (outcome == cfg_outcome::stopped_no_boot_image) {
    status.fault = "the template list " + template_list + " names no valid boot image before its files";
    return false;
  }
  if (bs.mode != MODE_CREATE || outcome != cfg_outcome::read) {
    status.fault = "the template list " + template_list + " does not build an image (it is not in create mode)";
    return false;
  }
  if (!bs.output_file) {
    status.fault = "the template list " + template_list + " names no output file";
    return false;
  }
  status.image = work_dir + *bs.output_file;

  std::vector<const file_entry*> entries;
  for (std::int32_t i = 0; i < bs.file_count; ++i)
    if (file_table[i]->kind == KIND_FILE) entries.push_back(file_table[i].get());
  std::sort(entries.begin(), entries.end(), [](const file_entry* a, const file_entry* b) { return a->index < b->index; });
  std::set<std::string> entered;
  for (const file_entry* entry : entries) {
    listed.push_back({model_path(*entry), entry->source, entry->status.st_size});
    entered.insert(entry->source);
  }

  // Lines the model did not take because their sources are not there (or
  // are no regular files) are listed files all the same.
  for (const std::string& line : lines) {
    std::string source;
    std::string directory;
    if (!split_file_line(line, source, directory) || !is_iso_name(last_component(source))) continue;
    std::string upper = source;
    to_upper(upper);
    if (entered.count(upper)) continue;
    win::stat_t found{};
    const file_currency state =
        win::_stat(upper.c_str(), &found) != 0 ? file_currency::source_missing : file_currency::source_unusable;
    refused.push_back({state, line_path(directory, source), upper});
  }
  return true;
}

void compare(const char* argument, image_status& status, bool compare_bytes) {
  std::vector<listed_file> listed;
  std::vector<file_state> refused;
  {
    const log_diverted quiet(status.messages);
    if (!read_listing(argument, status, listed, refused)) return;
  }
  const owned_descriptor image(win::_open(status.image.c_str(), win::_O_RDONLY | win::_O_BINARY));
  if (!image) {
    status.fault = "there is no image " + status.image + " to compare with";
    return;
  }
  if (auto failed = compare_with_image(image.get(), listed, refused, status.files, compare_bytes)) {
    status.fault = failed->message;
    while (!status.fault->empty() && (status.fault->back() == '\n' || status.fault->back() == '\r'))
      status.fault->pop_back();
  }
}

}  // namespace

image_status ask_image_status(const char* argument, bool compare_bytes) {
  const export_call call(run_start::fresh_model);
  image_status status;
  try {
    compare(argument, status, compare_bytes);
  } catch (const std::bad_alloc&) {
    status.fault = "there is not memory enough to compare the image";
  }
  clear_image_model();
  return status;
}

step_result refresh_image(image_status& status) {
  const export_call call(run_start::in_home);
  if (status.fault) {
    // What the reading met is what the log must tell.
    for (const std::string& message : status.messages) dr_log("%s", message.c_str());
    const step_result failed = logged("refresh: %s.\r\n", status.fault->c_str());
    report(*failed);
    return failed;
  }

  for (const file_state& file : status.files) {
    if (file.state == file_currency::same || file.state == file_currency::changed ||
        file.state == file_currency::same_size)
      continue;
    dr_log("refresh: %s %s%s%s, left as it is.\r\n", file.image_path.c_str(), currency_word(file.state),
           file.source.empty() ? "" : " ", file.source.c_str());
  }
  const bool to_compare = std::any_of(status.files.begin(), status.files.end(), [](const file_state& f) {
    return f.state == file_currency::changed || f.state == file_currency::same_size;
  });
  if (!to_compare) return std::nullopt;

  step_result result;
  int replaced = 0;
  {
    owned_descriptor image(win::_open(status.image.c_str(), win::_O_RDONLY | win::_O_BINARY));
    if (!image) {
      result = logged("parse_cfg: Couldn't open CD image %s\n", status.image.c_str());
    } else {
      rewrite_file rewrite;
      try {
        result = refresh_files(image, status.image, status.files, replaced, rewrite);
      } catch (const std::bad_alloc&) {
        result = logged("parse_cfg: there is not memory enough to change %s.\r\n", status.image.c_str());
      }
    }
  }
  if (result) {
    report(*result);
    dr_log("parse_cfg: %s is left as it was.\r\n", status.image.c_str());
    return result;
  }
  if (replaced == 0) return std::nullopt;
  win::printf("Finshed updating image file\n");
  for (int i = 0; i < replaced; ++i) dr_log("Finished Updating the kavry.iso file with  file.\r\n");
  return std::nullopt;
}
