// The image creation flow.
#include "frame/frame.h"
#include "pelcor.h"

extern "C" int CreateIsoImage(const char* setup_source) {
  dr_log("Enter CreateIsoImage()");
  (void)setup_source;
  return 0;
}
