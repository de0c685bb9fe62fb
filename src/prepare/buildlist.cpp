// Build list generation from the template list.
#include "prepare/buildlist.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/frame.h"
#include "iso/model.h"
#include "iso/textline.h"
#include "platform/owners.h"
#include "prepare/scsi.h"

namespace {

// The run of characters other than "=" at or after `pos`, leading "=" skipped;
// `pos` moves past it. Empty when there is none.
std::string_view next_field(std::string_view text, std::size_t& pos) {
  const std::size_t start = text.find_first_not_of('=', pos);
  if (start == std::string_view::npos) {
    pos = text.size();
    return {};
  }
  std::size_t end = text.find('=', start);
  if (end == std::string_view::npos) end = text.size();
  pos = end;
  return text.substr(start, end - start);
}

struct template_state {
  std::string argument;
  std::string drivers_dir;
  std::string prefix;         // path prefix of the current section
  bool section_seen = false;  // file lines are rewritten from the first section on
  bool scsi_marking = false;  // inside DCSCSI .. DCEND
  int sections = 0;
  int lines = 0;  // lines read, dropped ones included
};

// Where the build list's lines go, one at a time without their line end;
// false when a line could not be written.
using line_sink = std::function<bool(const std::string&)>;

// Applies a section line's value; false when a line could not be written.
bool enter_section(template_state& st, std::string_view section, const line_sink& build_list) {
  if (section == "CDSIGN") {
    // The argument names the setup directory (...\I386); its parent holds the
    // CD signature files.
    st.prefix = st.argument.size() >= 4 ? st.argument.substr(0, st.argument.size() - 4) : "";
  } else if (section == "BOOTDR") {
    st.prefix = work_dir + "bootdisk\\";
  } else if (section == "BOOTDR1") {
    st.prefix = work_dir + "bootdisk.1\\";
  } else if (section == "BOOTDR2") {
    st.prefix = work_dir + "bootdisk.2\\";
  } else if (section == "BOOTDRW2K") {
    st.prefix = work_dir + "bootdisk.w2k\\";
  } else if (section == "BOOTDISK") {
    st.prefix = work_dir + "\\";
  } else if (section == "NTI386") {
    st.prefix = st.argument + "\\";
  } else if (section == "DRSPEC") {
    st.prefix = work_dir;
  } else if (section == "DCSCSI") {
    st.prefix = st.argument + "\\";
    st.scsi_marking = true;
  } else if (section == "DCEND") {
    st.scsi_marking = false;
    return add_unlisted_driver_files(st.drivers_dir.c_str(), build_list);
  } else {
    dr_log("\r\nJunk Section found");
  }
  return true;
}

}  // namespace

namespace {

// The system's driver folder, followed by a backslash; the folder's name is
// empty (logged) when the system does not tell it.
std::string system_drivers_dir() {
  char system_dir[260] = {};
  const win::UINT length = win::GetSystemDirectoryA(system_dir, sizeof system_dir);
  if (length == 0 || length >= sizeof system_dir) {
    dr_log("ReplaceFilePath() : Error GetSystemDirectory(). Error : [%d]",
           static_cast<int>(win::GetLastError()));
    system_dir[0] = '\0';
  }
  return std::string(system_dir) + "\\drivers\\";
}

// The build list being written; the first write that failed keeps its Win32 code.
struct list_writer {
  line_sink out;
  bool written = true;
  win::DWORD write_error = 0;

  void note(bool ok) {
    if (!ok && written) {
      written = false;
      write_error = win::GetLastError();
    }
  }
  void put_line(const std::string& text) { note(out(text)); }
};

// One line of the template list (trimmed, free of NUL bytes, line number
// `line`) turned into what the build list gets.
void translate_line(template_state& st, const std::string& text, int line, list_writer& list) {
  std::size_t pos = 0;
  const std::string_view key = next_field(text, pos);
  if (key.empty()) return;  // empty, or nothing but "="

  if (key == "boot_image") {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      list.put_line(text);  // no value: the build list reader reports the line
      return;
    }
    const std::string boot = "boot_image=" + work_dir + text.substr(equals + 1);
    list.put_line(boot);
    dr_log("Boot image is processed for Full path %s\n", boot.c_str());
  } else if (key == "section") {
    const std::string_view value = next_field(text, pos);
    if (value.empty()) {
      dr_log("parse_cfg: no output file specified at line %d\n", line);
      return;
    }
    ++st.sections;
    st.section_seen = true;
    const std::string section(value);
    dr_log("CurrentSection is %s", section.c_str());
    list.note(enter_section(st, section, list.out));
  } else if (key == "file" && st.section_seen) {
    const std::string value(next_field(text, pos));
    if (value.empty()) {
      dr_log("parse_cfg: no output file specified at line %d\n", line);
      return;
    }
    const bool from_drivers = st.scsi_marking && mark_listed_drivers(value.c_str());
    list.put_line("file=" + (from_drivers ? st.drivers_dir : st.prefix) + value);
  } else {
    // Other keys, and file lines before any section, are copied whole.
    list.put_line(text);
  }
}

