// The program's stop switch, one of its data symbols (program.h).
#include "platform/stop.h"

#include <atomic>
#include <cerrno>

#include "platform/program.h"
#include "platform/windows/real.h"

namespace win {
namespace {

const std::atomic<int>* program_switch() {
  static const auto* const found = static_cast<const std::atomic<int>*>(program_symbol(stop_switch_name));
  return found;
}

}  // namespace

bool stop_asked() {
  const std::atomic<int>* const stop = program_switch();
  if (stop == nullptr || stop->load(std::memory_order_relaxed) == 0) return false;
  ::SetLastError(ERROR_OPERATION_ABORTED);
  errno = EINVAL;  // as the runtime maps a code it has no errno for
  return true;
}

}  // namespace win
