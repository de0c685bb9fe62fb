// Load and unload hooks of the shared object: the machine description is read,
// then the entry point runs with the Windows reasons (1 attach, 0 detach).
#include "exports/exports.h"
#include "frame/frame.h"
#include "platform/machine.h"

namespace {

__attribute__((constructor)) void on_load() {
  win::load_machine();
  DllMain(nullptr, 1, nullptr);
}

__attribute__((destructor)) void on_unload() { DllMain(nullptr, 0, nullptr); }

}  // namespace
