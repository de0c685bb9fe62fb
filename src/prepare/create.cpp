// The image creation flow: prepares every input of the recovery image in the
// home directory, turns the template list into the build list and builds the
// tape image (or the CD image when CDBOOT.INI asks for one).
//
// The image is written to a temporary file beside it and renamed over the old
// image only when every write has succeeded and the new image passes the
// consistency check: a failed run never costs the user the last good image.
#include "prepare/create.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/frame.h"
#include "frame/run_lock.h"
#include "iso/builder.h"
#include "iso/model.h"
#include "platform/owners.h"
#include "platform/machine.h"
#include "platform/program.h"
#include "platform/win32.h"
#include "prepare/buildlist.h"
#include "prepare/partinfo.h"
#include "prepare/scsi.h"
#include "prepare/sif.h"
#include "iso/staged_file.h"
#include "format/check.h"
#include "format/reader.h"
#include "iso/machine_image.h"

namespace {

// Creates (or replaces) a signature file holding `content`. 1 when it was
// created, else the Win32 error code; a failed write is only logged. The
// content is written beside the file and moved over it, so a failed write
// leaves the file as it was.
win::DWORD write_signature_file(const std::string& path, const char* content, win::DWORD length) {
  staged_file file(path + ".new");
  if (!file.create()) {
    const win::DWORD error = win::GetLastError();
    if (file.in_the_way())
      dr_log("%s is in the way of the new %s file and was left as it is "
             "(a folder, a pipe, a device, or a read-only or open file); remove it. Error : [%d]\n",
             file.path().c_str(), path.c_str(), static_cast<int>(error));
    dr_log("Error creating %s file, ret: %d\n", path.c_str(), static_cast<int>(error));
    return error;
  }
  bool whole = length == 0 || win::_write(file.fd(), content, length) == static_cast<int>(length);
  // A signature's failure is told in one line, without the steps' own words.
  whole = whole && !file.flush("write_signature_file") && !file.move_into_place(path, "write_signature_file");
  if (!whole) {
    const win::DWORD error = win::GetLastError();
    file.abandon();
    dr_log("Error writing %s file, ret: %d\n", path.c_str(), static_cast<int>(error));
  }
  return 1;
}

const char* boot_disk_folder() { return uses_w2k_layout() ? "\\bootdisk.w2k\\" : "\\bootdisk\\"; }

// The OBDR tape signature in the layout's boot disk folder of `directory`.
void write_obdr_signature(const std::string& directory) {
  write_signature_file(directory + boot_disk_folder() + "obdrsign", "obdrsign", 8);
}

// Tape or CD boot: CDBOOT.INI in the home directory asks for a CD image.
void choose_boot_kind(const std::string& home) {
  const std::string request = home + "\\" + cd_request_file;
  owned_handle file(win::CreateFileA(request.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ,
                                     nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                                     nullptr));
  if (!file) {
    dr_log("Need to create cd image for tape");
    // A tape build after a CD build in the same process is a tape build.
    bs.cd_boot = false;
    for (const boot_variant& variant : boot_variants)
      win::CopyFileA((home + "\\" + variant.tape).c_str(), (home + "\\" + variant.placed).c_str(), win::FALSE);
    return;
  }
  dr_log("Need to create bootable cd image");
  file.close();
  win::DeleteFileA(request.c_str());
  bs.cd_boot = true;
  for (const boot_variant& variant : boot_variants)
    win::CopyFileA((home + "\\" + variant.cd).c_str(), (home + "\\" + variant.placed).c_str(), win::FALSE);
  // The CD image must not carry the tape signature.
  win::DeleteFileA((home + boot_disk_folder() + "obdrsign").c_str());
}

}  // namespace

bool home_asks_for_cd() {
  win::stat_t request{};
  return win::_stat((work_dir + cd_request_file).c_str(), &request) == 0;
}

