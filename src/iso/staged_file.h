// A file written beside its place and moved into it: every temporary image
// and every replaced file of the library is made this one way.
//
// The file is created afresh under its temporary name (what an earlier run
// left there goes first; a folder, a pipe or a device stays and is refused),
// written, flushed and, for an image, checked through the descriptor this run
// holds, and renamed over its place only while the temporary name still names
// that very file: a file put there by someone else (a copy, a hard link, a
// symbolic link) never takes the place. On any failure, or when the owner
// goes without moving it, only the file this run created is removed.
//
// The name is compared with the held file just before the rename; a file
// planted in the moment between the two would still be renamed. pelcor's own
// runs cannot do that: a run that writes in the home holds the home's run
// lock (frame/run_lock.h) for its whole length.
#pragma once

#include <string>
#include <vector>

#include "base/outcome.h"
#include "platform/owners.h"
#include "platform/win32.h"

class staged_file {
 public:
  // `temporary` is the name the file is written under, beside its place.
  explicit staged_file(std::string temporary);
  ~staged_file();
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;

  // Clears the temporary name and creates the file there, open for reading
  // and writing. False, with the last error, when that fails; in_the_way()
  // then tells whether something that stands at the name was left as it is.
  [[nodiscard]] bool create();
  bool in_the_way() const { return in_the_way_; }

  int fd() const { return fd_.get(); }
  const std::string& path() const { return temporary_; }

  // Writes the file's buffers through to the disk.
  step_result flush(const char* routine);
  // Checks the image held, with its findings in the log (machine_image.h);
  // `kept` are the lines it may keep of the image it replaces, and with
  // `no_image_in_place` one that would not boot still takes the place.
  [[nodiscard]] bool consistent(const char* routine, const std::vector<std::string>& kept = {},
                                bool no_image_in_place = false);
  // True while the temporary name names the file this run created.
  bool names_own_file() const;
  // Closes the file and renames it over `place`, if its temporary name
  // still names it.
  step_result move_into_place(const std::string& place, const char* routine);

  // Closes the file and removes it, if its name still names it and it was
  // not moved: a failed step leaves nothing of its own behind.
  void abandon();

 private:
  std::string temporary_;
  owned_descriptor fd_;
  win::FileIdentity identity_;
  bool created_ = false;
  bool in_the_way_ = false;
  bool moved_ = false;
};
