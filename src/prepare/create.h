// The steps of the image creation flow that belong to no other part.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "iso/builder.h"

// What a build decides before it reads the template list, so that whoever
// asks what a build would make (status) decides it the same way.

// The home's file that asks for the CD image (CDBOOT.ISO) instead of the
// tape image; every build takes it away.
inline constexpr const char* cd_request_file = "CDBOOT.INI";

// True when the home (work_dir) holds the CD request now, as a build that
// starts now would find it.
bool home_asks_for_cd();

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
// template list: the partition snapshot, and the signature files below.
inline constexpr const char* snapshot_file = "partinfo.ppp";

// A signature file the build writes into the home before it reads the
// template list, and its bytes.
struct signature_file {
  const char* name;  // in the home
  const char* bytes;
};

// The signature files of a build in this process's layout (uses_w2k_layout)
// of the medium `cd_boot`: "_ZZDRSGN" always; in the Windows 2000 layout
// qem.w2k (empty), and for the tape image bootdisk.w2k\obdrsign, which a CD
// build removes again before it reads the list.
std::vector<signature_file> signature_files(bool cd_boot);

// Writes each of them into home as the build writes it (through a staged
// file beside it), for a refresh that brings them into the image.
void write_signature_files(const std::string& home, bool cd_boot);

// What the image in place holds that the new image must hold too: what kept
// it from booting (the new image may keep only that), and the files of the
// lines the new build left out (a mistyped setup source) that it holds.
struct image_in_place {
  bool there = false;                 // an image stands at the output's name and reads
  std::vector<std::string> boot_findings;
  std::vector<std::string> lost;      // one line each: what the new image would lose, and why
};

// True when `source` names the home's file `name`, however spelled.
bool names_home_file(const std::string& source, const char* name);

// True when `source` names the signature file or the partition snapshot,
// which every build writes into the home before it reads the list.
bool build_writes(const std::string& source);

// Why the build leaves `line` out, in words: the reason's, or for a missing
// file the build writes itself, that it does (a build that could not write
// it, or a question asked before any build).
const char* left_out_words(const left_out_line& line);

// Builds the laid-out model into a temporary file beside `output`, checks it
// and puts it in place of the old image, unless it would not boot where the
// old image would or lacks files the old one holds (what `read_old` reads of
// it, once the sources are copied and their folder listings gone). False when
// anything failed; the old image is then as it was and the temporary file is
// gone.
bool build_image(const std::string& output, const std::function<image_in_place()>& read_old = nullptr);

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
