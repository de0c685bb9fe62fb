// What keeps an image from being current, in words, and the refresh that
// brings it current: in place, by a full build, or not at all.
#include "status/status.h"

#include <algorithm>
#include <new>

#include "frame/frame.h"
#include "frame/run_lock.h"
#include "platform/owners.h"
#include "platform/win32.h"

const char* kind_word(finding_kind kind) {
  switch (kind) {
    case finding_kind::file:
      return "file";
    case finding_kind::disk:
      return "disk";
    case finding_kind::driver:
      return "driver";
    case finding_kind::template_line:
      return "template";
    case finding_kind::medium:
      return "medium";
    case finding_kind::boot:
      return "boot";
    case finding_kind::image:
      return "image";
  }
  return "?";
}

const char* needs_word(finding_needs needs) {
  switch (needs) {
    case finding_needs::refresh:
      return "refresh";
    case finding_needs::create:
      return "create";
    case finding_needs::fix:
      return "fix";
  }
  return "?";
}

int image_status::count(file_currency state) const {
  return static_cast<int>(std::count_if(files.begin(), files.end(), [state](const file_state& f) { return f.state == state; }));
}

bool image_status::current() const { return !fault && findings.empty(); }

bool image_status::any(finding_needs wanted) const {
  return std::any_of(findings.begin(), findings.end(), [wanted](const finding& f) { return f.needs == wanted; });
}

finding_needs image_status::needs() const {
  if (any(finding_needs::fix)) return finding_needs::fix;
  if (any(finding_needs::create)) return finding_needs::create;
  return finding_needs::refresh;
}

const char* done_word(refresh_done done) {
  switch (done) {
    case refresh_done::nothing:
      return "nothing";
    case refresh_done::in_place:
      return "in place";
    case refresh_done::full_build:
      return "full build";
    case refresh_done::refused:
      return "refused";
    case refresh_done::locked_out:
      return "locked out";
    case refresh_done::could_not_tell:
      return "could not tell";
    case refresh_done::failed:
      return "failed";
  }
  return "?";
}

step_result refresh_in_place(image_status& status) {
  if (status.fault) {
    // What the reading met is what the log must tell.
    for (const std::string& message : status.messages) dr_log("%s", message.c_str());
    const step_result failed = logged("refresh: %s.\r\n", status.fault->c_str());
    report(*failed);
    return failed;
  }

  for (const file_state& file : status.files) {
    if (file.state == file_currency::same || file.state == file_currency::changed ||
        file.state == file_currency::same_size)
      continue;
    dr_log("refresh: %s %s%s%s, left as it is.\r\n", file.image_path.c_str(), currency_word(file.state),
           file.source.empty() ? "" : " ", file.source.c_str());
  }
  const bool to_compare = std::any_of(status.files.begin(), status.files.end(), [](const file_state& f) {
    return f.state == file_currency::changed || f.state == file_currency::same_size;
  });
  if (!to_compare) return std::nullopt;

  step_result result;
  int replaced = 0;
  {
    owned_descriptor image(win::_open(status.image.c_str(), win::_O_RDONLY | win::_O_BINARY));
    if (!image) {
      result = logged("parse_cfg: Couldn't open CD image %s\n", status.image.c_str());
    } else {
      rewrite_file rewrite;
      try {
        result = refresh_files(image, status.image, status.files, replaced, rewrite);
      } catch (const std::bad_alloc&) {
        result = logged("parse_cfg: there is not memory enough to change %s.\r\n", status.image.c_str());
      }
    }
  }
  if (result) {
    report(*result);
    dr_log("parse_cfg: %s is left as it was.\r\n", status.image.c_str());
    return result;
  }
  // The files brought in are findings no more, nor is a layout whose new
  // snapshot came in with them.
  const auto brought_in = [&status](const std::string& path) {
    return std::any_of(status.files.begin(), status.files.end(), [&path](const file_state& f) {
      return f.image_path == path && f.state == file_currency::same;
    });
  };
  status.findings.erase(std::remove_if(status.findings.begin(), status.findings.end(),
                                       [&brought_in](const finding& f) {
                                         return f.kind == finding_kind::file ||
                                                (f.kind == finding_kind::disk && f.needs == finding_needs::refresh &&
                                                 brought_in(f.source));
                                       }),
                        status.findings.end());
  status.replaced = replaced;
  if (replaced == 0) return std::nullopt;
  win::printf("Finshed updating image file\n");
  for (int i = 0; i < replaced; ++i) dr_log("Finished Updating the kavry.iso file with  file.\r\n");
  return std::nullopt;
}

const char* const refresh_refused_why =
    "the image needs a full build, which would leave out the lines to fix; fix the home first";

refresh_done refresh_choice(const image_status& status) {
  if (status.current()) return refresh_done::nothing;
  // Without an image that can be read, a build loses nothing.
  const bool image_kept = std::none_of(status.findings.begin(), status.findings.end(),
                                       [](const finding& f) { return f.kind == finding_kind::image; });
  // A full build would leave the lines to fix out, and with them what the
  // image still holds of them: nothing is built until the home is fixed.
  if (status.any(finding_needs::create) && status.any(finding_needs::fix) && image_kept) return refresh_done::refused;
  if (status.any(finding_needs::create)) return refresh_done::full_build;
  return refresh_done::in_place;
}

refresh_answer bring_current(const char* argument, const refresh_runs& runs) {
  refresh_answer answer;
  // From the comparison to the swap: an image another run changes meanwhile
  // is not the one compared.
  run_lock lock;
  if (const step_result refused = lock.take(ask_home_directory(), "refresh")) {
    runs.begin_logged();
    dr_log("%s", refused->message.c_str());
    win::fflush(nullptr);
    answer.done = refresh_done::locked_out;
    answer.why = refused->message;
    return answer;
  }
  // Only the sizes are compared first: the bytes of the other files are
  // compared while the image is copied.
  image_status& status = answer.status;
  status = runs.ask(argument, false);
  if (status.fault) {
    answer.done = refresh_done::could_not_tell;
    return answer;
  }
  answer.before = status.findings;

  const refresh_done choice = refresh_choice(status);
  if (choice == refresh_done::refused) {
    answer.done = refresh_done::refused;
    answer.why = refresh_refused_why;
    status = runs.ask(argument, true);
    return answer;
  }
  // The refresh is logged as the library logs a build or an update once it
  // is loaded.
  runs.begin_logged();
  if (choice == refresh_done::full_build) {
    // The whole creation flow, exactly as create runs it.
    answer.build_result = runs.build(argument);
    win::fflush(nullptr);
    answer.done = refresh_done::full_build;
    status = runs.ask(argument, true);
    return answer;
  }
  if (std::any_of(status.findings.begin(), status.findings.end(),
                  [](const finding& f) { return f.build_writes && f.needs == finding_needs::refresh; })) {
    // What a build writes itself comes in as the build writes it now, never
    // as the home held it: written afresh in the home (a snapshot as an
    // update writes it), it comes in with the changed files in the same pass.
    runs.own_files();
    status = runs.ask(argument, false);
  }
  const step_result failed = status.fault ? step_result{} : runs.in_place(status);
  win::fflush(nullptr);
  if (failed) {
    answer.done = refresh_done::failed;
    answer.why = failed->message;
  } else if (status.replaced > 0) {
    answer.done = refresh_done::in_place;
  }
  return answer;
}
