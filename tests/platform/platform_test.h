// A temporary folder with a machine description, loaded through the layer.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "platform/win32.h"

namespace platform_test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class PlatformTest : public ::testing::Test {
 protected:
  fs::path root;
  fs::path saved_cwd;

  void SetUp() override {
    saved_cwd = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "pelcor-platform-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = fs::canonical(tmpl);
  }

  void TearDown() override {
    win::keep_directory_listings(false);
    fs::current_path(saved_cwd);
    ::unsetenv("PELCOR_MACHINE");
    win::load_machine();
    if (std::getenv("PELCOR_KEEP_TEMP") == nullptr) {
      // Read-only files made by a test must not stop the clean-up.
      std::error_code ec;
      for (auto& e : fs::recursive_directory_iterator(root, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(root, ec);
    }
  }

  // Writes root/machine.toml and loads it.
  bool load(const std::string& toml) {
    spit(root / "machine.toml", toml);
    return win::load_machine_file((root / "machine.toml").string());
  }

  fs::path put(const std::string& rel, std::string_view bytes) {
    spit(root / rel, bytes);
    return root / rel;
  }
  std::string get(const std::string& rel) const { return slurp(root / rel); }
  std::string host(const std::string& rel) const { return (root / rel).string(); }
};

}  // namespace platform_test