// Translates every line of the template list open on `in` into `list`;
// false (logged) when the list was not read whole.
bool translate_template(template_state& st, win::FILE* in, const char* template_path, list_writer& list) {
  // Lines are read whole and byte for byte: a piece of a long line written as
  // a line of its own, or a line cut at a NUL byte, would name the wrong file.
  std::string text;
  int lines = 0;
  int nul_line = 0;
  while (read_whole_line(in, text)) {
    ++lines;
    if (text.find('\0') != std::string::npos) {
      nul_line = lines;
      break;
    }
    trim_trailing_space(text);
    translate_line(st, text, lines, list);
  }
  st.lines = lines;
  if (nul_line != 0) {
    dr_log("ReplaceFilePath() : File [%s] holds a NUL byte in line %d, no build list written.",
           template_path, nul_line);
    return false;
  }
  if (win::ferror(in)) {
    dr_log("ReplaceFilePath() : Could not read file [%s]. Error : [%d]", template_path,
           static_cast<int>(win::GetLastError()));
    return false;
  }
  return true;
}

void log_totals(const template_state& st) {
  dr_log("Total Sections Found in this files are %d", st.sections);
  dr_log("Total Lines Processed = %d", st.lines);
}

}  // namespace

bool ReplaceFilePath(const char* argument, const char* template_path) {
  template_state st;
  st.argument = argument ? argument : "";
  st.drivers_dir = system_drivers_dir();

  const std::string list_path = work_dir + "list.txt";
  owned_stream in(win::fopen(template_path, "r"));
  if (!in) {
    dr_log("parse_cfg: couldn't open %s for reading.\r\n", template_path);
    return false;
  }
  // The list is a new file of this run's, never one a link at its name names.
  owned_stream out;
  if (win::remove_stale_name(list_path.c_str()))
    out.reset(win::fopen(list_path.c_str(), "wx"));
  else
    dr_log("ReplaceFilePath() : %s is in the way of the build list and was left as it is "
           "(a folder, a pipe, a device, or a read-only or open file); no image can be "
           "made until it is removed. Error : [%d]", list_path.c_str(), static_cast<int>(win::GetLastError()));
  if (!out) {
    dr_log("parse_cfg: couldn't open %s for writinging.\r\n", list_path.c_str());
    return false;
  }
  win::FILE* const stream = out.get();
  list_writer list{[stream](const std::string& line) { return win::fputs((line + "\n").c_str(), stream) >= 0; }};

  const bool read_whole = translate_template(st, in.get(), template_path, list);
  in.close();
  // Buffered lines reach the disk only at the close.
  list.note(out.close());
  // A list that lost lines would build an image that lacks files. Removing it
  // first also gives the log room on a full disk.
  if (!list.written || !read_whole) win::DeleteFileA(list_path.c_str());

  log_totals(st);
  if (!list.written) {
    dr_log("ReplaceFilePath() : Could not write file [%s]. Error : [%d]", list_path.c_str(),
           static_cast<int>(list.write_error));
  }
  return list.written && read_whole;
}

bool build_list_lines(const char* argument, const char* template_path, std::vector<std::string>& lines) {
  template_state st;
  st.argument = argument ? argument : "";
  st.drivers_dir = system_drivers_dir();
  lines.clear();

  owned_stream in(win::fopen(template_path, "r"));
  if (!in) {
    dr_log("parse_cfg: couldn't open %s for reading.\r\n", template_path);
    return false;
  }
  list_writer list{[&lines](const std::string& line) {
    lines.push_back(line);
    return true;
  }};
  const bool read_whole = translate_template(st, in.get(), template_path, list);
  log_totals(st);
  return read_whole;
}
