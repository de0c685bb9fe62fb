// A temporary folder with a machine description, loaded through the layer.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "platform/win32.h"
#include "support/fixture.h"

namespace platform_test {

namespace fs = std::filesystem;
using pelcor_test::read_file;
using pelcor_test::write_file;

class PlatformTest : public pelcor_test::TempFolderTest {
 protected:
  void TearDown() override {
    win::keep_directory_listings(false);
    ::unsetenv("PELCOR_MACHINE");
    win::load_machine();
    TempFolderTest::TearDown();
  }

  // Writes root/machine.toml and loads it.
  bool load(const std::string& toml) {
    write_file(root / "machine.toml", toml);
    return win::load_machine_file((root / "machine.toml").string());
  }
};

}  // namespace platform_test
