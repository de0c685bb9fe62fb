// The machine description: a TOML file that says which host files stand for
// the drives, volumes, disks and registry keys of the Windows machine.
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include "platform/machine.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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
    failed = true;
    faults.emplace_back(static_cast<unsigned>(where.begin.line), what);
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
    if (ec || !fs::exists(st) || fs::is_directory(st)) {
      fault(v.source(), what + ": the host file '" + host + "' does not exist");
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

  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) {
    std::fprintf(stderr, "%s: cannot read the machine description: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  std::fclose(probe);

  toml::table doc;
  try {
    doc = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    loader.fault(e.source(), std::string("not valid TOML: ") + std::string(e.description()));
    loader.report();
    return false;
  }
  loader.top(doc);
  loader.report();
  if (loader.failed) return false;
  layer::current() = std::move(loader.m);
  return true;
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
  auto r = layer::resolve(name);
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
