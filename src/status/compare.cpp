// The comparison of an image with the machine: the creation flow's reading
// of the template list, without its preparation steps and without a build
// list on disk, handed to the updater's comparison; the disks' layout, the
// storage drivers and the medium asked as the preparation steps would find
// them, in memory.
#include "status/status.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <set>
#include <string_view>

#include "format/check.h"
#include "format/reader.h"
#include "frame/frame.h"
#include "iso/builder.h"
#include "iso/machine_image.h"
#include "iso/model.h"
#include "platform/machine.h"
#include "platform/owners.h"
#include "platform/win32.h"
#include "prepare/buildlist.h"
#include "prepare/create.h"
#include "prepare/partinfo.h"
#include "prepare/scsi.h"
#include "update/dirl.h"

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

// A source as a person writes it: the list's "C:\DR\\txtsetup.sif" (work_dir
// and a section's own backslash) names the file C:\DR\txtsetup.sif, as the
// file system takes a run of separators for one. A device's or a share's
// leading two stay.
std::string single_separators(const std::string& path) {
  std::string single;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (!(i > 1 && path[i] == '\\' && path[i - 1] == '\\')) single += path[i];
  return single;
}

// A storage driver the build adds to the image by itself (not named by the
// template list, not atapi).
struct added_driver {
  std::string name;
  std::string image_path;  // \I386\NAME.SYS
};

// What the template list makes of the home, read as creation reads it.
struct listing {
  std::vector<listed_file> listed;   // every file the model took, in the build list's order
  std::vector<file_state> refused;   // the left-out lines that name a file of the image
  std::vector<left_out_line> left_out;
  std::vector<added_driver> drivers;
  std::vector<std::string> discovered;  // every driver the registry's ports name
  bool cd_request = false;              // the home holds CDBOOT.INI
};

// The build copies the boot files of its medium into place before it reads
// the list, so the image holds the variant, whatever an earlier build of the
// other medium left in the home.
void take_boot_variants(listing& found) {
  for (const boot_variant& variant : boot_variants) {
    const std::string copied = work_dir + (found.cd_request ? variant.cd : variant.tape);
    win::stat_t there{};
    if (win::_stat(copied.c_str(), &there) != 0 || (there.st_mode & win::_S_IFMT) != win::_S_IFREG) continue;
    for (listed_file& file : found.listed) {
      if (!equal_ignoring_case(last_component(file.source), variant.placed) ||
          !names_home_file(file.source, variant.placed))
        continue;
      file.source = copied;
      to_upper(file.source);
      file.size = there.st_size;
    }
  }
}

// Every file creation would put into the image, and the lines it leaves out.
// False, with the fault set, when the template list gives no image to
// compare with.
bool read_listing(const char* argument, const std::string& home, image_status& status, listing& found) {
  if (home.empty()) {
    status.fault = "the home directory is not known: the home component answers none";
    return false;
  }
  // CDBOOT.INI asks for the CD image, as the creation flow decides.
  found.cd_request = home_asks_for_cd();
  bs.cd_boot = found.cd_request;
  reset_scsi_drivers();
  discover_scsi_drivers();

  const std::string template_list = work_dir + "ZVList.txt";
  std::vector<std::string> lines;
  win::stat_t listed{};
  if (win::_stat(template_list.c_str(), &listed) != 0) {
    // No template list: a folder that is no home of the product at all.
    status.fault = "not a pelcor home: no ZVList.txt in " + home;
    return false;
  }
  if (!build_list_lines(argument, template_list.c_str(), lines)) {
    status.fault = "the template list " + template_list + " cannot be read";
    return false;
  }
  const cfg_outcome outcome = parse_cfg_lines(lines, nullptr, &found.left_out);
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
  for (const file_entry* entry : entries)
    found.listed.push_back({model_path(*entry), single_separators(entry->source), entry->status.st_size});
  take_boot_variants(found);

  // Lines left out for their sources are listed files all the same: the
  // image may hold what an earlier build took from them.
  for (const left_out_line& line : found.left_out) {
    if (line.source.empty() || line.directory.empty() || line.reason == left_out_reason::not_iso_name) continue;
    const file_currency state =
        line.reason == left_out_reason::source_missing ? file_currency::source_missing : file_currency::source_unusable;
    found.refused.push_back({state, line_path(line.directory, line.source), line.source});
  }

  for (int i = 0; i < scsi_driver_count(); ++i) {
    const scsi_driver_entry& driver = scsi_driver(i);
    found.discovered.push_back(driver.name);
    if (driver.handled == 0) found.drivers.push_back({driver.name, line_path("\\I386", driver.name + ".sys")});
  }
  return true;
}