bool build_image(const std::string& output, const std::function<image_in_place()>& read_old) {
  // Only a new file of this run's becomes the image: what stands at the name
  // (a file an earlier run left, a link) goes first, and a folder, a pipe or
  // a device is never opened.
  staged_file image(output + ".new");
  if (!image.create()) {
    if (image.in_the_way())
      dr_log("CreateIsoImage: '%s' is in the way of the new image and was left as it is "
             "(a folder, a pipe, a device, or a read-only or open file); no image "
             "can be made until it is removed. Error : [%d]\r\n",
             image.path().c_str(), static_cast<int>(win::GetLastError()));
    dr_log("Couldn't open '%s' for output", bs.output_file->c_str());
    return false;
  }
  dr_log("Successfully  created '%s' IMAGE file ", bs.output_file->c_str());

  bs.output_fd = image.fd();
  bool written = write_image();
  bs.output_fd = -1;
  // Every source is copied: the folder listings kept for their names go
  // before the check reads the new image's tree back, so that both are never
  // held at once (tree B's listings are about 6 MiB).
  win::forget_directory_listings();
  step_result failed;
  if (written) failed = image.flush("CreateIsoImage");
  if (written && !failed) {
    // Every reason is told: what would keep the new image from booting, and
    // what it would lose of the image in place.
    const image_in_place old = read_old ? read_old() : image_in_place{};
    const bool sound = image.consistent("CreateIsoImage", old.boot_findings, !old.there);
    for (const std::string& line : old.lost) dr_log("CreateIsoImage: %s\r\n", line.c_str());
    if (!old.lost.empty())
      dr_log("CreateIsoImage: '%s' lacks files that '%s' holds under the same lines of the template list; it does "
             "not take its place.\r\n",
             image.path().c_str(), output.c_str());
    if (!old.lost.empty() || (!sound && old.there))
      dr_log("CreateIsoImage: mend the setup source, or take the lines out of the template list %sZVList.txt, "
             "and build again.\r\n",
             work_dir.c_str());
    written = sound && old.lost.empty();
  }
  if (written && !failed) failed = image.move_into_place(output, "CreateIsoImage");
  if (failed) {
    dr_log("%s", failed->message.c_str());
    written = false;
  }
  if (!written) {
    image.abandon();
    dr_log("CreateIsoImage: the image was not written; '%s' is as it was.\r\n", output.c_str());
    return false;
  }
  return true;
}

bool names_home_file(const std::string& source, const char* name) {
  const std::optional<std::string> ours = win::host_path(source.c_str());
  const std::optional<std::string> home_file = win::host_path((work_dir + name).c_str());
  return ours && home_file && equal_ignoring_case(*ours, *home_file);
}

bool build_writes(const std::string& source) {
  const std::string_view name = last_component(source);
  for (const char* own : {"_ZZDRSGN", snapshot_file})
    if (equal_ignoring_case(name, own) && names_home_file(source, own)) return true;
  return false;
}

const char* left_out_words(const left_out_line& line) {
  if (line.reason == left_out_reason::source_missing && build_writes(line.source))
    return "source missing; a build writes it";
  return left_out_word(line.reason);
}

std::vector<signature_file> signature_files(bool cd_boot) {
  std::vector<signature_file> files = {{"_ZZDRSGN", "_ZZDRSGN"}};
  if (uses_w2k_layout()) {
    files.push_back({"qem.w2k", ""});
    if (!cd_boot) files.push_back({"bootdisk.w2k\\obdrsign", "obdrsign"});
  }
  return files;
}

void write_signature_files(const std::string& home, bool cd_boot) {
  for (const signature_file& file : signature_files(cd_boot))
    write_signature_file(home + "\\" + file.name, file.bytes, static_cast<win::DWORD>(std::strlen(file.bytes)));
}

int write_zzdrsgn(const std::string& home) {
  return static_cast<int>(write_signature_file(home + "\\_ZZDRSGN", "_ZZDRSGN", 8));
}

