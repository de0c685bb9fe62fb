// The commands status and refresh, run on the described machine, and the
// report of the template list's lines a build leaves out.
#pragma once

#include <string>
#include <vector>

// The exit statuses of status and refresh.
inline constexpr int exit_current = 0;
inline constexpr int exit_not_current = 1;
inline constexpr int exit_could_not_tell = 3;

// status SETUP_DIR: one line per finding, each saying what brings the image
// current, then a summary line (with `json`, one JSON document instead);
// the exit status (0 current, 1 not, 3 could not tell).
int run_status(const char* setup_dir, bool json);

// refresh SETUP_DIR: brings the image current as status says, in place or by
// a full build, then answers as status does. The library's messages come
// first; `messages_end` is called after the last of them.
int run_refresh(const char* setup_dir, bool json, void (*messages_end)());

// The lines of the template list that the library's build leaves out, heard
// from the build itself (see set_left_out_teller) from the making of this
// object to its end: one build at a time.
class left_out_heard {
 public:
  left_out_heard();
  ~left_out_heard();
  left_out_heard(const left_out_heard&) = delete;
  left_out_heard& operator=(const left_out_heard&) = delete;

  // After a build: one line on standard error per line heard, and why, then
  // their count. Answers the number of such lines.
  int report() const;

  struct line {
    std::string text;
    std::string why;
  };
  const std::vector<line>& lines() const { return lines_; }

 private:
  std::vector<line> lines_;
};

// Before a build: the image it makes on the described machine.
std::string image_a_build_makes();

// After a build of `image` (as image_a_build_makes named it before): one
// line on standard error per link of the boot chain that keeps it from
// booting. Answers their number.
int report_would_not_boot(const std::string& image);

// Before a build: one line on standard error when the setup source does not
// exist on the machine (a mistyped SETUP_DIR), which the build goes on
// without. True when told.
bool report_missing_setup_source(const char* setup_dir);

