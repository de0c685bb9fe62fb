// The result of a step that can fail: nothing when it is done, else why it
// was abandoned. The message travels back to the one place that reports it
// (the flow that owns what the step was writing), so that a failure is told
// once, in the words of the step that met it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/conventions.h"

struct abandoned {
  std::string message;
  bool on_standard_error = false;  // the system tells this one on standard error too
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
