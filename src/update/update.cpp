// The image update flow. Changing an existing image in place is not part of
// this build yet: the export says so in the log and reports that nothing ran.
#include "frame/frame.h"
#include "pelcor.h"

extern "C" int UpdateIsoImage(const char* local_file) {
  dr_log("UpdateIsoImage: updating an image in place is not available in this build; %s not written.\r\n",
         local_file ? local_file : "(null)");
  return 0;
}
