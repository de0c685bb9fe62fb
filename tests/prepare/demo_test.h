// The creation flow's tests run on the demo machine.
#pragma once

#include <cstdlib>
#include <string>

#include "demo.h"
#include "iso/model.h"
#include "pelcor.h"
#include "prepare_test.h"

namespace prepare_test {

// The demo machine in the test's folder, with reproducible images; a test
// loads it (`load`) once it has changed what it needs to.
class DemoTest : public PrepareTest {
 protected:
  void SetUp() override {
    PrepareTest::SetUp();
    ::setenv("SOURCE_DATE_EPOCH", "946684800", 1);
    std::string error;
    ASSERT_TRUE(write_demo_machine(root, error)) << error;
    machine = pelcor_test::read_file(demo::machine_file(root));
  }
  void TearDown() override {
    ::unsetenv("SOURCE_DATE_EPOCH");
    bs.cd_boot = false;
    PrepareTest::TearDown();
  }
  // Loads the demo machine with further tables, as a fresh load of the library would.
  void load(const std::string& extra = "", int version = 0) {
    ASSERT_TRUE(use_machine(machine + extra));
    if (version != 0) GetZUZIVersion(version);
  }
  pelcor_test::fs::path image(const char* name = "KAVRY.ISO") const { return home() / name; }

  std::string machine;
};

}  // namespace prepare_test
