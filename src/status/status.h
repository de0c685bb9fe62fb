// Is the recovery image current, and bringing it up to date: the template
// list read as creation reads it, the disks' layout, the storage drivers and
// the medium as creation would find them now, compared with the image; the
// changed files brought in by the updater in one pass; and the refresh's
// choice between bringing them in, a full build and refusing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "update/refresh.h"

// What a finding is about.
enum class finding_kind {
  file,      // a file of the image and its source
  disk,      // the partition layout the image's snapshot records
  driver,    // a storage driver the machine uses
  template_line,  // a line of the template list
  medium,    // the kind of image the home asks for
  boot,      // a link of the boot chain: the image would not boot or not start setup
  image,     // the image itself: none yet, or one the reader refuses
};

// What brings the image current again.
enum class finding_needs {
  refresh,  // the image changed in place (refresh)
  create,   // a full build (create, or refresh running one)
  fix,      // a change in the home: no build can take what the home holds
};

// One thing that keeps the image from being current.
struct finding {
  finding_kind kind = finding_kind::file;
  std::string word;    // the line's first column ("changed", "left out", "disk", ...)
  std::string name;    // what it is about: an image path, "disk 0", a driver, a line, a file of the home
  std::string state;   // what is the matter, in words ("changed", "source missing", ...)
  std::string source;  // the file it comes from, when there is one
  finding_needs needs = finding_needs::refresh;
  // About a file the build writes into the home itself (the partition
  // snapshot, a signature file): a refresh writes it afresh first.
  bool build_writes = false;
};

// The words of a kind and of a need, as --json gives them.
const char* kind_word(finding_kind kind);
const char* needs_word(finding_needs needs);

struct image_status {
  std::string image;              // the image's name on the machine, e.g. C:\DR\KAVRY.ISO
  std::vector<file_state> files;  // every listed file in the build list's order, then those not listed
  std::vector<finding> findings;  // everything that keeps the image from being current, in the order told
  std::vector<std::string> notes;  // told, but no finding (a driver the machine no longer uses)
  std::optional<std::string> fault;  // why the question could not be answered
  // The reading's own messages, which the log does not get; they tell what
  // lies behind a fault.
  std::vector<std::string> messages;
  int replaced = 0;  // the files a refresh brought in

  int count(file_currency state) const;
  // Nothing found: every listed file is in the image with its source's
  // bytes, and the disks, the drivers, the template list and the medium are
  // as the image was built with them.
  bool current() const;
  // The most any finding needs: a fix over a full build over a refresh.
  finding_needs needs() const;
  // True when a finding needs `needs`.
  bool any(finding_needs needs) const;
};

// Within a run that fixed work_dir from `home` and emptied the model: reads
// the template list in the home directory as the creation flow does (the
// same sections and file lines, the same SCSI drivers, the same name
// resolution; `argument` is the setup source, as for CreateIsoImage) and
// compares every file with the image (KAVRY.ISO, or CDBOOT.ISO when the home
// holds CDBOOT.INI); the disks' layout taken now with the image's partition
// snapshot; the SCSI drivers discovered now with the image's \I386 and
// txtsetup.sif. Runs no preparation step, writes nothing on the machine and
// logs nothing. Without `compare_bytes` only the sizes are compared, and
// files of the image's size are `same_size`, for refresh_in_place to compare.
void compare_image(const char* argument, const std::string& home, image_status& status, bool compare_bytes);

// Within a run that fixed work_dir: the image a build of the home makes now,
// CDBOOT.ISO where the home asks for the CD image, else KAVRY.ISO.
std::string image_to_build();

// Within such a run: what keeps `image` (as image_to_build named it before a
// build, since the build takes the CD request away) from booting, as
// findings of the boot chain; none when it cannot be read.
void find_image_boot_chain(const std::string& image, image_status& status);

// Within a run that fixed work_dir: brings every changed file into the image
// in one rewrite, logged as the single updates log it. `status` is what
// compare_image answered; on return it tells the image as it is afterwards
// (the files brought in, and those found the same, `same`). Nothing when the
// rewrite was done or not needed, else why the image is left as it was.
step_result refresh_in_place(image_status& status);

// What CreateIsoImage(argument) would build now, within a run that fixed
// work_dir from `home` and emptied the model: the template list read as
// compare_image reads it, the files in the build list's order with their
// sources (the boot files of the medium the build copies into place), the
// lines it leaves out as findings, and the size the layout gives the image.
// Writes nothing and logs nothing.
struct build_plan {
  std::optional<std::string> fault;  // why the template list gives no image to tell of
  std::string image;                 // the image's name on the machine
  std::vector<listed_file> files;
  std::vector<finding> left_out;
  std::uint32_t sectors = 0;
};
void plan_build(const char* argument, const std::string& home, build_plan& plan);

// What a refresh did.
enum class refresh_done {
  nothing,         // the image was current, or held nothing to bring in
  in_place,        // the changed files brought in
  full_build,      // the whole creation flow ran
  refused,         // nothing done: the image needs what no build can give
  locked_out,      // another run of the home held it
  could_not_tell,  // the comparison could not be made
  failed,          // the rewrite in place failed; the image is as it was
};

// The word of what was done, as --json gives it.
const char* done_word(refresh_done done);

// The runs a refresh is made of, each one run of the library, given by the
// roof that starts them.
struct refresh_runs {
  image_status (*ask)(const char* argument, bool compare_bytes);
  void (*begin_logged)();  // what the library logs as it is loaded, before a refresh logs anything
  int (*build)(const char* argument);  // the whole creation flow as CreateIsoImage runs it; its answer
  // The files a build writes into the home itself, written afresh as it
  // writes them: the partition snapshot, the signature files.
  void (*own_files)();
  step_result (*in_place)(image_status& status);
};

struct refresh_answer {
  refresh_done done = refresh_done::nothing;
  image_status status;          // the image as it is afterwards (as it was when the refresh failed)
  std::vector<finding> before;  // the findings before the refresh
  // Why: the lock's refusal, the rewrite's failure, or what a refused
  // refresh waits for.
  std::string why;
  int build_result = 0;  // CreateIsoImage's answer, after a full build
};

// What a refresh would do with the image as `status` (compared with its
// bytes) tells it: nothing when it is current, else bring it in place, run a
// full build, or refuse.
refresh_done refresh_choice(const image_status& status);

// The words a refused refresh is told with.
extern const char* const refresh_refused_why;

// refresh: holds the home's run lock from the comparison to the swap, asks
// what keeps the image from being current and brings it current: in place
// when every finding allows it, by a full build when one needs it and the
// image holds nothing the build would lose, else refuses; then asks again.
refresh_answer bring_current(const char* argument, const refresh_runs& runs);
