// The result of a step that can fail: nothing when it is done, else why it
// was abandoned. The message travels back to the one place that reports it
// (the flow that owns what the step was writing), so that a failure is told
// once, in the words of the step that met it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/conventions.h"

// What abandoned a step, for a caller that tells it in words of its own.
enum class failure_kind {
  step,           // the step's own failure: its message tells it
  image_refused,  // the image's structure was refused: `reason` says why, in the reader's words
};

struct abandoned {
  abandoned(std::string text, bool standard_error) : message(std::move(text)), on_standard_error(standard_error) {}
  abandoned(std::string text, failure_kind why, std::string words)
      : message(std::move(text)), kind(why), reason(std::move(words)) {}

  std::string message;
  bool on_standard_error = false;  // the system tells this one on standard error too
  failure_kind kind = failure_kind::step;
  std::string reason;  // with image_refused, what the reader found, without the step's frame
};

class [[nodiscard]] step_result {
 public:
  step_result() = default;
  step_result(std::nullopt_t) {}  // NOLINT: `return std::nullopt;` reads as "done"
  step_result(abandoned failure) : failure_(std::move(failure)) {}  // NOLINT

  // True when the step failed.
  explicit operator bool() const { return failure_.has_value(); }
  const abandoned& operator*() const { return *failure_; }
  const abandoned* operator->() const { return &*failure_; }

 private:
  std::optional<abandoned> failure_;
};

// A printf-style message, whole.
std::string describe(const char* format, ...) PRINTF_FORMAT(1, 2);

// A step abandoned with a printf-style message for the log, or for standard
// error and the log.
step_result logged(const char* format, ...) PRINTF_FORMAT(1, 2);
step_result on_standard_error(const char* format, ...) PRINTF_FORMAT(1, 2);
