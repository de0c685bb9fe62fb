// The version value: the operating-system version the product hands to the
// library once, which decides the layout of the boot disk folders.
#include "frame/frame.h"

namespace {

// Fixed by the first GetZUZIVersion call of the process.
int version_value = 0;
bool version_not_set = true;

}  // namespace

void reset_version_value() {
  version_value = 0;
  version_not_set = true;
}

int version_value_of(int value) {
  if (version_not_set) {
    version_not_set = false;
    version_value = value;
  }
  return version_value;
}

bool uses_w2k_layout() { return version_value_of(-1) >= 4; }
