// How far a run that writes an image is, on one line of standard error
// rewritten in place: the share of the image written and the time left at
// the present speed. The library says nothing of its progress through its
// six exports, so the program watches the file the run stages in the home
// folder (KAVRY.ISO.new or CDBOOT.ISO.new for a build, REWRITE.001 for an
// update or a refresh) grow against the image's size, which the primary
// volume descriptor at sector 16 of that file holds from the first sectors on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "library.h"

class progress_line {
 public:
  // Shows the line while the object lives when `shown`; `home` is the host
  // folder the run stages its file in. The line is wiped at the end.
  progress_line(bool shown, std::string home);
  ~progress_line();
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  // One look at the staged file and, when it changed, a new line.
  void update();

 private:
  std::string home_;
  std::string staged_;
  std::optional<std::uint64_t> total_;
  std::chrono::steady_clock::time_point first_seen_;
  std::uint64_t first_bytes_ = 0;
  std::size_t width_ = 0;
  std::string shown_;
  std::optional<ticker> ticker_;
};

// The line for `written` bytes of `total` (none when the size is not known
// yet) with `seconds_left` at the present speed (none when not known yet).
std::string progress_text(std::uint64_t written, std::optional<std::uint64_t> total,
                          std::optional<std::uint64_t> seconds_left);
