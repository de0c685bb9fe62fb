#include "runs.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "echo.h"
#include "exit_status.h"
#include "exports/plans.h"
#include "exports/status.h"
#include "failure.h"
#include "json_output.h"
#include "platform/machine.h"
#include "platform/win32.h"
#include "progress.h"
#include "status.h"

namespace fs = std::filesystem;

namespace {

// The size of the image at `name` on the machine, or nothing when there is none.
json_document size_of(const std::string& name) {
  const std::optional<std::string> host = win::host_path(name.c_str());
  std::error_code ec;
  const std::uintmax_t bytes = host ? fs::file_size(*host, ec) : 0;
  if (!host || ec) return json_document();
  return bytes;
}

// The lines of the template list a build left out, as the document lists them.
json_document left_out_document(const image_status& status) {
  json_document lines = json_document::array();
  for (const finding& f : status.findings)
    if (f.kind == finding_kind::template_line && f.word == "left out") lines.push_back({{"line", f.name}, {"reason", f.state}});
  return lines;
}

// The document of a run: its export's answer, the image and its size, and
// when it failed, why and where the whole log is.
json_document run_document(const char* command, int result, bool failed, const std::string& image,
                           const std::vector<std::string>& reason) {
  json_document document;
  document["command"] = command;
  document["result"] = result;
  document["success"] = !failed;
  document["image"] = image;
  document["size"] = failed ? json_document() : size_of(image);
  document["left_out"] = json_document::array();
  // What the boot chain's judgement of a new image finds, once the program
  // makes one; null until then.
  document["boot_chain"] = nullptr;
  if (failed) {
    document["reason"] = reason;
    document["log"] = home_directory() + "\\PELCOR.log";
  }
  return document;
}

// Why the export failed: the host's own words where it can tell (a home
// without a template list), else the messages of the step that failed,
// unless they were shown already.
std::vector<std::string> reason_of(const std::string& echoed, const run_flags& flags, bool build) {
  if (build)
    if (const std::optional<std::string> hint = not_a_home()) return {*hint};
  if (flags.verbose) return {};
  return failed_step(echoed);
}

}  // namespace

std::string home_folder() {
  const std::string home = home_directory();
  if (home.empty()) return ".";
  return win::host_path(home.c_str()).value_or(home);
}

int stopped_status(const char* command, bool failed, int status) {
  const int signal = stop_signal();
  if (signal == 0) return status;
  std::fflush(stdout);
  std::fprintf(stderr, "pelcor: %s: interrupted; %s\n", command,
               failed ? "the recovery image is as it was before the run"
                      : "the run had already finished and its result stands");
  std::fflush(stderr);
  return exit_signalled + signal;
}

int create_run(const library& lib, const std::string& setup_dir, const run_flags& flags) {
  int result = 0;
  {
    const progress_line progress(flags.progress, flags.progress ? home_folder() : std::string());
    result = lib.CreateIsoImage(setup_dir.c_str());
  }
  const bool failed = result != 1;
  const std::string echoed = release_library_echo();
  const bool stopped = stop_signal() != 0;
  const std::vector<std::string> reason = failed ? reason_of(echoed, flags, true) : std::vector<std::string>();
  if (flags.json) {
    // The lines left out, read again as the build read them.
    const image_status left = machine_left_out_lines(setup_dir.c_str());
    json_document document = run_document("create", result, failed, left.image, reason);
    if (!left.fault) document["left_out"] = left_out_document(left);
    print_json(document);
    const bool any_left_out = !left.fault && !document["left_out"].empty();
    return stopped_status("create", failed, failed || (flags.strict && any_left_out) ? exit_failure : exit_success);
  }
  std::printf("CreateIsoImage: %d\n", result);
  std::fflush(stdout);
  if (failed) tell_failure("create", reason);
  if (stopped) return stopped_status("create", failed, exit_failure);
  const int left_out = report_left_out(setup_dir.c_str());
  if (flags.strict && left_out > 0) return exit_failure;
  return failed ? exit_failure : exit_success;
}

int update_run(const library& lib, const std::string& file, const run_flags& flags) {
  int result = 0;
  {
    const progress_line progress(flags.progress, flags.progress ? home_folder() : std::string());
    result = lib.UpdateIsoImage(file.c_str());
  }
  const bool failed = result != 1;
  const std::string echoed = release_library_echo();
  const bool stopped = stop_signal() != 0;
  // What the update would have done tells, in one line, a file that is not
  // there or not in the image.
  const update_plan plan = machine_update_plan(file.c_str());
  const bool said = failed && !stopped && plan.refused != update_plan::refusal::none;
  const std::vector<std::string> reason =
      !failed ? std::vector<std::string>() : said ? std::vector<std::string>{plan.why} : reason_of(echoed, flags, false);
  if (flags.json) {
    json_document document = run_document("update", result, failed, plan.image, reason);
    document["file"] = file;
    document["image_path"] = plan.image_path;
    print_json(document);
    return stopped_status("update", failed, failed ? exit_failure : exit_success);
  }
  std::printf("UpdateIsoImage: %d\n", result);
  std::fflush(stdout);
  if (said) {
    std::fprintf(stderr, "pelcor: update: %s%s\n", plan.why.c_str(),
                 plan.refused == update_plan::refusal::no_image ? "" : "; the image is as it was");
    std::fflush(stderr);
  } else if (failed) {
    tell_failure("update", reason);
  }
  return stopped_status("update", failed, failed ? exit_failure : exit_success);
}
