// The commands status and refresh, run on the described machine.
#pragma once

// status SETUP_DIR: one line per file of the image that is not its source's,
// a summary line; the exit status (0 current, 1 not).
int run_status(const char* setup_dir);

// refresh SETUP_DIR: brings every changed file in, then answers as status
// does. The library's messages come first; `messages_end` is called after
// the last of them.
int run_refresh(const char* setup_dir, void (*messages_end)());
