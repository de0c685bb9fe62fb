// What every fuzz target shares: a machine in a temporary folder, made once
// per process, and the properties each run must keep. A broken property
// aborts, so libFuzzer reports it as it reports a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/tree.h"

namespace fuzz {

namespace fs = std::filesystem;
using pelcor_test::restore_tree;
using pelcor_test::tree;

// The machine's folder: drive C is root/c, the home directory C:\DR is
// root/c/DR.
const fs::path& root();
inline fs::path home() { return root() / "c" / "DR"; }

// Makes the folder with `files` (paths below it) and a description of home
// C:\DR on drive C plus `extra_toml`, and loads it. Standard output, where the
// log is echoed, goes to /dev/null.
void make_machine(const std::map<std::string, std::string>& files, const std::string& extra_toml = "");

// Starts a run as a fresh load of the library would: the log created afresh,
// the build state, the tables and the SCSI driver table empty.
void fresh_run();

// Aborts with `what` when `holds` is false.
void require(bool holds, const std::string& what);

// The machine's files, the log left out.
tree files_now();

// Requires that no file of the machine changed except those named in
// `may_change` (paths below the folder), and that no new file appeared
// except those.
void require_unchanged(const tree& before, const std::set<std::string>& may_change, const char* run);

// Requires that the consistency check finds nothing in the image file but
// lines of `kept`: what an updated image may keep of the image it replaced
// (fields outside the standard that every reader reads the same). With
// `none_in_place` the run had no image to keep, and a new image that would
// not boot is still written (better than none): its boot findings are no
// fault then.
void require_consistent_image(const fs::path& image, const char* run, const std::vector<std::string>& kept = {},
                              bool none_in_place = false);

void write_bytes(const fs::path& path, std::string_view bytes);

}  // namespace fuzz
