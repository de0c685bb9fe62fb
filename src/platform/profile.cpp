// WritePrivateProfileStringA: edits one line of an INI file and leaves every
// other line byte for byte as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/faults.h"
#include "platform/layer.h"

namespace win {
namespace {

using namespace layer;

struct Line {
  std::string text;  // without its line end
  std::string end;   // "\r\n", "\n" or "" for a last line without one
};

std::vector<Line> split_lines(const std::string& bytes) {
  std::vector<Line> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t lf = bytes.find('\n', i);
    Line l;
    if (lf == std::string::npos) {
      l.text = bytes.substr(i);
      i = bytes.size();
    } else {
      std::size_t stop = lf;
      if (stop > i && bytes[stop - 1] == '\r') --stop;
      l.text = bytes.substr(i, stop - i);
      l.end = bytes.substr(stop, lf + 1 - stop);
      i = lf + 1;
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The section a line opens, or nothing.
std::optional<std::string_view> section_of(std::string_view line) {
  std::string_view t = trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  t.remove_prefix(1);
  std::size_t close = t.find(']');
  if (close != std::string_view::npos) t = t.substr(0, close);
  return trim(t);
}

// The key a line of a section sets, or nothing (blank lines and comments).
std::optional<std::string_view> key_of(std::string_view line) {
  std::string_view t = trim(line);
  if (t.empty() || t.front() == ';') return std::nullopt;
  std::size_t eq = t.find('=');
  return trim(eq == std::string_view::npos ? t : t.substr(0, eq));
}

// Writes the new contents beside the file and renames them over it, so that
// a failed write leaves the old file whole.
DWORD replace_contents(const Resolved& r, const std::string& bytes) {
  return write_beside_and_rename(r.host, false, [&](int fd) {
    mode_t mode;
    if (r.exists) {
      mode = r.st.st_mode & 07777;
    } else {
      mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    return write_whole(fd, bytes.data(), bytes.size());
  });
}

// A bare file name is in the Windows directory, as on Windows.
std::string profile_name(const char* file) {
  std::string name = file;
  if (name.find_first_of("\\/:") == std::string::npos) {
    std::string windows = machine().system_directory;
    std::size_t cut = windows.find_last_of('\\');
    if (cut != std::string::npos) windows.resize(cut);
    name = windows + "\\" + name;
  }
  return name;
}

// Reads the whole host file into `bytes`: 0, or the Win32 error code.
DWORD read_whole(const std::string& host, std::string* bytes) {
  struct stat st {};
  int fd = open_without_waiting(host.c_str(), O_RDONLY | O_CLOEXEC, 0, &st);
  if (fd < 0) return error_from_errno(errno);
  char buf[8192];
  for (;;) {
    ssize_t n = faults::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      DWORD code = error_from_errno(errno);
      ::close(fd);
      return code;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

// The lines of a section: its head line and one past its last line, both
// the count of lines when the file has no such section.
struct Section {
  std::size_t head;
  std::size_t stop;
};

Section find_section(const std::vector<Line>& lines, const char* section) {
  Section found{lines.size(), lines.size()};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto s = section_of(lines[i].text);
    if (s && same_nocase(*s, section)) {
      found.head = i;
      break;
    }
  }
  if (found.head < lines.size())
    for (std::size_t i = found.head + 1; i < lines.size(); ++i)
      if (section_of(lines[i].text)) {
        found.stop = i;
        break;
      }
  return found;
}

// The line of the section that sets `key`, or the count of lines.
std::size_t find_key(const std::vector<Line>& lines, const Section& in, const char* key) {
  if (in.head < lines.size())
    for (std::size_t i = in.head + 1; i < in.stop; ++i) {
      auto k = key_of(lines[i].text);
      if (k && same_nocase(*k, key)) return i;
    }
  return lines.size();
}

// Gives the key's line a new value: the key's own spelling and spacing stay.
// True when the line changed.
bool set_value(Line& line, const char* value) {
  std::string& text = line.text;
  std::size_t eq = text.find('=');
  std::string kept = eq == std::string::npos ? std::string(trim(text)) + "=" : text.substr(0, eq + 1);
  if (eq != std::string::npos)
    for (std::size_t i = eq + 1; i < text.size() && (text[i] == ' ' || text[i] == '\t'); ++i)
      kept += text[i];
  std::string updated = kept + value;
  if (updated == text && !line.end.empty()) return false;
  text = updated;
  line.end = "\r\n";
  return true;
}

// Adds a key the section does not have: after the section's last line that
// is not blank, or in a new section at the end of the file.
void add_key(std::vector<Line>& lines, const Section& in, const char* section, const char* key,
             const char* value) {
  Line entry{std::string(key) + "=" + value, "\r\n"};
  if (in.head == lines.size()) {
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = "\r\n";
    lines.push_back(Line{std::string("[") + section + "]", "\r\n"});
    lines.push_back(entry);
    return;
  }
  std::size_t after = in.head + 1;
  for (std::size_t i = in.head + 1; i < in.stop; ++i)
    if (!trim(lines[i].text).empty()) after = i + 1;
  if (lines[after - 1].end.empty()) lines[after - 1].end = "\r\n";
  lines.insert(lines.begin() + static_cast<long>(after), entry);
}

// Makes the change the call asks for: without a key the section goes,
// without a value the key's line, else the key gets the value. True when
// the lines changed.
bool edit(std::vector<Line>& lines, const char* section, const char* key, const char* value) {
  const Section in = find_section(lines, section);
  if (key == nullptr) {
    if (in.head == lines.size()) return false;
    lines.erase(lines.begin() + static_cast<long>(in.head), lines.begin() + static_cast<long>(in.stop));
    return true;
  }
  const std::size_t at = find_key(lines, in, key);
  if (value == nullptr) {
    if (at == lines.size()) return false;
    lines.erase(lines.begin() + static_cast<long>(at));
    return true;
  }
  if (at < lines.size()) return set_value(lines[at], value);
  add_key(lines, in, section, key, value);
  return true;
}

}  // namespace

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (file == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (section == nullptr) {
    // All three empty asks to flush the profile cache; there is none.
    if (key == nullptr && value == nullptr) return TRUE;
    return fail(ERROR_INVALID_PARAMETER);
  }
  const std::string name = profile_name(file);
  auto r = resolve(name.c_str());
  if (!r) return FALSE;
  if (r->kind != Kind::file) return fail(ERROR_ACCESS_DENIED);
  if (r->exists && (S_ISDIR(r->st.st_mode) || read_only(r->st))) return fail(ERROR_ACCESS_DENIED);
  if (r->exists && share_blocks(r->st, ACCESS_READ | ACCESS_WRITE))
    return fail(ERROR_SHARING_VIOLATION);

  std::string bytes;
  if (r->exists) {
    if (DWORD code = read_whole(r->host, &bytes)) return fail(code);
  } else if (key == nullptr || value == nullptr) {
    return TRUE;  // nothing to delete in a file that does not exist
  }
  std::vector<Line> lines = split_lines(bytes);
  if (!edit(lines, section, key, value)) return TRUE;

  std::string out;
  for (const Line& l : lines) {
    out += l.text;
    out += l.end;
  }
  DWORD code = replace_contents(*r, out);
  if (code != 0) return fail(code);
  return TRUE;
}

}  // namespace win
