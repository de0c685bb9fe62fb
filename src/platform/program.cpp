// The program's data symbols, found with the system's symbol lookup in the
// process's global scope (the program itself first).
#include "platform/program.h"

#include <dlfcn.h>

namespace win {

void* program_symbol(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }

}  // namespace win
