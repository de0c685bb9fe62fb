// The program's data symbols: exports of the process's program file.
#include "platform/program.h"

#include "platform/windows/real.h"

namespace win {

void* program_symbol(const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(nullptr), name));
}

}  // namespace win
