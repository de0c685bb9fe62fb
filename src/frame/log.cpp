// The diagnostic log: every message goes to standard output and, with one line
// feed, to PELCOR.log in the home directory. The file is opened, written and
// closed for each message, so every record is on disk when dr_log returns.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/frame.h"
#include "frame/run_lock.h"
#include "platform/owners.h"
#include "platform/win32.h"

std::string work_dir;

namespace {

bool first_call = true;
std::string log_path;
// The file the first call created, or found: later messages write into it
// alone.
bool log_created = false;
win::FileIdentity log_identity;
// Before every line of a process that writes into the log of another
// process's run (see first_open): "[process 4242] ". Empty for the run's own.
std::string record_mark;
void (*diverted)(const char* message) = nullptr;

constexpr char banner[] =
    "\n\n*******************************OB VA7  Debug Logs ********************\n"
    "ZV-TARVELON DR :PELCOR.Log\n";

// The record buffer holds 1024 bytes: at most 1022 characters of text, the line
// feed and the terminator. Longer messages are cut.
constexpr std::size_t message_buffer_size = 1024;

void write_all(win::HANDLE file, const char* bytes, std::size_t length) {
  win::DWORD written = 0;
  if (!win::WriteFile(file, bytes, static_cast<win::DWORD>(length), &written, nullptr) ||
      written != length) {
    win::printf("WriteFile for pelcor.dll failed with : %d\n", static_cast<int>(win::GetLastError()));
  }
}

// The log made afresh, the banner first: a new file of this run's. An
// earlier run's log (or a link) goes first; a folder, a pipe or a device
// stays, and no log is written.
void make_log(owned_handle& file) {
  if (win::remove_stale_name(log_path.c_str())) {
    file.reset(win::CreateFileA(log_path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::CREATE_NEW,
                                win::FILE_ATTRIBUTE_NORMAL, nullptr));
  } else {
    win::fprintf(win::standard_error(),
                 "%s is in the way of the log and was left as it is "
                 "(a folder, a pipe, a device, or a read-only or open file); no log is written "
                 "until it is removed. Error : [%d]\n",
                 log_path.c_str(), static_cast<int>(win::GetLastError()));
  }
  if (file) {
    log_created = win::file_identity(file.get(), &log_identity) != win::FALSE;
    write_all(file.get(), banner, sizeof banner - 1);
  }
}

// Opened for appending, a message lands at the end without a seek. Only a
// file is opened, never what a link names.
win::HANDLE open_for_appending() {
  return win::CreateFileA(log_path.c_str(), win::GENERIC_READ | win::FILE_APPEND_DATA,
                          win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING,
                          win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The first call's log. While a run of another process holds the home's run
// lock, its log is that run's: made afresh it would lose the run's later
// lines. This process then appends to it in place, every line marked with
// its number; else it makes the log afresh.
void first_open(owned_handle& file, const std::string& home) {
  if (unless_another_run(home, [&file] { make_log(file); })) return;
  file.reset(open_for_appending());
  if (!file) {
    // The run under way has no log to keep: this process's is a new one.
    make_log(file);
    return;
  }
  log_created = win::file_identity(file.get(), &log_identity) != win::FALSE;
  char mark[32];
  std::snprintf(mark, sizeof mark, "[process %lu] ", static_cast<unsigned long>(win::GetCurrentProcessId()));
  record_mark = mark;
  const std::string note = record_mark +
                           "The library was loaded while another run of this home held its run lock: this "
                           "process's lines follow that run's, each marked so.\n";
  write_all(file.get(), note.data(), note.size());
}

}  // namespace

std::string ask_home_directory() {
  // The component writes into a caller's buffer; a large one keeps any home whole.
  unsigned char block[261] = {};
  char buffer[4096] = {};
  win::PrepareHomeQuery(block);
  win::GetHomeDirectory(block, buffer, sizeof buffer);
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

void divert_log(void (*sink)(const char* message)) { diverted = sink; }

void reset_frame_state() {
  reset_version_value();
  first_call = true;
  work_dir.clear();
  log_path.clear();
  log_created = false;
  record_mark.clear();
}

int dr_log(const char* format, ...) {
  // The message is formatted once: standard output gets it whole, and the
  // log its first 1022 characters. Only a longer one (or one holding a NUL
  // byte) is formatted again for standard output.
  char message[message_buffer_size] = {};
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int formatted = std::vsnprintf(message, message_buffer_size - 1, format, args);
  va_end(args);
  std::size_t length = std::strlen(message);
  if (diverted) {
    va_end(again);
    diverted(message);
    return 0;
  }
  if (formatted >= 0 && static_cast<std::size_t>(formatted) == length) {
    win::printf("%s\n", message);
  } else {
    win::vprintf(format, again);
    win::printf("\n");
  }
  va_end(again);

  owned_handle file;
  if (first_call) {
    first_call = false;
    // The log's place is fixed here, for the life of the library; work_dir is
    // fixed by each run.
    const std::string home = ask_home_directory();
    log_path = home + "\\PELCOR.log";
    first_open(file, home);
  } else if (log_created) {
    // Whatever else took the log's name since (another file, a second name
    // of a file outside the home) is not written: as for a deleted log, the
    // message goes to standard output only.
    file.reset(open_for_appending());
    win::FileIdentity found;
    if (file && !(win::file_identity(file.get(), &found) && found == log_identity)) file.reset();
  }

  message[length++] = '\n';

  // Without a file (none made at load, or it is gone) the write goes to an
  // invalid handle and reports its error, as every other failed write does.
  if (record_mark.empty()) {
    write_all(file.get(), message, length);
  } else {
    // Every line of the record, so that none reads as the run's own.
    std::string record = record_mark;
    for (std::size_t i = 0; i < length; ++i) {
      record += message[i];
      if (message[i] == '\n' && i + 1 < length) record += record_mark;
    }
    write_all(file.get(), record.data(), record.size());
  }
  return 0;
}