int GenerateCDAndOBDRSignature(const std::string& home) {
  const win::DWORD marker = write_signature_file(home + "\\qem.w2k", "", 0);
  if (marker != 1) return static_cast<int>(marker);
  const win::DWORD signature = write_signature_file(home + "\\bootdisk.w2k\\obdrsign", "obdrsign", 8);
  return signature == 1 ? 0 : static_cast<int>(signature);
}

int W2KEnoughDiskSpace() {
  const std::string root = work_dir.substr(0, 3);
  win::ULONGLONG free_to_caller = 0;
  win::ULONGLONG total = 0;
  win::ULONGLONG total_free = 0;
  if (!win::GetDiskFreeSpaceExA(root.c_str(), &free_to_caller, &total, &total_free)) {
    dr_log(" Error in GetDiskFreeSpaceEx in W2KEnoughDiskSpace %d", static_cast<int>(win::GetLastError()));
    // Without an answer the build goes on; the temporary output keeps the old
    // image safe should the disk fill up.
    dr_log("W2KEnoughDiskSpace: free space of %s unknown, building anyway.", root.c_str());
    return 1;
  }
  return static_cast<std::uint32_t>(total_free >> 20) >= 240 ? 1 : 0;
}

namespace {

// Whether two names on the machine name one file, however spelled.
bool same_file(const std::string& a, const std::string& b) {
  const std::optional<std::string> host_a = win::host_path(a.c_str());
  const std::optional<std::string> host_b = win::host_path(b.c_str());
  return host_a && host_b && equal_ignoring_case(*host_a, *host_b);
}

// The image at `output`, read to be held against the new one; nothing of it
// when there is none or it cannot be read (an image that cannot be read is
// no bootable image to keep).
image_in_place read_image_in_place(const std::string& output, const std::vector<left_out_line>& left_out) {
  image_in_place old;
  owned_descriptor file(win::_open(output.c_str(), win::_O_RDONLY | win::_O_BINARY));
  if (!file) return old;
  const std::int64_t size = descriptor_size(file.get());
  if (size < 0) return old;
  const bool any_file_line = std::any_of(left_out.begin(), left_out.end(), [](const left_out_line& line) {
    return !line.source.empty() && !line.directory.empty() && line.reason != left_out_reason::not_iso_name;
  });
  if (!any_file_line) {
    // No line left out could name a file the image holds: its findings are
    // all that is asked, and the walk then keeps no tree beside the model.
    bool readable = true;
    for (const check_finding& found :
         check_image_findings(descriptor_reader(file.get()), static_cast<std::uint64_t>(size))) {
      if (found.kind == check_kind::structure) readable = false;
      if (found.kind == check_kind::boot) old.boot_findings.push_back(found.line);
    }
    if (readable) {
      old.there = true;
      return old;
    }
    // The reader below tells why it cannot be read.
    old.boot_findings.clear();
  }
  image_tree tree;
  if (const step_result refused = read_image(descriptor_reader(file.get()), static_cast<std::uint64_t>(size), tree)) {
    dr_log("CreateIsoImage: the image in place, %s, cannot be read (%s); the new image is not held against it.\r\n",
           output.c_str(), refused->message.c_str());
    return old;
  }
  old.there = true;
  old.boot_findings = tree.facts.boot_findings;
  // The tape signature is taken away for a CD build on purpose.
  const std::string signature = work_dir + boot_disk_folder() + "obdrsign";
  for (const left_out_line& line : left_out) {
    if (line.source.empty() || line.directory.empty() || line.reason == left_out_reason::not_iso_name) continue;
    if (bs.cd_boot && same_file(line.source, signature)) continue;
    const std::string path = line_path(line.directory, line.source);
    const image_node* held = tree.resolve_path(path);
    if (!held || held->kind != NODE_FILE) continue;
    old.lost.push_back("line " + std::to_string(line.line) + " of the build list, '" + line.text + "', leaves out " +
                       path + " (" + left_out_word(line.reason) + "), which " + output + " holds");
  }
  return old;
}

// True (logged) when the image must not be written under `output`: its name
// leads out of the home directory, or the image or its temporary file would
// take the place of a file the build reads or writes. Names are compared as
// the files they resolve to, so two spellings of one file are one file.
bool output_name_refused(const std::string& output, std::initializer_list<std::string> lists) {
  const std::string& name = *bs.output_file;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) {
      dr_log("CreateIsoImage: output file %s leads out of %s, no image written.\r\n", name.c_str(),
             work_dir.c_str());
      return true;
    }
    start = end + 1;
  }

  std::vector<std::string> used(lists);
  used.reserve(used.size() + 15 + static_cast<std::size_t>(bs.file_count));
  for (const char* own : {"PELCOR.log", "PELCOR.LCK", "txtsetup.sif1", "_ZZDRSGN", "partinfo.ppp", "qem.w2k",
                          "CDBOOT.INI", "tpbtfix.bin", "tpcdrom.sys", "cdbtfix.bin", "cdcdrom.sys", "bootfix.bin",
                          "cdrom.sys"})
    used.push_back(work_dir + own);
  used.push_back(work_dir + boot_disk_folder() + "obdrsign");
  if (bs.boot_image) used.push_back(*bs.boot_image);
  for (std::int32_t i = 0; i < bs.file_count; ++i)
    if (file_table[i]->kind == KIND_FILE) used.push_back(file_table[i]->source);

  // Each used file is resolved once, for both names of the image.
  std::vector<std::optional<std::string>> used_hosts;

  // build_image writes the image beside its place first, under this name.
  for (const std::string& target : {output, output + ".new"}) {
    const std::optional<std::string> host = win::host_path(target.c_str());
    if (!host) continue;  // a name that leads nowhere overwrites nothing; the open reports it
    if (used_hosts.empty()) {
      used_hosts.reserve(used.size());
      for (const std::string& file : used) used_hosts.push_back(win::host_path(file.c_str()));
    }
    for (std::size_t i = 0; i < used.size(); ++i) {
      const std::optional<std::string>& other = used_hosts[i];
      if (other && equal_ignoring_case(*host, *other)) {
        dr_log("CreateIsoImage: output file %s would overwrite %s, no image written.\r\n", name.c_str(),
               used[i].c_str());
        return true;
      }
    }
  }
  return false;
}

