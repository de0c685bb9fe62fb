/*
 * Keeps the one temporary folder a fuzzing process works in and judges runs by comparing its files
 * before and after. make_machine comes first, because root, home and files_now depend on the
 * folder it sets. A target then usually writes its input, calls fresh_run, takes files_now, runs
 * the code and hands that snapshot to require_unchanged. A broken property ends in require, which
 * aborts.
 */
#include "fuzz_machine.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "exports/exports.h"
#include "frame/frame.h"
#include "iso/model.h"
#include "platform/machine.h"
#include "prepare/scsi.h"
#include "support/judges.h"
#include "format/check.h"

namespace fuzz {

namespace {
fs::path folder;
}

const fs::path& root() { return folder; }

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void make_machine(const std::map<std::string, std::string>& files, const std::string& extra_toml) {
  std::string pattern = (fs::temp_directory_path() / "pelcor-fuzz-XXXXXX").string();
  require(::mkdtemp(pattern.data()) != nullptr, "no temporary folder");
  folder = pattern;
  // Each fuzzing process cleans up its own folder when it ends.
  std::atexit([] {
    // With an error_code, a failed removal is reported without an exception, which would terminate
    // the process if it left an exit handler.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  fs::create_directories(home());
  for (const auto& [name, bytes] : files) write_bytes(folder / name, bytes);
  // extra_toml lands while the [drives] table is still open: a bare line such as A = "a" adds a
  // drive, and any other table needs its own header first.
  write_bytes(folder / "machine.toml", "home = 'C:\\DR'\n[drives]\nC = \"c\"\n" + extra_toml);
  require(std::freopen("/dev/null", "w", stdout) != nullptr, "no /dev/null");
  require(win::load_machine_file((folder / "machine.toml").string()), "the machine does not load");
  fresh_run();
}

void fresh_run() {
  reset_frame_state();
  DllMain(nullptr, 1, nullptr);
  clear_image_model();
  reset_scsi_drivers();
}

void require(bool holds, const std::string& what) {
  if (holds) return;
  std::cerr << "property broken: " << what << std::endl;
  std::abort();
}

// The log and the home's run lock, which every run writes, are no change.
tree files_now() { return pelcor_test::read_tree(folder, {"PELCOR.log", "PELCOR.LCK"}); }

void require_unchanged(const tree& before, const std::set<std::string>& may_change, const char* run) {
  // A permitted name need not have changed; one changed name outside may_change aborts.
  for (const std::string& name : pelcor_test::tree_changes(before, files_now()))
    require(may_change.count(name) > 0, std::string(run) + " changed " + name);
}

void require_consistent_image(const fs::path& image, const char* run, const std::vector<std::string>& kept,
                              bool none_in_place) {
  std::ifstream in(image, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string findings;
  for (const check_finding& found : check_image_findings(pelcor_test::memory_reader(bytes), bytes.size())) {
    if (none_in_place && found.kind == check_kind::boot) continue;
    // Findings match kept by their whole text, so an old fault reported with another value counts
    // as new.
    if (std::find(kept.begin(), kept.end(), found.line) == kept.end()) findings += found.line + "\n";
  }
  require(findings.empty(), std::string(run) + " left an image the check faults:\n" + findings);
}

}  // namespace fuzz
