// The machine description: a TOML file that says which host files stand for
// the drives, volumes, disks and registry keys of the Windows machine.
#include <toml++/toml.h>

#include "platform/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/layer.h"

namespace win {
namespace layer {
namespace {

namespace fs = std::filesystem;

// Made on first use: the load hook may ask for the machine before the static
// objects of this file would have been constructed.
Machine& current() {
  static Machine m;
  return m;
}
bool g_loaded = false;

Machine host_machine() {
  Machine m;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr) {
    m.home = cwd;
    m.has_home = true;
  }
  return m;
}

// Collects the faults of one description; every fault is reported, then the
// machine is empty.
struct Loader {
  std::string file;
  fs::path folder;
  Machine m;
  bool failed = false;

  std::vector<std::pair<unsigned, std::string>> faults;

  void fault(const toml::source_region& where, const std::string& what) {
    fault(static_cast<unsigned>(where.begin.line), what);
  }
  void fault(unsigned line, const std::string& what) {
    failed = true;
    faults.emplace_back(line, what);
  }

  // The faults in the order of their lines (tables are read in key order).
  void report() {
    std::stable_sort(faults.begin(), faults.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [line, what] : faults) {
      if (line > 0)
        std::fprintf(stderr, "%s:%u: %s\n", file.c_str(), line, what.c_str());
      else
        std::fprintf(stderr, "%s: %s\n", file.c_str(), what.c_str());
    }
    faults.clear();
  }

  std::optional<std::string> text(const toml::key& k, const toml::node& v, const std::string& what) {
    if (auto s = v.value<std::string>()) return *s;
    fault(v.source().begin.line ? v.source() : k.source(), what + " '" + std::string(k.str()) +
                                                             "' must be a string");
    return std::nullopt;
  }

  std::string host_file(const std::string& value) {
    fs::path p(value);
    if (p.is_relative()) p = folder / p;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }

  std::optional<char> letter(const toml::key& k, const char* table) {
    std::string_view name = k.str();
    if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])))
      return static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    fault(k.source(), std::string("[") + table + "]: '" + std::string(name) +
                          "' is not a drive letter (one letter A to Z)");
    return std::nullopt;
  }

  const toml::table* table_of(const toml::key& k, const toml::node& v) {
    if (const toml::table* t = v.as_table()) return t;
    fault(k.source(), "'" + std::string(k.str()) + "' must be a table");
    return nullptr;
  }

  void drives(const toml::table& t) {
    for (auto&& [k, v] : t) {
      auto d = letter(k, "drives");
      auto s = text(k, v, "[drives]: drive");
      if (!d || !s) continue;
      std::string host = host_file(*s);
      std::error_code ec;
      if (!fs::is_directory(host, ec)) {
        fault(v.source(), "[drives]: the host directory '" + host + "' of drive " +
                              std::string(1, *d) + " does not exist");
        continue;
      }
      m.drives[*d] = host;
    }
  }

  bool device_file(const toml::node& v, const std::string& host, const std::string& what) {
    std::error_code ec;
    auto st = fs::status(host, ec);
    if (ec || !fs::exists(st)) {
      fault(v.source(), what + ": the host file '" + host + "' does not exist");
      return false;
    }
    if (fs::is_directory(st)) {
      fault(v.source(), what + ": the host file '" + host + "' is a folder, not a disk image or a device");
      return false;
    }
    return true;
  }

  void volumes(const toml::table& t) {
    for (auto&& [k, v] : t) {
      auto d = letter(k, "volumes");
      auto s = text(k, v, "[volumes]: volume");
      if (!d || !s) continue;
      std::string host = host_file(*s);
      if (device_file(v, host, "[volumes]")) m.volumes[*d] = host;
    }
  }

  void physical_drives(const toml::table& t) {
    for (auto&& [k, v] : t) {
      std::string_view name = k.str();
      bool digits = !name.empty() && name.size() <= 6;
      for (char c : name) digits = digits && std::isdigit(static_cast<unsigned char>(c));
      auto s = text(k, v, "[physical_drives]: disk");
      if (!digits) {
        fault(k.source(), "[physical_drives]: '" + std::string(name) +
                              "' is not a disk number (decimal)");
        continue;
      }
      if (!s) continue;
      std::string host = host_file(*s);
      if (device_file(v, host, "[physical_drives]"))
        m.physical_drives[static_cast<unsigned>(std::stoul(std::string(name)))] = host;
    }
  }

  void dos_devices(const toml::table& t) {
    for (auto&& [k, v] : t) {
      auto d = letter(k, "dos_devices");
      auto s = text(k, v, "[dos_devices]: device of drive");
      if (d && s) m.dos_devices[*d] = *s;
    }
  }

  void free_space(const toml::table& t) {
    for (auto&& [k, v] : t) {
      auto d = letter(k, "free_space_mib");
      auto n = v.value<std::int64_t>();
      if (!v.is_integer() || !n || *n < 0) {
        fault(v.source(), "[free_space_mib]: the free space of '" + std::string(k.str()) +
                              "' must be a whole number of MiB, 0 or more");
        continue;
      }
      if (d) m.free_space_mib[*d] = static_cast<std::uint64_t>(*n);
    }
  }

  void registry(const toml::table& t) {
    static constexpr std::string_view root = "HKEY_LOCAL_MACHINE\\";
    for (auto&& [k, v] : t) {
      std::string name(k.str());
      const toml::table* values = table_of(k, v);
      if (!values) continue;
      if (name.size() <= root.size() || !same_nocase(name.substr(0, root.size()), root)) {
        fault(k.source(), "[registry]: the key '" + name +
                              "' is not below HKEY_LOCAL_MACHINE\\");
        continue;
      }
      RegKey key;
      key.path = name.substr(root.size());
      for (auto&& [vk, vv] : *values) {
        auto s = text(vk, vv, "[registry]: value");
        if (s) key.values.emplace_back(std::string(vk.str()), *s);
      }
      m.registry.push_back(std::move(key));
    }
  }

  void top(const toml::table& doc) {
    for (auto&& [k, v] : doc) {
      std::string_view name = k.str();
      if (name == "home") {
        if (auto s = text(k, v, "key")) {
          m.home = *s;
          // The component answers the path without a trailing backslash.
          while (!m.home.empty() && (m.home.back() == '\\' || m.home.back() == '/'))
            m.home.pop_back();
          m.has_home = !m.home.empty();
          m.home_line = static_cast<unsigned>((v.source().begin.line ? v.source() : k.source()).begin.line);
        }
      } else if (name == "system_directory") {
        if (auto s = text(k, v, "key")) m.system_directory = *s;
      } else if (name == "code_page") {
        auto n = v.value<std::int64_t>();
        if (!v.is_integer() || !n) {
          fault(v.source(), "'code_page' must be a number");
        } else if (*n != 1252) {
          fault(v.source(), "code page " + std::to_string(*n) +
                                " is not supported (the layer knows code page 1252)");
        } else {
          m.code_page = 1252;
        }
      } else if (name == "run_wait_ms") {
        auto n = v.value<std::int64_t>();
        if (!v.is_integer() || !n || *n < 0 || *n > 0x7FFFFFFF)
          fault(v.source(), "'run_wait_ms' must be a number of milliseconds, 0 or more");
        else
          m.run_wait_ms = static_cast<std::uint32_t>(*n);
      } else if (name == "drives" || name == "volumes" || name == "physical_drives" ||
                 name == "dos_devices" || name == "free_space_mib" || name == "registry") {
        const toml::table* t = table_of(k, v);
        if (!t) continue;
        if (name == "drives") drives(*t);
        else if (name == "volumes") volumes(*t);
        else if (name == "physical_drives") physical_drives(*t);
        else if (name == "dos_devices") dos_devices(*t);
        else if (name == "free_space_mib") free_space(*t);
        else registry(*t);
      } else {
        fault(k.source(), "unknown key '" + std::string(name) + "'");
      }
    }
  }
};

// Where the first byte lies that a description must not hold: one that is
// not part of valid UTF-8, a control byte other than a tab or a line end, or
// a character beyond ASCII outside a string or a comment (TOML allows none
// there). The TOML parser is never handed such bytes: some of them trip it.
struct bad_byte {
  unsigned line;
  unsigned column;  // in characters, from 1
  unsigned char byte;
  const char* what;
};

// The length of the UTF-8 sequence at `at`, or 0 when it is not valid UTF-8
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // range of the second byte
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

std::optional<bad_byte> first_bad_byte(std::string_view text) {
  // Where the scan is: strings and comments may hold any character.
  enum class in { toml, comment, basic, literal, multi_basic, multi_literal } where = in::toml;
  const auto starts = [&](std::size_t at, std::string_view what) { return text.substr(at, what.size()) == what; };
  unsigned line = 1;
  unsigned column = 1;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (c == '\n') {
      ++line;
      column = 1;
      // A comment ends with its line; so does a one-line string, closed or not.
      if (where == in::comment || where == in::basic || where == in::literal) where = in::toml;
      ++at;
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) return bad_byte{line, column, c, "is a control character"};
    if (c >= 0x80) {
      length = utf8_length(text, at);
      if (length == 0) return bad_byte{line, column, c, "is not valid UTF-8"};
      if (where == in::toml) return bad_byte{line, column, c, "is outside a string or a comment"};
    } else if (where == in::toml) {
      if (c == '#') {
        where = in::comment;
      } else if (starts(at, "\"\"\"")) {
        where = in::multi_basic;
        length = 3;
      } else if (starts(at, "\'\'\'")) {
        where = in::multi_literal;
        length = 3;
      } else if (c == '"') {
        where = in::basic;
      } else if (c == '\'') {
        where = in::literal;
      }
    } else if ((where == in::basic || where == in::multi_basic) && c == '\\') {
      // The escaped character cannot end the string; a line end is counted above.
      if (at + 1 < text.size() && text[at + 1] != '\n') length = 2;
    } else if ((where == in::basic && c == '"') || (where == in::literal && c == '\'')) {
      where = in::toml;
    } else if ((where == in::multi_basic && starts(at, "\"\"\"")) ||
               (where == in::multi_literal && starts(at, "\'\'\'"))) {
      where = in::toml;
      length = 3;
    }
    at += length;
    column += static_cast<unsigned>(length == 0 ? 1 : (c >= 0x80 ? 1 : length));
  }
  return std::nullopt;
}

}  // namespace