// A file the build writes into the home itself before it reads the list,
// with the bytes it writes now: the image must hold those, whatever the home
// holds under its name (a snapshot restored from a backup, a damaged
// signature).
struct own_file {
  std::string name;  // in the home
  std::string bytes;
  bool snapshot = false;  // the partition snapshot: its bytes are the disks' now
};

std::vector<own_file> own_files_of(bool cd_boot) {
  std::vector<own_file> own = {{snapshot_file, "", true}};
  for (const signature_file& file : signature_files(cd_boot)) own.push_back({file.name, file.bytes, false});
  return own;
}

// The file of `own` that `source` names, or nullptr.
const own_file* own_file_of(const std::vector<own_file>& own, const std::string& source) {
  for (const own_file& file : own)
    if (equal_ignoring_case(last_component(source), last_component(file.name)) &&
        names_home_file(source, file.name.c_str()))
      return &file;
  return nullptr;
}

finding left_out_finding(const left_out_line& line) {
  return {finding_kind::template_line, "left out", line.text, left_out_word(line.reason), "", finding_needs::fix};
}

// The lines a build leaves out: a line of a file the build writes itself
// misses nothing, as the build writes the file before it reads the line.
void left_out_findings(const listing& found, const std::vector<own_file>& own, image_status& status) {
  for (const left_out_line& line : found.left_out) {
    const bool written = (line.reason == left_out_reason::source_missing ||
                          line.reason == left_out_reason::source_unusable) &&
                         own_file_of(own, line.source) != nullptr;
    if (!written) status.findings.push_back(left_out_finding(line));
  }
}

// The image path the template list gives the home's file `name`, or empty.
std::string listed_path_of(const std::vector<listed_file>& listed, const char* name) {
  for (const listed_file& file : listed)
    if (equal_ignoring_case(last_component(file.source), last_component(name)) && names_home_file(file.source, name))
      return file.image_path;
  return {};
}

// A small file of the home, whole; nothing when it cannot be read.
std::optional<std::string> home_file(const char* name) {
  const owned_descriptor file(win::_open((work_dir + name).c_str(), win::_O_RDONLY | win::_O_BINARY));
  if (!file) return std::nullopt;
  std::string bytes;
  char block[4096];
  for (int got; (got = win::_read(file.get(), block, sizeof block)) > 0;) {
    bytes.append(block, static_cast<std::size_t>(got));
    if (bytes.size() > (1u << 20)) return std::nullopt;
  }
  return bytes;
}

// The disks as the partition snapshot step would record them now.
struct disks_now {
  std::vector<std::vector<std::uint8_t>> records;
  disk_query ended;
  std::string bytes() const {
    std::string all;
    for (const std::vector<std::uint8_t>& record : records) all.append(record.begin(), record.end());
    return all;
  }
};

