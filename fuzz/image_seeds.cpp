// Writes the seed images of the image fuzz targets into a folder: small
// images the builder makes, each holding \I386\ACPI.SYS, with and without
// further directories and files.
#include <cstdio>
#include <string>

#include "frame/frame.h"
#include "fuzz_machine.h"
#include "iso/builder.h"
#include "iso/model.h"
#include "prepare/create.h"

namespace {

// A build list's lines, after the header every list has.
struct seed {
  const char* name;
  std::string files;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fuzz::fs::path out = argv[1];
  fuzz::fs::create_directories(out);
  fuzz::make_machine({
      {"c/DR/boot.img", std::string(2048, '\xEB')},
      {"c/SRC/ACPI.SYS", "old driver"},
      {"c/SRC/DISK.SYS", std::string(3000, 'd')},
      {"c/SRC/NTLDR", "loader"},
      {"c/SRC/EMPTY.TXT", ""},
  });
  const seed seeds[] = {
      {"one-file.iso", "file=C:\\SRC\\ACPI.SYS,\\I386\n"},
      {"later-extents.iso", "file=C:\\SRC\\ACPI.SYS,\\I386\nfile=C:\\SRC\\DISK.SYS,\\I386\n"
                            "file=C:\\SRC\\NTLDR,\\\nfile=C:\\SRC\\EMPTY.TXT,\\I386\\SYSTEM32\n"},
      {"deep.iso", "file=C:\\SRC\\NTLDR,\\A\\B\\C\\D\nfile=C:\\SRC\\ACPI.SYS,\\I386\n"
                   "file=C:\\SRC\\DISK.SYS,\\Z\n"},
  };
  for (const seed& s : seeds) {
    fuzz::fresh_run();
    add_dir("\\", 1);
    fuzz::write_bytes(fuzz::home() / "list.txt", std::string("outputfile=SEED.ISO\nmode=create\nemulation_type=0\n"
                                                             "sector_count=4\nboot_image=C:\\DR\\boot.img\n") +
                                                     s.files);
    if (parse_cfg("C:\\DR\\list.txt") != cfg_outcome::read || !lay_out_image() || !build_image("C:\\DR\\SEED.ISO")) {
      std::fprintf(stderr, "seed %s was not built\n", s.name);
      return 1;
    }
    fuzz::fs::copy_file(fuzz::home() / "SEED.ISO", out / s.name, fuzz::fs::copy_options::overwrite_existing);
  }
  return 0;
}
