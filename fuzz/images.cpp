/*
 * Builds small seed images through the build list reader, and runs the two ways of changing an
 * image against any image given. builder_images needs the files of image_sources in place,
 * change_and_check those of change_sources too. Both changes work on KAVRY.ISO in the home
 * directory, and require_outcome compares the files with a snapshot taken just before each change.
 */
#include "images.h"

#include "format/check.h"
#include "frame/frame.h"
#include "fuzz_machine.h"
#include "iso/builder.h"
#include "update/update.h"
#include "iso/model.h"
#include "pelcor.h"
#include "prepare/create.h"
#include "support/judges.h"

namespace fuzz {

namespace {

// A build list's file lines; the header is the same for every seed.
struct seed {
  const char* name;
  const char* files;
};

// The first image holds ACPI.SYS alone, the second lists three more files after it, and the third
// nests folders four deep.
const seed seeds[] = {
    {"one-file.iso", "file=C:\\SRC\\ACPI.SYS,\\I386\n"},
    {"later-extents.iso", "file=C:\\SRC\\ACPI.SYS,\\I386\nfile=C:\\SRC\\DISK.SYS,\\I386\n"
                          "file=C:\\SRC\\NTLDR,\\\nfile=C:\\SRC\\EMPTY.TXT,\\I386\\SYSTEM32\n"},
    {"deep.iso", "file=C:\\SRC\\NTLDR,\\A\\B\\C\\D\nfile=C:\\SRC\\ACPI.SYS,\\I386\nfile=C:\\SRC\\DISK.SYS,\\Z\n"},
};

// An image changed keeps at most what the image it replaced had of fields
// outside the standard: `kept`, the check's lines of that image.
void require_outcome(bool changed, const tree& before, const char* run, const std::vector<std::string>& kept) {
  require(!fs::exists(home() / "REWRITE.001"), std::string(run) + " left REWRITE.001");
  // Every update takes a fresh partition snapshot first.
  if (!changed) {
    // list.txt may differ even on failure: one written for an earlier insertion can be in the
    // snapshot, and the replacement must leave none.
    require_unchanged(before, {"c/DR/partinfo.ppp", "c/DR/list.txt"}, run);
    return;
  }
  require_unchanged(before, {"c/DR/KAVRY.ISO", "c/DR/partinfo.ppp", "c/DR/list.txt"}, run);
  require_consistent_image(home() / "KAVRY.ISO", run, kept);
}

}  // namespace

std::map<std::string, std::string> image_sources() {
  // The fuzz target for image records finds where file data begins by looking for this 0xEB
  // filling, so the two must agree.
  return {{"c/DR/boot.img", std::string(2048, '\xEB')},
          {"c/SRC/ACPI.SYS", "old driver"},
          {"c/SRC/DISK.SYS", std::string(3000, 'd')},
          {"c/SRC/NTLDR", "loader"},
          {"c/SRC/EMPTY.TXT", ""}};
}

std::vector<std::pair<std::string, std::string>> builder_images() {
  std::vector<std::pair<std::string, std::string>> images;
  for (const seed& s : seeds) {
    fresh_run();
    // fresh_run empties the model, so the root is entered again before the list is read.
    add_dir("\\", 1);
    write_bytes(home() / "list.txt", std::string("outputfile=SEED.ISO\nmode=create\nemulation_type=0\n"
                                                 "sector_count=4\nboot_image=C:\\DR\\boot.img\n") +
                                         s.files);
    require(parse_cfg("C:\\DR\\list.txt", change_image) == cfg_outcome::read && lay_out_image() &&
                build_image("C:\\DR\\SEED.ISO"),
            std::string("seed ") + s.name + " was not built");
    // The bytes are taken now because the next seed is built under the same name.
    images.emplace_back(s.name, files_now().at("c/DR/SEED.ISO"));
  }
  fs::remove(home() / "SEED.ISO");
  fs::remove(home() / "list.txt");
  return images;
}

std::map<std::string, std::string> change_sources() {
  // At 3048 bytes this needs two 2048-byte sectors where the old driver's 10 bytes needed one.
  return {{"c/NEW/ACPI.SYS", "the new driver, longer than the one it replaces " + std::string(3000, 'n')},
          {"c/NEW/ADDED.TXT", std::string(2500, 'i')}};
}

void change_and_check(const std::string& image) {
  const std::vector<std::string> kept = check_image(pelcor_test::memory_reader(image), image.size());
  write_bytes(home() / "KAVRY.ISO", image);
  fresh_run();
  tree before = files_now();
  const int replaced = UpdateIsoImage("C:\\NEW\\ACPI.SYS");
  require(!fs::exists(home() / "list.txt"), "the update's build list is left");
  require_outcome(replaced == 1, before, "the replacement", kept);

  // The image is written again so that the insertion starts from the given bytes and not from the
  // replacement's result.
  write_bytes(home() / "KAVRY.ISO", image);
  write_bytes(home() / "list.txt",
              "outputfile=KAVRY.ISO\r\nmode=insert\r\ninsert_location=\\I386\\ACPI.SYS\r\n"
              "boot_image=C:\\DR\\boot.img\r\nfile=C:\\NEW\\ADDED.TXT,\\I386\r\n");
  fresh_run();
  add_dir("\\", 1);
  before = files_now();
  const cfg_outcome inserted = parse_cfg("C:\\DR\\list.txt", change_image);
  // Any outcome but image_changed counts as a failure, and KAVRY.ISO must then be untouched.
  require_outcome(inserted == cfg_outcome::image_changed, before, "the insertion", kept);
}

}  // namespace fuzz
