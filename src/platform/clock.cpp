// The clock: the host's local time, or the moment SOURCE_DATE_EPOCH names.
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/win32.h"

namespace win {

std::time_t time_now() {
  // A build with SOURCE_DATE_EPOCH is reproducible: that moment is "now".
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(epoch, &end, 10);
    bool digits = *epoch != '\0';
    for (const char* c = epoch; *c != '\0'; ++c) digits = digits && *c >= '0' && *c <= '9';
    if (digits && errno == 0 && end != nullptr && *end == '\0')
      return static_cast<std::time_t>(v);
  }
  return std::time(nullptr);
}

std::tm local_time(std::time_t moment) {
  std::tm out{};
  ::localtime_r(&moment, &out);
  return out;
}

}  // namespace win
