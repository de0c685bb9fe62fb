// Writes the demo machine into a folder without building anything: the
// starting point that the Wine table hands to both builds.
#include <cstdio>
#include <filesystem>
#include <string>

#include "demo.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pelcor_write_demo DIR\n");
    return 2;
  }
  std::string error;
  if (!write_demo_machine(std::filesystem::absolute(argv[1]), error)) {
    std::fprintf(stderr, "pelcor_write_demo: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