// Asks the disks' layout; false (the fault set) when a disk cannot be read
// whole or opened: the layout is then unknown, never an empty one.
bool ask_disks(const std::string& home, disks_now& now, image_status& status) {
  now.ended =
      query_disks(home.c_str(), [&now](const std::vector<std::uint8_t>& record) { now.records.push_back(record); });
  if (!now.ended.unreadable && !now.ended.unopened) return true;
  std::string reason = disk_query_fault(now.ended);
  // The snapshot's own words for what it leaves out are not status's.
  const std::string tail = ": it and the disks after it are not in the snapshot";
  if (reason.size() > tail.size() && reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0)
    reason.erase(reason.size() - tail.size());
  status.fault = reason;
  return false;
}

// The disks now against the image's copy of the snapshot. A disk whose
// layout the record cannot hold ends the snapshot before it, as it ends the
// snapshot step's: a finding no build mends, and the disks after it go
// uncompared.
void compare_disks(int image, const image_tree& tree, const listing& found, const disks_now& now,
                   image_status& status) {
  const std::string path = listed_path_of(found.listed, snapshot_file);
  std::string recorded;
  if (path.empty() || !read_image_file(image, tree, path, recorded, PARTINFO_MAX_ENTRIES * PARTINFO_RECORD_SIZE)) return;
  const bool overfull = now.ended.overfull;
  const int last = overfull ? now.ended.failed_disk : -1;
  if (overfull && recorded.size() % PARTINFO_RECORD_SIZE == 0)
    recorded.resize(std::min(recorded.size(), static_cast<std::size_t>(last) * PARTINFO_RECORD_SIZE));
  for (const disk_difference& difference : snapshot_differences(recorded, now.records)) {
    // The snapshot as a whole is the image's: "the image's partition snapshot is ...".
    const std::string name = difference.disk < 0 ? "the image's" : "disk " + std::to_string(difference.disk);
    status.findings.push_back(
        {finding_kind::disk, "disk", name, difference.change, path, finding_needs::refresh, true});
  }
  if (overfull)
    status.findings.push_back({finding_kind::disk, "disk", "disk " + std::to_string(last),
                               disk_query_reason(now.ended), path, finding_needs::fix, true});
}

// The image's copies of the files the build writes itself, judged by what
// the build writes now: the snapshot by the disks (its differences are the
// disks' findings, and it is brought in when one of them is), a signature
// file by its bytes. A home copy that is neither is told, no finding.
void judge_own_files(int image, const image_tree& tree, const std::vector<own_file>& own, const disks_now& now,
                     bool compare_bytes, image_status& status) {
  const bool disks_differ = std::any_of(status.findings.begin(), status.findings.end(), [](const finding& f) {
    return f.kind == finding_kind::disk && f.needs == finding_needs::refresh;
  });
  for (file_state& file : status.files) {
    const own_file* written = file.source.empty() ? nullptr : own_file_of(own, file.source);
    if (written == nullptr || file.state == file_currency::not_in_image || file.state == file_currency::not_listed)
      continue;
    const image_node* node = tree.resolve_path(file.image_path);
    if (node == nullptr || node->kind != NODE_FILE) {
      file.state = file_currency::not_in_image;
      continue;
    }
    const std::string bytes = written->snapshot ? now.bytes() : written->bytes;
    std::string held;
    const bool read = read_image_file(image, tree, file.image_path, held, PARTINFO_MAX_ENTRIES * PARTINFO_RECORD_SIZE);
    // The snapshot differs where the disks do, which their findings tell;
    // a refresh, which compares only the sizes first, brings it in then.
    if (written->snapshot) file.state = disks_differ && !compare_bytes ? file_currency::changed : file_currency::same;
    else file.state = read && held == bytes ? file_currency::same : file_currency::changed;
    const std::optional<std::string> home_copy = home_file(written->name.c_str());
    if (home_copy && *home_copy != bytes && !(read && *home_copy == held) && !now.ended.overfull)
      status.notes.push_back(work_dir + written->name + " in the home is not what a build writes now; the image is "
                             "judged by what a build writes, and a build writes the file afresh");
  }
}

