// The commands status and refresh: is the recovery image current, and
// bringing it up to date. They need the library's internals (the template
// list read as creation reads it, the platform's name resolution, the
// updater), which the six exports do not offer, so the program runs them
// from the core archive on the described machine, as the tests do, instead
// of through the loaded library.
#include "status.h"

#include <cstdio>
#include <string>

#include "exports/exports.h"
#include "frame/frame.h"
#include "frame/run_lock.h"
#include "exports/status.h"
#include "platform/machine.h"
#include "platform/win32.h"

namespace {

constexpr int exit_current = 0;
constexpr int exit_not_current = 1;

// One line per file that is not the same, then the summary.
int print_status(const image_status& status) {
  win::fflush(nullptr);
  if (status.fault) {
    std::fflush(stdout);
    std::fprintf(stderr, "pelcor: %s\n", status.fault->c_str());
    return exit_not_current;
  }
  for (const file_state& file : status.files) {
    if (file.state == file_currency::same) continue;
    if (file.source.empty())
      std::printf("%-17s %s\n", currency_word(file.state), file.image_path.c_str());
    else
      std::printf("%-17s %s  %s\n", currency_word(file.state), file.image_path.c_str(), file.source.c_str());
  }
  std::string summary = status.image + (status.current() ? ": current, " : ": not current, ");
  summary += std::to_string(status.count(file_currency::same)) + " files the same";
  for (const file_currency state : {file_currency::changed, file_currency::source_missing,
                                    file_currency::source_unusable, file_currency::not_in_image,
                                    file_currency::not_listed}) {
    if (const int n = status.count(state); n > 0) summary += ", " + std::to_string(n) + " " + currency_word(state);
  }
  std::printf("%s\n", summary.c_str());
  std::fflush(stdout);
  return status.current() ? exit_current : exit_not_current;
}

}  // namespace

int run_status(const char* setup_dir) {
  win::load_machine();
  return print_status(ask_image_status(setup_dir));
}

int run_refresh(const char* setup_dir, void (*messages_end)()) {
  win::load_machine();
  // From the comparison to the swap: an image another run changes meanwhile
  // is not the one compared.
  run_lock lock;
  if (const step_result refused = lock.take(ask_home_directory(), "refresh")) {
    DllMain(nullptr, 1, nullptr);
    dr_log("%s", refused->message.c_str());
    win::fflush(nullptr);
    messages_end();
    std::fflush(stdout);
    std::string line = refused->message;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::fprintf(stderr, "pelcor: %s\n", line.c_str());
    return exit_not_current;
  }
  // Only the sizes are compared first: the bytes of the other files are
  // compared while the image is copied.
  image_status status = ask_image_status(setup_dir, false);
  // The refresh is logged as the library logs an update once it is loaded.
  DllMain(nullptr, 1, nullptr);
  const step_result failed = refresh_image(status);
  win::fflush(nullptr);
  messages_end();
  if (failed) {
    std::fflush(stdout);
    if (status.fault)
      std::fprintf(stderr, "pelcor: refresh: %s\n", status.fault->c_str());
    else
      std::fprintf(stderr, "pelcor: refresh: %s is left as it was: %s%s", status.image.c_str(),
                   failed->message.c_str(),
                   !failed->message.empty() && failed->message.back() == '\n' ? "" : "\n");
    return exit_not_current;
  }
  return print_status(status);
}
