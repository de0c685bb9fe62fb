// The program's stop switch, one of its data symbols (program.h).
#include "platform/stop.h"

#include <atomic>

#include "platform/layer.h"
#include "platform/program.h"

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
  layer::crt_fail(ERROR_OPERATION_ABORTED);
  return true;
}

}  // namespace win
