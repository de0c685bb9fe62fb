// The steps of the image creation flow that belong to no other part.
#pragma once

#include <string>

#include "iso/builder.h"

// What a build decides before it reads the template list, so that whoever
// asks what a build would make (status) decides it the same way.

// The home's file that asks for the CD image (CDBOOT.ISO) instead of the
// tape image; every build takes it away.
inline constexpr const char* cd_request_file = "CDBOOT.INI";

// The boot files of the medium: the build copies the variant of its medium
// (`tape` or `cd`) over `placed` before it reads the template list.
struct boot_variant {
  const char* placed;
  const char* tape;
  const char* cd;
};
inline constexpr boot_variant boot_variants[] = {{"bootfix.bin", "tpbtfix.bin", "cdbtfix.bin"},
                                                 {"cdrom.sys", "tpcdrom.sys", "cdcdrom.sys"}};

// The files the build writes into the home itself before it reads the
// template list: the signature file and the partition snapshot.
inline constexpr const char* written_by_the_build[] = {"_ZZDRSGN", "partinfo.ppp"};

// Builds the laid-out model into a temporary file beside `output`, checks it
// and puts it in place of the old image. False when anything failed; the old
// image is then as it was and the temporary file is gone.
bool build_image(const std::string& output);

// Writes "_ZZDRSGN" into home; 1 when created, else the Win32 error code.
int write_zzdrsgn(const std::string& home);

// Writes the Windows 2000 marker qem.w2k and bootdisk.w2k\obdrsign in home;
// 0 when both were created, else the Win32 error code.
int GenerateCDAndOBDRSignature(const std::string& home);

// 1 when the drive of work_dir has at least 240 MiB free (or its free space
// cannot be asked), else 0.
int W2KEnoughDiskSpace();

// CreateIsoImage: the preparation steps, the build list and the image, in a
// run that has fixed work_dir and emptied the model but for its root. An
// insert or replace list is carried out by `change`. The answer is the
// export's.
int create_iso_image(const char* argument, image_change change);
