// The commands status and refresh print what the library answered: is the
// recovery image current, and what bringing it up to date did. They need the
// library's internals (the template list read as creation reads it, the
// platform's name resolution, the disks' layout and the storage drivers asked
// in memory, the updater), which the six exports do not offer, so the program
// runs them from the core archive on the described machine, as the tests do,
// instead of through the loaded library: one run of the roof per command.
// The same reading tells, after a build, which lines the image does not hold.
#include "status.h"

#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "exports/status.h"
#include "json_output.h"
#include "library.h"
#include "platform/win32.h"

namespace {

// What a need is in a line's words.
const char* needs_phrase(finding_needs needs) {
  switch (needs) {
    case finding_needs::refresh:
      return "(refresh)";
    case finding_needs::create:
      return "(a full build)";
    case finding_needs::fix:
      return "(fix the home)";
  }
  return "";
}

// What brings the whole image current, after the summary's counts.
const char* remedy(const image_status& status) {
  switch (status.needs()) {
    case finding_needs::refresh:
      return "pelcor refresh brings it current";
    case finding_needs::create:
      return "a full build brings it current (pelcor refresh runs one)";
    case finding_needs::fix:
      return "fix the home first (the lines marked so), then refresh";
  }
  return "";
}

std::string finding_line(const finding& f) {
  char word[32];
  // A disk's line starts with the disk's name: "disk 0".
  if (f.kind == finding_kind::disk) {
    std::snprintf(word, sizeof word, "%-17s ", f.name.c_str());
    return word + f.state + "  " + needs_phrase(f.needs);
  }
  std::string line = f.name;
  if (!f.source.empty()) line += "  " + f.source;
  if (f.state != f.word) line += ": " + f.state;
  std::snprintf(word, sizeof word, "%-17s ", f.word.c_str());
  return word + line + "  " + needs_phrase(f.needs);
}

// The findings, the notes and the summary line on standard output.
void print_lines(const image_status& status) {
  const finding* none = nullptr;
  for (const finding& f : status.findings)
    if (f.kind == finding_kind::image && f.word == "no image") none = &f;
  for (const finding& f : status.findings)
    if (&f != none) std::printf("%s\n", finding_line(f).c_str());
  for (const std::string& note : status.notes) std::printf("%-17s %s\n", "note", note.c_str());
  // Without an image there is nothing to count: what to do is the summary.
  if (none != nullptr) {
    std::printf("%s: %s\n", status.image.c_str(), none->state.c_str());
    return;
  }
  std::string summary = status.image + (status.current() ? ": current, " : ": not current, ");
  summary += std::to_string(status.count(file_currency::same)) + " files the same";
  // The findings counted by their words, in the order they were first told.
  std::vector<std::pair<std::string, int>> counts;
  for (const finding& f : status.findings) {
    auto at = std::find_if(counts.begin(), counts.end(), [&f](const auto& c) { return c.first == f.word; });
    if (at == counts.end()) counts.emplace_back(f.word, 1);
    else ++at->second;
  }
  for (const auto& [word, n] : counts) summary += ", " + std::to_string(n) + " " + word;
  if (const int n = status.count(file_currency::not_listed); n > 0 && status.current())
    summary += ", " + std::to_string(n) + " not listed";
  if (!status.current()) summary += std::string("; ") + remedy(status);
  std::printf("%s\n", summary.c_str());
}

json_document findings_document(const std::vector<finding>& findings) {
  json_document document = json_document::array();
  for (const finding& f : findings) {
    json_document one;
    one["kind"] = kind_word(f.kind);
    one["name"] = f.name;
    one["state"] = f.state;
    one["needs"] = needs_word(f.needs);
    if (!f.source.empty()) one["source"] = f.source;
    document.push_back(one);
  }
  return document;
}

json_document document_of(const image_status& status) {
  json_document document;
  document["image"] = status.image;
  document["current"] = status.current();
  if (status.fault) document["error"] = *status.fault;
  document["needs"] = status.current() || status.fault ? json_document() : json_document(needs_word(status.needs()));
  document["files_same"] = status.count(file_currency::same);
  document["findings"] = findings_document(status.findings);
  document["notes"] = status.notes;
  return document;
}

// The reason a question could not be answered, on standard error.
void tell_fault(const char* command, const image_status& status) {
  std::fflush(stdout);
  std::fprintf(stderr, "pelcor: %s: could not tell whether the image is current: %s\n", command,
               status.fault->c_str());
}

// Prints the answer; the exit status.
int answer(const char* command, const image_status& status, bool json, json_document extra = {}) {
  win::fflush(nullptr);
  if (status.fault) tell_fault(command, status);
  if (json) {
    json_document document = document_of(status);
    for (auto& [key, value] : extra.items()) document[key] = value;
    print_json(document);
  } else if (!status.fault) {
    print_lines(status);
  }
  std::fflush(stdout);
  if (status.fault) return exit_could_not_tell;
  return status.current() ? exit_current : exit_not_current;
}

// One left-out line on standard error.
void tell_left_out_line(const std::string& line, const std::string& why) {
  std::fprintf(stderr, "pelcor: left out of the image: %s: %s\n", line.c_str(), why.c_str());
}

// The count of the left-out lines told, on standard error; the count.
int tell_left_out_count(int told) {
  if (told > 0)
    std::fprintf(stderr, "pelcor: %d line%s of the template list %s not in the image\n", told, told == 1 ? "" : "s",
                 told == 1 ? "is" : "are");
  return told;
}

// The left-out lines among the findings, on standard error; their count.
int tell_left_out(const image_status& status) {
  int told = 0;
  for (const finding& f : status.findings) {
    if (f.kind != finding_kind::template_line || f.word != "left out") continue;
    tell_left_out_line(f.name, f.state);
    ++told;
  }
  return tell_left_out_count(told);
}

// Where the teller puts what it hears: the left_out_heard alive, if any.
std::vector<left_out_heard::line>* heard_into = nullptr;

void hear_left_out(const char* line, const char* why) {
  if (heard_into) heard_into->push_back({line, why});
}

}  // namespace