// The drivers the build adds, against the image's \I386 and setup
// information file; the image's drivers the machine no longer uses are told.
void compare_drivers(int image, const image_tree& tree, const listing& found, image_status& status) {
  const std::string sif_path = listed_path_of(found.listed, "txtsetup.sif");
  std::string sif;
  const bool have_sif = !sif_path.empty() && read_image_file(image, tree, sif_path, sif, 64u << 20);
  for (const added_driver& driver : found.drivers) {
    const image_node* node = tree.resolve_path(driver.image_path);
    std::vector<std::string> lacks;
    if (!node || node->kind != NODE_FILE) lacks.push_back(driver.image_path + " is not in the image");
    if (have_sif && !is_ignored_driver(driver.name.c_str()) && !sif_holds_driver(sif, driver.name))
      lacks.push_back("its entries are not in " + sif_path);
    if (lacks.empty()) continue;
    std::string state = "used by the machine; " + lacks[0];
    for (std::size_t i = 1; i < lacks.size(); ++i) state += ", " + lacks[i];
    status.findings.push_back({finding_kind::driver, "driver", driver.name, state, "", finding_needs::create});
  }
  if (!have_sif) return;
  for (const std::string& name : sif_loaded_drivers(sif)) {
    const bool used = std::any_of(found.discovered.begin(), found.discovered.end(),
                                  [&name](const std::string& d) { return equal_ignoring_case(d, name); });
    if (used) continue;
    status.notes.push_back("driver " + name + " is in the image (" + sif_path +
                           " loads it) but the machine no longer uses it");
    // Its file, which no line names now, is told with it.
    const std::string file = line_path("\\I386", name + ".sys");
    status.findings.erase(std::remove_if(status.findings.begin(), status.findings.end(),
                                         [&file](const finding& f) {
                                           return f.kind == finding_kind::template_line && f.word == "not listed" &&
                                                  f.name == file;
                                         }),
                          status.findings.end());
  }
}

// The medium the home asks for: every build takes CDBOOT.INI away, so one
// there now asks for a CD build that has not run yet. Without it the next
// build is a tape build; boot files of a CD build left in the home are told.
void compare_medium(const listing& found, image_status& status) {
  if (found.cd_request) {
    status.findings.push_back({finding_kind::medium, "medium", work_dir + cd_request_file,
                               "appeared since the image was built: a build makes the CD image CDBOOT.ISO", "",
                               finding_needs::create});
    return;
  }
  const boot_variant& variant = boot_variants[0];
  const std::optional<std::string> in_place = home_file(variant.placed);
  const std::optional<std::string> tape = home_file(variant.tape);
  const std::optional<std::string> cd = home_file(variant.cd);
  if (in_place && tape && cd && *in_place != *tape && *in_place == *cd)
    status.notes.push_back("the last build made the CD image (CDBOOT.INI went with it); the next build, compared "
                           "here, makes the tape image with " + work_dir + variant.tape);
}

// True when every byte of the file on `descriptor` can be read: an image
// the reader refuses is then damaged, not unreadable.
bool readable_whole(int descriptor) {
  const image_reader read = descriptor_reader(descriptor);
  std::vector<std::uint8_t> block(1 << 20);
  for (std::uint64_t at = 0;; at += block.size()) {
    const std::int64_t got = read(at, block.data(), block.size());
    if (got < 0) return false;
    if (got < static_cast<std::int64_t>(block.size())) return true;
  }
}

// The findings of the files' states.
// True when `source` was last written before the image: its bytes are
// those the image was built or refreshed with, so a copy that differs came
// from elsewhere (an update of the file from another source).
bool older_than_image(const std::string& source, std::int64_t image_written) {
  win::stat_t there{};
  return win::_stat(source.c_str(), &there) == 0 && there.st_mtime < image_written;
}

