// Build list generation from the template list.
#include "prepare/buildlist.h"

#include <string>
#include <string_view>

#include "frame/frame.h"
#include "iso/model.h"
#include "iso/textline.h"
#include "owners.h"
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
};

// Applies a section line's value; false when a line could not be written.
bool enter_section(template_state& st, std::string_view section, win::FILE* build_list) {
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

bool ReplaceFilePath(const char* argument, const char* template_path) {
  template_state st;
  st.argument = argument ? argument : "";

  char system_dir[260] = {};
  const win::UINT length = win::GetSystemDirectoryA(system_dir, sizeof system_dir);
  if (length == 0 || length >= sizeof system_dir) {
    dr_log("ReplaceFilePath() : Error GetSystemDirectory(). Error : [%d]",
           static_cast<int>(win::GetLastError()));
    system_dir[0] = '\0';
  }
  st.drivers_dir = std::string(system_dir) + "\\drivers\\";

  const std::string list_path = work_dir + "list.txt";
  owned_stream in(win::fopen(template_path, "r"));
  if (!in) {
    dr_log("parse_cfg: couldn't open %s for reading.\r\n", template_path);
    return false;
  }
  owned_stream out(win::fopen(list_path.c_str(), "w"));
  if (!out) {
    dr_log("parse_cfg: couldn't open %s for writinging.\r\n", list_path.c_str());
    return false;
  }

  bool written = true;
  win::DWORD write_error = 0;
  const auto note_write = [&](bool ok) {
    if (!ok && written) {
      written = false;
      write_error = win::GetLastError();
    }
  };
  const auto put_line = [&](const std::string& text) {
    note_write(win::fputs((text + "\n").c_str(), out.get()) >= 0);
  };

  // Lines are read whole and byte for byte: a piece of a long line written as
  // a line of its own, or a line cut at a NUL byte, would name the wrong file.
  std::string text;
  int lines = 0;
  int nul_line = 0;
  while (read_whole_line(in.get(), text)) {
    ++lines;
    if (text.find('\0') != std::string::npos) {
      nul_line = lines;
      break;
    }
    trim_trailing_space(text);
    std::size_t pos = 0;
    const std::string_view key = next_field(text, pos);
    if (key.empty()) continue;  // empty, or nothing but "="

    if (key == "boot_image") {
      const std::size_t equals = text.find('=');
      if (equals == std::string::npos) {
        put_line(text);  // no value: the build list reader reports the line
        continue;
      }
      const std::string boot = "boot_image=" + work_dir + text.substr(equals + 1);
      put_line(boot);
      dr_log("Boot image is processed for Full path %s\n", boot.c_str());
    } else if (key == "section") {
      const std::string_view value = next_field(text, pos);
      if (value.empty()) {
        dr_log("parse_cfg: no output file specified at line %d\n", lines);
        continue;
      }
      ++st.sections;
      st.section_seen = true;
      const std::string section(value);
      dr_log("CurrentSection is %s", section.c_str());
      note_write(enter_section(st, section, out.get()));
    } else if (key == "file" && st.section_seen) {
      const std::string value(next_field(text, pos));
      if (value.empty()) {
        dr_log("parse_cfg: no output file specified at line %d\n", lines);
        continue;
      }
      const bool from_drivers = st.scsi_marking && mark_listed_drivers(value.c_str());
      put_line("file=" + (from_drivers ? st.drivers_dir : st.prefix) + value);
    } else {
      // Other keys, and file lines before any section, are copied whole.
      put_line(text);
    }
  }

  bool read_whole = true;
  if (nul_line != 0) {
    read_whole = false;
    dr_log("ReplaceFilePath() : File [%s] holds a NUL byte in line %d, no build list written.",
           template_path, nul_line);
  } else if (win::ferror(in.get())) {
    read_whole = false;
    dr_log("ReplaceFilePath() : Could not read file [%s]. Error : [%d]", template_path,
           static_cast<int>(win::GetLastError()));
  }
  in.close();
  // Buffered lines reach the disk only at the close.
  note_write(out.close());
  // A list that lost lines would build an image that lacks files. Removing it
  // first also gives the log room on a full disk.
  if (!written || !read_whole) win::DeleteFileA(list_path.c_str());

  dr_log("Total Sections Found in this files are %d", st.sections);
  dr_log("Total Lines Processed = %d", lines);
  if (!written) {
    dr_log("ReplaceFilePath() : Could not write file [%s]. Error : [%d]", list_path.c_str(),
           static_cast<int>(write_error));
  }
  return written && read_whole;
}