int run_status(const char* setup_dir, bool json) { return answer("status", machine_status(setup_dir), json); }

int run_refresh(const char* setup_dir, bool json, void (*messages_end)()) {
  const refresh_answer done = machine_refresh(setup_dir);
  messages_end();
  const image_status& status = done.status;
  std::string said;
  switch (done.done) {
    case refresh_done::locked_out: {
      std::fflush(stdout);
      std::string line = done.why;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      std::fprintf(stderr, "pelcor: %s\n", line.c_str());
      return exit_not_current;
    }
    case refresh_done::could_not_tell:
      return answer("refresh", status, json);
    case refresh_done::failed:
      std::fflush(stdout);
      std::fprintf(stderr, "pelcor: refresh: %s is left as it was: %s%s", status.image.c_str(), done.why.c_str(),
                   !done.why.empty() && done.why.back() == '\n' ? "" : "\n");
      if (json) {
        json_document document = document_of(status);
        document["done"] = done_word(done.done);
        document["error"] = done.why;
        print_json(document);
      }
      return exit_not_current;
    case refresh_done::refused:
      said = "refresh: nothing done: " + done.why;
      break;
    case refresh_done::full_build:
      said = "refresh: a full build, as create makes it (CreateIsoImage: " + std::to_string(done.build_result) + ")";
      break;
    case refresh_done::in_place:
      said = "refresh: in place, " + std::to_string(status.replaced) + " file" + (status.replaced == 1 ? "" : "s") +
             " brought in";
      break;
    case refresh_done::nothing:
      break;
  }
  if (!json && !said.empty()) std::printf("%s\n", said.c_str());
  std::fflush(stdout);
  if (!status.fault) tell_left_out(status);
  json_document extra;
  extra["done"] = done_word(done.done);
  extra["before"] = findings_document(done.before);
  return answer("refresh", status, json, extra);
}

int dry_run_refresh(const char* setup_dir, bool json) {
  const image_status status = machine_status(setup_dir);
  if (status.fault) return answer("refresh", status, json);
  const refresh_done choice = refresh_choice(status);
  std::string would;
  switch (choice) {
    case refresh_done::nothing:
      would = "refresh: nothing to do, the image is current";
      break;
    case refresh_done::refused:
      would = std::string("refresh: would do nothing: ") + refresh_refused_why;
      break;
    case refresh_done::full_build:
      would = "refresh: would run a full build, as create makes it; nothing was written";
      break;
    default: {
      const int files = status.count(file_currency::changed);
      const bool disks = std::any_of(status.findings.begin(), status.findings.end(),
                                     [](const finding& f) { return f.kind == finding_kind::disk; });
      if (files == 0 && !disks) {
        would = "refresh: would leave the image as it is: nothing it can bring in; fix the home first";
      } else {
        would = "refresh: would bring " + std::to_string(files + (disks ? 1 : 0)) + " file" +
                (files + (disks ? 1 : 0) == 1 ? "" : "s") + " in, in place" +
                (disks ? " (a fresh partition snapshot with them)" : "") + "; nothing was written";
      }
    }
  }
  // A refresh leaves lines out when the home needs a fix, or refuses.
  const int status_code = status.any(finding_needs::fix) || choice == refresh_done::refused ? 1 : 0;
  if (json) {
    json_document extra;
    extra["dry_run"] = true;
    extra["would"] = done_word(choice);
    answer("refresh", status, json, extra);
  } else {
    answer("refresh", status, json);
    std::printf("%s\n", would.c_str());
    std::fflush(stdout);
  }
  return status_code;
}

left_out_heard::left_out_heard() {
  heard_into = &lines_;
  set_left_out_teller(hear_left_out);
}

left_out_heard::~left_out_heard() {
  set_left_out_teller(nullptr);
  heard_into = nullptr;
}

int left_out_heard::report() const {
  std::fflush(stdout);
  for (const line& heard : lines_) tell_left_out_line(heard.text, heard.why);
  return tell_left_out_count(static_cast<int>(lines_.size()));
}

std::string image_a_build_makes() { return machine_image_to_build(); }

int report_would_not_boot(const std::string& image) {
  const image_status status = machine_image_boot_chain(image);
  std::fflush(stdout);
  int broken = 0;
  for (const finding& f : status.findings) {
    if (f.kind != finding_kind::boot) continue;
    std::fprintf(stderr, "pelcor: %s would not boot: %s\n", f.name.c_str(), f.state.c_str());
    ++broken;
  }
  return broken;
}

bool report_missing_setup_source(const char* setup_dir) {
  if (machine_path_exists(setup_dir)) return false;
  std::fflush(stdout);
  std::fprintf(stderr, "pelcor: the setup source %s does not exist; the build leaves out every line that takes a file from it\n",
               setup_dir);
  return true;
}

