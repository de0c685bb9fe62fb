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
json_document left_out_document(const std::vector<left_out_heard::line>& heard) {
  json_document lines = json_document::array();
  for (const left_out_heard::line& line : heard) lines.push_back({{"line", line.text}, {"reason", line.why}});
  return lines;
}

// The links of the boot chain that keep a new image from booting, as the
// document lists them.
json_document boot_chain_document(const image_status& chain) {
  json_document links = json_document::array();
  for (const finding& f : chain.findings)
    if (f.kind == finding_kind::boot) links.push_back(f.state);
  return links;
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
  // What keeps the new image from booting, link by link; null where no
  // image was judged.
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
  report_missing_setup_source(setup_dir.c_str());
  // Named before the build, which takes the CD request away.
  const std::string image = image_a_build_makes();
  int result = 0;
  // The build tells the lines it leaves out as it reads the list.
  const left_out_heard left_out_lines;
  {
    const progress_line progress(flags.progress, flags.progress ? home_folder() : std::string());
    result = lib.CreateIsoImage(setup_dir.c_str());
  }
  const bool failed = result != 1;
  const std::string echoed = release_library_echo();
  const bool stopped = stop_signal() != 0;
  const std::vector<std::string> reason = failed ? reason_of(echoed, flags, true) : std::vector<std::string>();
  if (flags.json) {
    json_document document = run_document("create", result, failed, image, reason);
    document["left_out"] = left_out_document(left_out_lines.lines());
    int would_not_boot = 0;
    if (!failed && !stopped) {
      document["boot_chain"] = boot_chain_document(machine_image_boot_chain(image));
      would_not_boot = static_cast<int>(document["boot_chain"].size());
    }
    print_json(document);
    const bool any_left_out = !document["left_out"].empty();
    return stopped_status("create", failed, failed || would_not_boot > 0 || (flags.strict && any_left_out)
                                                ? exit_failure
                                                : exit_success);
  }
  std::printf("CreateIsoImage: %d\n", result);
  std::fflush(stdout);
  if (failed) tell_failure("create", reason);
  if (stopped) return stopped_status("create", failed, exit_failure);
  const int left_out = left_out_lines.report();
  // An image that would not boot is written only where there was none, and
  // is no success.
  const int would_not_boot = failed ? 0 : report_would_not_boot(image);
  if (flags.strict && left_out > 0) return exit_failure;
  return failed || would_not_boot > 0 ? exit_failure : exit_success;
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