void file_findings(const listing& found, const std::vector<own_file>& own, std::int64_t image_written,
                   image_status& status) {
  std::set<std::string> driver_files;
  for (const added_driver& driver : found.drivers) driver_files.insert(driver.image_path);
  for (const file_state& file : status.files) {
    const own_file* written = file.source.empty() ? nullptr : own_file_of(own, file.source);
    switch (file.state) {
      case file_currency::changed:
        // The snapshot's differences are the disks' findings.
        if (written != nullptr && written->snapshot) break;
        if (written != nullptr)
          status.findings.push_back({finding_kind::file, "changed", file.image_path,
                                     "differs from what a build writes", "", finding_needs::refresh, true});
        else if (older_than_image(file.source, image_written)) {
          status.findings.push_back({finding_kind::file, "changed", file.image_path,
                                     "differs from the build's source", file.source, finding_needs::refresh});
          status.notes.push_back(file.image_path + " is not the build's file: " + file.source +
                                 " has not changed since the image was written (an update took the file from "
                                 "elsewhere); refresh and create put the build's file back");
        } else {
          status.findings.push_back(
              {finding_kind::file, "changed", file.image_path, "changed", file.source, finding_needs::refresh});
        }
        break;
      case file_currency::not_in_image:
        // A driver's own file is told with the driver.
        if (driver_files.count(file.image_path)) break;
        status.findings.push_back({finding_kind::template_line, "not in the image", file.image_path,
                                   "the template list names it, the image lacks it", file.source,
                                   finding_needs::create});
        break;
      case file_currency::not_listed:
        status.findings.push_back({finding_kind::template_line, "not listed", file.image_path,
                                   "no line names it: a line removed since the image was built, or a file inserted",
                                   "", finding_needs::create});
        break;
      default:
        break;
    }
  }
}

// What stands at the image's name when it is no file, in words; empty for a file.
std::string not_an_image(const win::stat_t& there) {
  switch (there.st_mode & win::_S_IFMT) {
    case win::_S_IFREG:
      return {};
    case win::_S_IFDIR:
      return "a folder";
    case win::_S_IFIFO:
      return "a pipe or a socket";
    default:
      return "a device";
  }
}

// What keeps the image from booting or from starting setup. Where a build
// would change the image (another finding asks for one), a full build may
// bring it right; where a build makes the image it is now, only a change in
// the home can (the setup source, the template list, the boot image).
void compare_boot_chain(const std::vector<std::string>& boot_findings, image_status& status) {
  const bool build_changes = std::any_of(status.findings.begin(), status.findings.end(), [](const finding& f) {
    return f.needs != finding_needs::fix;
  });
  for (std::string line : boot_findings) {
    const std::string_view prefix = BOOT_FINDING_PREFIX;
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    status.findings.push_back({finding_kind::boot, "would not boot", status.image, line, "",
                               build_changes ? finding_needs::create : finding_needs::fix});
  }
}