// Tells the program the lines of the template list that this build's reading
// of the build list left out, when it asked to be told (platform/program.h):
// the program learns them from the build itself, without reading the
// template list again.
void tell_left_out(win::left_out_teller teller, const std::vector<left_out_line>& left_out) {
  for (const left_out_line& line : left_out) teller(line.text.c_str(), left_out_words(line));
}

// Everything after the boot kind choice: the setup information, the build
// list and the image. The answer is CreateIsoImage's.
int build_recovery_image(const char* argument, image_change change) {
  discover_scsi_drivers();

  dr_log("\r\nCreating iso image file in the %s directory\r\n", work_dir.c_str());

  const std::string sif = work_dir + "txtsetup.sif";
  if (bs.cd_boot) {
    dr_log("Start SelectNewFilesEntrySetInSif ()\n");
    SelectNewFilesEntrySetInSif(sif.c_str());
  } else {
    dr_log("Start SelectOBDREntrySetInSif()\n");
    SelectOBDREntrySetInSif(sif.c_str());
  }
  dr_log("Start SelectCmdlineOBDREntrySetInSif()\n");
  SelectCmdlineOBDREntrySetInSif(sif.c_str());

  const std::string template_list = work_dir + "ZVList.txt";
  dr_log("Start ReplaceFilePath(%s,%s)\n", argument, template_list.c_str());
  if (!ReplaceFilePath(argument, template_list.c_str())) {
    // A build list left by an earlier run must not be built instead.
    dr_log("CreateIsoImage: the build list could not be made from %s, no image written.\r\n",
           template_list.c_str());
    return 0;
  }

  DynamicAddDriversInSif(sif.c_str());

  const std::string build_list = work_dir + "list.txt";
  dr_log("Start parse_cfg(%s)\n", build_list.c_str());
  // The lines the reading leaves out are kept always: the image in place is
  // held against them before the swap, and the program may ask for them.
  const win::left_out_teller teller = win::program_left_out_teller();
  std::vector<left_out_line> left_out;
  const cfg_outcome outcome = parse_cfg(build_list.c_str(), change, &left_out);
  if (outcome == cfg_outcome::unreadable) {
    dr_log("CreateIsoImage: the build list %s could not be read, no image written.\r\n", build_list.c_str());
    return 0;
  }
  if (outcome == cfg_outcome::stopped_no_boot_image) {
    dr_log("CreateIsoImage: the build list names no valid boot image before its files, no image written.\r\n");
    return 0;
  }
  // Insert and replace lists change the existing image in place; nothing is
  // written over it afterwards.
  if (outcome == cfg_outcome::image_changed) {
    win::DeleteFileA(build_list.c_str());
    return 1;
  }
  if (outcome == cfg_outcome::image_unopened || outcome == cfg_outcome::image_unchanged) return 0;
  if (bs.mode != MODE_CREATE) {
    dr_log("CreateIsoImage: the build list is not in create mode, no image written.\r\n");
    return 0;
  }
  // A list that names no image builds none: it leaves no line out of one.
  if (teller && bs.output_file) tell_left_out(teller, left_out);
  if (bs.output_file && !boot_image_entered()) {
    dr_log("CreateIsoImage: the boot image %s could not be entered, no image written.\r\n",
           bs.boot_image ? bs.boot_image->c_str() : "(none)");
    return 0;
  }

  if (!lay_out_image()) return 0;

  if (!bs.output_file) {
    dr_log("Output file for image not specified, exiting.\r\n");
    return 0;
  }

  const std::string output = work_dir + *bs.output_file;
  if (output_name_refused(output, {build_list, template_list, sif})) return 0;
  if (!build_image(output, [&] { return read_image_in_place(output, left_out); })) {
    // The list is this run's own, whatever kept the image from its place.
    win::DeleteFileA(build_list.c_str());
    return 0;
  }

  win::SetFileAttributesA(output.c_str(), win::FILE_ATTRIBUTE_ARCHIVE);
  win::DeleteFileA(build_list.c_str());
  dr_log("Successfully Created iso image file and exiting..\r\n");
  return 1;
}

}  // namespace

int create_iso_image(const char* argument, image_change change) {
  dr_log("Enter CreateIsoImage()");
  const std::string home = ask_home_directory();
  // Held to the end of the run, the signature written after the build included.
  run_lock lock;
  if (const step_result refused = lock.take(home, "CreateIsoImage")) {
    report_refusal(*refused);
    return 0;
  }
  write_zzdrsgn(home);
  write_partition_snapshot(home.c_str());

  if (uses_w2k_layout() && GenerateCDAndOBDRSignature(home) != 0) {
    dr_log("Error in GenerateCDAndOBDRSignature()");
    return -1;
  }
  if (uses_w2k_layout() && !W2KEnoughDiskSpace()) {
    win::MessageBoxA(nullptr, "Not enough disk space\nNeeds about 250M free space to create image",
                     "No space!", win::MB_SETFOREGROUND);
    return 0;
  }

  choose_boot_kind(home);
  const int result = build_recovery_image(argument, change);
  // The CD branch took the tape signature away for this build; whatever
  // became of the build, the next tape build must find it again.
  if (bs.cd_boot) write_obdr_signature(home);
  return result;
}
