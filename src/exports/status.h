// The runs of the host's status and refresh commands: each question, each
// build and each rewrite is one run of the library, as an export is. These
// are commands of the host program, not exports; like the exports, they only
// wire the floors together (the comparison itself is src/status/).
#pragma once

#include "status/status.h"

// The comparison of the image with the machine now (see compare_image), in
// a run of its own that starts from an empty model and leaves one.
image_status ask_image_status(const char* argument, bool compare_bytes = true);

// The lines of the template list that a build leaves out (see
// find_left_out_lines), in a run of its own.
image_status ask_left_out_lines(const char* argument);

// Brings every changed file into the image in one rewrite (see
// refresh_in_place), in a run of its own.
step_result refresh_image(image_status& status);

// Writes the partition snapshot of the disks as they are now into the home,
// as an update writes it (logged).
void refresh_partition_snapshot();

// The whole creation flow, exactly as the export CreateIsoImage runs it with
// `argument`; its answer.
int build_as_create(const char* argument);

// The host's commands on the described machine, loaded first: status asks,
// refresh brings the image current (see bring_current), and after a build
// the left-out lines are asked.
image_status machine_status(const char* argument);
refresh_answer machine_refresh(const char* argument);
image_status machine_left_out_lines(const char* argument);
