// The runs of the host's status and refresh commands: each question, each
// build and each rewrite is one run of the library, as an export is. These
// are commands of the host program, not exports; like the exports, they only
// wire the floors together (the comparison itself is src/status/).
#pragma once

#include "status/status.h"

// The comparison of the image with the machine now (see compare_image), in
// a run of its own that starts from an empty model and leaves one.
image_status ask_image_status(const char* argument, bool compare_bytes = true);

// Brings every changed file into the image in one rewrite (see
// refresh_in_place), in a run of its own.
step_result refresh_image(image_status& status);

// Writes the files a build writes into the home itself afresh, as it writes
// them (logged): the partition snapshot of the disks as they are now, as an
// update writes it, and the signature files of the medium the home asks for.
void refresh_own_files();

// The whole creation flow, exactly as the export CreateIsoImage runs it with
// `argument`; its answer.
int build_as_create(const char* argument);

// The host's commands on the described machine, loaded first: status asks,
// refresh brings the image current (see bring_current). A build tells its
// left-out lines itself (platform/program.h).
image_status machine_status(const char* argument);
refresh_answer machine_refresh(const char* argument);

// Before a build, the image it makes (see image_to_build); after it, what
// keeps that image from booting (see find_image_boot_chain).
std::string machine_image_to_build();
image_status machine_image_boot_chain(const std::string& image);

// Whether a name of the described machine names a file or a folder.
bool machine_path_exists(const char* name);

// After an update of `file` that failed: why the update's one line is not in
// the image, in the words of a left-out line; null when the file says no
// reason.
const char* machine_update_left_out(const char* file);
