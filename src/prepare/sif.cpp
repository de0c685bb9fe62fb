// Setup information marker selection over the shared text-file rewriting.
#include "prepare/sif.h"

#include <cstring>
#include <string>

#include "format/setup_info.h"
#include "frame/frame.h"
#include "iso/textline.h"

bool text_rewrite::read_line(std::string& line) {
  if (write_failed || read_failed || nul_line != 0) return false;  // the copy is lost anyway
  if (read_whole_line(in.get(), line)) {
    ++lines;
    if (line.find('\0') == std::string::npos) return true;
    nul_line = lines;
    return false;
  }
  if (win::ferror(in.get())) {
    read_failed = true;
    error = win::GetLastError();
  }
  return false;
}

void text_rewrite::write(std::string_view text) {
  if (write_failed || read_failed || text.empty()) return;
  const std::string copy(text);  // fputs needs a terminated text
  if (win::fputs(copy.c_str(), out.get()) < 0) {
    write_failed = true;
    error = win::GetLastError();
  }
}

int rewrite_text_file(const char* routine, const char* path,
                      const std::function<void(text_rewrite&)>& edit) {
  const std::string temp = std::string(path) + "1";
  text_rewrite file;
  file.in.reset(win::fopen(path, "r"));
  if (!file.in) {
    dr_log("parse_cfg: couldn't open %s for reading.\r\n", path);
    return 0;
  }
  // The copy is a new file of this run's, never one a link at its name names.
  if (win::remove_stale_name(temp.c_str()))
    file.out.reset(win::fopen(temp.c_str(), "wx"));
  else
    dr_log("%s() : %s is in the way of the edited copy of [%s] and was left as it is "
           "(a folder, a pipe, a device, or a read-only or open file); the file "
           "stays unchanged until it is removed. Error : [%d]", routine, temp.c_str(), path,
           static_cast<int>(win::GetLastError()));
  if (!file.out) {
    dr_log("parse_cfg: couldn't open %s for reading.\r\n", temp.c_str());
    return 0;
  }

  edit(file);

  file.in.close();
  // Buffered lines reach the disk only here, so a full disk often shows first
  // at the close.
  if (!file.out.close() && !file.write_failed && !file.read_failed) {
    file.write_failed = true;
    file.error = win::GetLastError();
  }

  // A copy that may have lost lines must never replace the file.
  if (file.nul_line != 0) {
    dr_log("%s() : File [%s] holds a NUL byte in line %d, left unchanged.", routine, path,
           file.nul_line);
    win::DeleteFileA(temp.c_str());
    return 0;
  }
  if (file.read_failed) {
    dr_log("%s() : Could not read file [%s]. Error : [%d]", routine, path,
           static_cast<int>(file.error));
    win::DeleteFileA(temp.c_str());
    return 0;
  }
  if (file.write_failed) {
    dr_log("%s() : Could not write file [%s]. Error : [%d]", routine, temp.c_str(),
           static_cast<int>(file.error));
    win::DeleteFileA(temp.c_str());
    return 0;
  }
  if (!win::CopyFileA(temp.c_str(), path, win::FALSE)) {
    dr_log("%s() : Error CopyFile([%s]). Error : [%d]", routine, path,
           static_cast<int>(win::GetLastError()));
    win::DeleteFileA(temp.c_str());
    return 0;
  }
  win::DeleteFileA(temp.c_str());
  return 1;
}

namespace {

struct marker_pair {
  const char* off_start;
  const char* off_end;
  const char* on_start;
  const char* on_end;
};

// The off block keeps its markers and gains one ";" per line on every run; the
// on block loses its markers and the first character of each line, so it is
// switched on once. Inside a block only that block's end word is looked for.
int select_entry_set(const char* routine, const char* sif_path, const marker_pair& m) {
  return rewrite_text_file(routine, sif_path, [&m](text_rewrite& file) {
    std::string line;
    while (file.read_line(line)) {
      if (line.find(m.off_start) != std::string::npos) {
        file.write(line);
        while (file.read_line(line)) {
          if (line.find(m.off_end) != std::string::npos) {
            file.write(line);
            break;
          }
          file.write(std::string_view(&SETUP_INFO_COMMENT, 1));
          file.write(line);
        }
      } else if (line.find(m.on_start) != std::string::npos) {
        while (file.read_line(line)) {
          if (line.find(m.on_end) != std::string::npos) break;
          file.write(std::string_view(line).substr(1));
        }
      } else {
        file.write(line);
      }
    }
  });
}

}  // namespace

int SelectNewFilesEntrySetInSif(const char* sif_path) {
  return select_entry_set("SelectNewFilesEntrySetInSif", sif_path,
                          {"NEWFILES_FLPBOOTSTART", "NEWFILES_FLPBOOTEND", "NEWFILES_CDBOOTSTART",
                           "NEWFILES_CDBOOTEND"});
}

int SelectOBDREntrySetInSif(const char* sif_path) {
  return select_entry_set("SelectOBDREntrySetInSif", sif_path,
                          {"CDRSTART", "CDREND", "OBDRSTART", "OBDREND"});
}

int SelectCmdlineOBDREntrySetInSif(const char* sif_path) {
  return select_entry_set("SelectCmdlineOBDREntrySetInSif", sif_path,
                          {"CMDLINE_CDR_START", "CMDLINE_CDR_END", "CMDLINE_OBDR_START",
                           "CMDLINE_OBDR_END"});
}
