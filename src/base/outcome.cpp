// Formatting the message of an abandoned step.
#include "base/outcome.h"

#include <cstdarg>
#include <cstdio>

namespace {

std::string text_of(const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}

}  // namespace

std::string describe(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = text_of(format, args);
  va_end(args);
  return text;
}

step_result logged(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  abandoned failure{text_of(format, args), false};
  va_end(args);
  return failure;
}

step_result on_standard_error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  abandoned failure{text_of(format, args), true};
  va_end(args);
  return failure;
}
