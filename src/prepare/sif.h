// Setup information file editing: the rewriting of a text file through its
// temporary copy, shared by every edit of txtsetup.sif, and the selection of
// the tape or CD variant of its marker blocks.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/owners.h"
#include "platform/win32.h"

// One rewrite in progress: the file being read and its temporary copy
// (the file's name with "1" appended) being written. The first failure of a
// read or a write is kept, so the copy is never put in place of the file when
// it may not be whole.
struct text_rewrite {
  owned_stream in;
  owned_stream out;
  bool read_failed = false;
  bool write_failed = false;
  win::DWORD error = 0;  // Win32 error code of the first failure
  int lines = 0;         // lines read so far
  int nul_line = 0;      // the first line that holds a NUL byte; 0 when none did

  // Reads the next line whole, with its line end, however long it is: a
  // line cut in pieces would have each piece edited as a line of its own (a
  // ";" in the middle of a long line, a character lost from its rest). False
  // at the end of the file, when reading failed, after a failed write, or at
  // a line holding a NUL byte: such a file is not text that the edits can
  // keep byte for byte (a file saved as UTF-16 is one), so it is left alone.
  bool read_line(std::string& line);
  // Writes text to the copy; after a failure nothing more is written.
  void write(std::string_view text);
};

// Rewrites the text file at `path` through `path` + "1": opens both (text
// mode), lets `edit` copy and change the lines, then copies the temporary file
// back over the file and deletes it. 1 when the file was rewritten; 0 when a
// file could not be opened (logged as "parse_cfg: couldn't open %s for
// reading.\r\n"), a line holds a NUL byte, or a read, a write or the copy
// back failed (logged under `routine`); the file is then exactly as it was and
// the temporary file is gone.
int rewrite_text_file(const char* routine, const char* path,
                      const std::function<void(text_rewrite&)>& edit);

// Marker selection: switches the off block's lines off (";" before each) and
// the on block's lines on (markers dropped, first character of each line
// removed). 1 when the file was rewritten, 0 when it was not (it is then
// unchanged).
int SelectNewFilesEntrySetInSif(const char* sif_path);     // CD boot
int SelectOBDREntrySetInSif(const char* sif_path);         // tape boot
int SelectCmdlineOBDREntrySetInSif(const char* sif_path);  // always