void compare(const char* argument, const std::string& home, image_status& status, bool compare_bytes) {
  listing found;
  {
    const log_diverted quiet(status.messages);
    if (!read_listing(argument, home, status, found)) return;
  }
  const std::vector<own_file> own = own_files_of(found.cd_request);
  left_out_findings(found, own, status);
  compare_medium(found, status);

  win::stat_t there{};
  if (win::_stat(status.image.c_str(), &there) != 0) {
    status.findings.insert(status.findings.begin(), {finding_kind::image, "no image", status.image,
                                                     "no image yet: pelcor create makes one", "",
                                                     finding_needs::create});
    return;
  }
  // Opening anything but a file would wait for it or read no image.
  if (const std::string what = not_an_image(there); !what.empty()) {
    status.fault = "the image " + status.image + " is " + what + ", not an image file";
    return;
  }
  // The disks before the files: a layout that cannot be read is told at once.
  disks_now now;
  {
    const log_diverted quiet(status.messages);
    if (!ask_disks(home, now, status)) return;
  }
  const owned_descriptor image(win::_open(status.image.c_str(), win::_O_RDONLY | win::_O_BINARY));
  if (!image) {
    status.fault = "the image " + status.image + " cannot be opened (error " + std::to_string(win::GetLastError()) + ")";
    return;
  }
  image_tree tree;
  if (auto failed = compare_with_image(image.get(), found.listed, found.refused, status.files, tree, compare_bytes)) {
    // What the reader found, as a finding: without the full stop of a sentence.
    std::string message = failed->kind == failure_kind::image_refused ? failed->reason : failed->message;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    if (!message.empty() && message.back() == '.') message.pop_back();
    if (!readable_whole(image.get())) {
      status.fault = "the image " + status.image + " cannot be read: " + message;
      return;
    }
    status.files.clear();
    status.findings.insert(status.findings.begin(), {finding_kind::image, "damaged image", status.image,
                                                     message, "", finding_needs::create});
    return;
  }
  compare_disks(image.get(), tree, found, now, status);
  judge_own_files(image.get(), tree, own, now, compare_bytes, status);
  for (const file_state& file : status.files) {
    if (file.state == file_currency::unreadable) {
      status.fault = file.source + " or its copy " + file.image_path + " in the image cannot be read";
      return;
    }
  }
  // The disks' findings come after the files'.
  std::vector<finding> disks;
  for (const finding& f : status.findings)
    if (f.kind == finding_kind::disk) disks.push_back(f);
  status.findings.erase(std::remove_if(status.findings.begin(), status.findings.end(),
                                       [](const finding& f) { return f.kind == finding_kind::disk; }),
                        status.findings.end());
  file_findings(found, own, there.st_mtime, status);
  status.findings.insert(status.findings.end(), disks.begin(), disks.end());
  compare_drivers(image.get(), tree, found, status);
  compare_boot_chain(tree.facts.boot_findings, status);
}

}  // namespace

void compare_image(const char* argument, const std::string& home, image_status& status, bool compare_bytes) {
  try {
    compare(argument, home, status, compare_bytes);
  } catch (const std::bad_alloc&) {
    status.fault = "there is not memory enough to compare the image";
  }
}

std::string image_to_build() {
  return work_dir + (home_asks_for_cd() ? "CDBOOT.ISO" : "KAVRY.ISO");
}

void find_image_boot_chain(const std::string& image_name, image_status& status) {
  status.image = image_name;
  const owned_descriptor image(win::_open(status.image.c_str(), win::_O_RDONLY | win::_O_BINARY));
  if (!image) return;
  const std::int64_t size = descriptor_size(image.get());
  if (size < 0) return;
  // The findings alone: the walk keeps no tree of the new image.
  std::vector<std::string> boot_findings;
  for (const check_finding& found : check_image_findings(descriptor_reader(image.get()), static_cast<std::uint64_t>(size))) {
    if (found.kind == check_kind::structure) return;  // no image the reader takes
    if (found.kind == check_kind::boot) boot_findings.push_back(found.line);
  }
  compare_boot_chain(boot_findings, status);
}

void plan_build(const char* argument, const std::string& home, build_plan& plan) {
  try {
    listing found;
    image_status status;
    const log_diverted quiet(status.messages);
    if (!read_listing(argument, home, status, found)) {
      plan.fault = status.fault;
      return;
    }
    plan.image = status.image;
    plan.files = found.listed;
    for (const left_out_line& line : found.left_out) plan.left_out.push_back(left_out_finding(line));
    // The build's own layout of the model the list filled: every sector it
    // would write, the image's whole length.
    if (!lay_out_image()) {
      plan.fault = "the files would not fit into an image (" + std::to_string(MAX_IMAGE_SECTORS) + " sectors)";
      return;
    }
    plan.sectors = static_cast<std::uint32_t>(bs.next_free_sector);
  } catch (const std::bad_alloc&) {
    plan.fault = "there is not memory enough to read the template list";
  }
}