const Machine& machine() {
  if (!g_loaded) load_machine();
  return current();
}

}  // namespace layer

bool load_machine_file(const std::string& path) {
  namespace fs = std::filesystem;
  layer::g_loaded = true;
  layer::current() = layer::Machine{};  // empty until the file has loaded whole
  layer::Loader loader;
  loader.file = path;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  loader.folder = (ec ? fs::path(path) : absolute).parent_path();

  // Only a regular file is a description: a folder or a device would read
  // as nothing, or without end.
  const fs::file_status status = fs::status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    std::fprintf(stderr, "%s: cannot read the machine description: %s\n", path.c_str(),
                 fs::is_directory(status) ? "it is a folder" : "it is not a regular file");
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: cannot read the machine description: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  std::string text;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  const bool read_whole = !std::ferror(file);
  const int read_error = errno;
  std::fclose(file);
  if (!read_whole) {
    std::fprintf(stderr, "%s: cannot read the machine description: %s\n", path.c_str(),
                 std::strerror(read_error));
    return false;
  }

  if (const auto bad = layer::first_bad_byte(text)) {
    char what[96];
    std::snprintf(what, sizeof what, "column %u: the byte 0x%02X %s", bad->column, bad->byte, bad->what);
    loader.fault(bad->line, what);
    loader.report();
    return false;
  }

  toml::table doc;
  try {
    doc = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    loader.fault(e.source(), std::string("not valid TOML: ") + std::string(e.description()));
    loader.report();
    return false;
  }
  loader.top(doc);
  loader.report();
  if (loader.failed) return false;
  loader.m.description = path;
  layer::current() = std::move(loader.m);
  return true;
}

bool check_machine_home() {
  const layer::Machine& m = layer::machine();
  if (!m.has_home || m.description.empty()) return true;
  const std::optional<layer::Resolved> resolved = layer::resolve(m.home.c_str());
  std::string why;
  const bool on_a_drive = m.home.size() >= 2 && m.home[1] == ':' &&
                          m.drives.count(static_cast<char>(std::toupper(static_cast<unsigned char>(m.home[0])))) != 0;
  if (!resolved && !on_a_drive)
    why = "is on no drive of the machine (no [drives] entry holds it)";
  else if (!resolved)
    why = "does not exist (a folder on its way is missing or is a file)";
  else if (resolved->kind != layer::Kind::file)
    why = "is a device, not a folder";
  else if (!resolved->exists)
    why = "does not exist (" + resolved->host + ")";
  else if (!S_ISDIR(resolved->st.st_mode))
    why = "is not a folder (" + resolved->host + ")";
  else
    return true;
  std::fprintf(stderr, "%s:%u: the home '%s' %s\n", m.description.c_str(), m.home_line, m.home.c_str(),
               why.c_str());
  return false;
}

bool load_machine() {
  const char* path = std::getenv("PELCOR_MACHINE");
  if (path == nullptr || *path == '\0') {
    layer::g_loaded = true;
    layer::current() = layer::host_machine();
    return true;
  }
  return load_machine_file(path);
}

std::optional<std::string> host_path(const char* name) {
  // The name alone is asked for: no status call.
  auto r = layer::resolve(name, false);
  if (!r) return std::nullopt;
  return r->host;
}

// The home directory component. The query block carries nothing: the answer
// comes from the machine description.
void PrepareHomeQuery(void* block) {
  (void)block;
}

void GetHomeDirectory(void* block, char* buffer, int length) {
  (void)block;
  const layer::Machine& m = layer::machine();
  if (buffer == nullptr || length <= 0 || !m.has_home) return;
  // A path that does not fit is not answered at all: a cut path would name
  // some other directory.
  if (m.home.size() + 1 > static_cast<std::size_t>(length)) return;
  std::memcpy(buffer, m.home.c_str(), m.home.size() + 1);
}

}  // namespace win
