// pelcor: the host program of libpelcor. It loads the library as the product's
// recovery tools do, calls one of its exports and reports the result; `demo`
// writes a sample machine and builds its recovery image; `check` and `ls` look
// into an image file without the library.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "demo.h"
#include "frame/load/version_note.h"
#include "image_file.h"
#include "format/check.h"
#include "format/reader.h"
#include "status.h"

namespace fs = std::filesystem;

namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// The six exports, looked up by name in the loaded library.
struct library {
  void* handle = nullptr;
  int (*IsOBDRDrivePresent)() = nullptr;
  int (*CreateIsoImage)(const char*) = nullptr;
  int (*UpdateIsoImage)(const char*) = nullptr;
  int (*SetAutoUpdateIso)(int) = nullptr;
  int (*ChangeNtFlpyBootSector)(int) = nullptr;
  int (*GetZUZIVersion)(int) = nullptr;
};

void complain(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "pelcor: %s\n", message.c_str());
}

int usage_error(const std::string& message) {
  complain(message + "\nRun pelcor --help for the commands, pelcor COMMAND --help for one.");
  return exit_usage;
}

// The library's echo of its messages on standard output, dropped while an
// object of this lives. The descriptor is swapped, not the stream, so the echo
// goes to /dev/null however the library writes and buffers it; what is still
// buffered when the silence ends is flushed there too. Standard error stays.
class silenced_stdout {
 public:
  silenced_stdout() {
    std::fflush(stdout);
    saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDOUT_FILENO);
    if (null >= 0) ::close(null);
  }
  ~silenced_stdout() {
    std::fflush(stdout);
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  silenced_stdout(const silenced_stdout&) = delete;
  silenced_stdout& operator=(const silenced_stdout&) = delete;

 private:
  int saved_ = -1;
};

// --quiet: silent from the library's loading (its entry point logs a first
// message) to the result line.
bool quiet = false;
std::optional<silenced_stdout> library_echo_silenced;

// Where to look for libpelcor.so: PELCOR_LIBRARY alone when set; else beside
// the program (the build tree), then the library folder of an installation.
std::vector<fs::path> library_candidates() {
  if (const char* chosen = std::getenv("PELCOR_LIBRARY"); chosen && *chosen) return {fs::absolute(chosen)};
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path folder = program.parent_path();
  return {folder / "libpelcor.so", (folder / PELCOR_INSTALLED_LIBDIR / "libpelcor.so").lexically_normal()};
}

template <typename F>
bool find_export(library& lib, F& slot, const char* name, std::string& error) {
  slot = reinterpret_cast<F>(::dlsym(lib.handle, name));
  if (!slot && error.empty()) error = std::string("the library has no export ") + name;
  return slot != nullptr;
}

// Loads the library; its entry point runs now, so PELCOR_MACHINE and the
// current folder must already be what the library is to see.
std::optional<library> load_library() {
  if (quiet) library_echo_silenced.emplace();
  library lib;
  std::string tried;
  const bool chosen = std::getenv("PELCOR_LIBRARY") && *std::getenv("PELCOR_LIBRARY");
  for (const fs::path& candidate : library_candidates()) {
    std::error_code ec;
    if (!chosen && !fs::exists(candidate, ec)) continue;
    lib.handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle) break;
    tried += "\n  " + candidate.string() + ": " + ::dlerror();
  }
  // Nothing beside the program: the system's library search path.
  if (!lib.handle && !chosen) {
    lib.handle = ::dlopen("libpelcor.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) tried += std::string("\n  ") + ::dlerror();
  }
  if (!lib.handle) {
    complain("cannot load libpelcor.so (set PELCOR_LIBRARY to its path):" + tried);
    return std::nullopt;
  }
  std::string error;
  find_export(lib, lib.IsOBDRDrivePresent, "IsOBDRDrivePresent", error);
  find_export(lib, lib.CreateIsoImage, "CreateIsoImage", error);
  find_export(lib, lib.UpdateIsoImage, "UpdateIsoImage", error);
  find_export(lib, lib.SetAutoUpdateIso, "SetAutoUpdateIso", error);
  find_export(lib, lib.ChangeNtFlpyBootSector, "ChangeNtFlpyBootSector", error);
  find_export(lib, lib.GetZUZIVersion, "GetZUZIVersion", error);
  if (!error.empty()) {
    complain(error);
    return std::nullopt;
  }
  return lib;
}

// The loaded object that holds an address of the library, as the dynamic
// loader lists it, and the version its note carries.
struct loaded_object {
  ElfW(Addr) inside = 0;
  std::string path;
  std::optional<std::string> version;
};

std::optional<std::string> version_in_notes(const char* notes, std::size_t size, std::size_t alignment) {
  const auto aligned = [alignment](std::size_t n) { return (n + alignment - 1) / alignment * alignment; };
  std::size_t at = 0;
  while (size - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof header);
    const std::size_t owner_at = at + sizeof header;
    const std::size_t description_at = owner_at + aligned(header.n_namesz);
    const std::size_t next = description_at + aligned(header.n_descsz);
    if (next > size || next <= at) return std::nullopt;
    if (header.n_type == version_note::type && header.n_namesz == sizeof version_note::owner &&
        std::memcmp(notes + owner_at, version_note::owner, sizeof version_note::owner) == 0 &&
        header.n_descsz > 0 && notes[description_at + header.n_descsz - 1] == '\0')
      return std::string(notes + description_at);
    at = next;
  }
  return std::nullopt;
}

int find_loaded_object(dl_phdr_info* info, std::size_t, void* data) {
  loaded_object& object = *static_cast<loaded_object*>(data);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && object.inside >= start && object.inside - start < segment.p_memsz) holds = true;
  }
  if (!holds) return 0;
  std::error_code ec;  // the file itself, not the link it was opened by
  object.path = fs::canonical(info->dlpi_name, ec).string();
  if (ec) object.path = info->dlpi_name;
  for (int i = 0; i < info->dlpi_phnum && !object.version; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    // Notes in a segment aligned to eight are padded to eight, all others to four.
    if (segment.p_type == PT_NOTE)
      object.version = version_in_notes(reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr),
                                        segment.p_memsz, segment.p_align == 8 ? 8 : 4);
  }
  return 1;
}

// --version: the program's version and the loaded library's. The library is
// loaded as for a command, but on the host itself in a scratch home, so that
// its load-time work (a fresh PELCOR.log, its first message) touches neither
// the user's home nor the terminal.
std::string version_line(int& status) {
  std::string line = "pelcor " PELCOR_PROGRAM_VERSION;
  status = exit_failure;
  std::error_code ec;
  std::string scratch = (fs::temp_directory_path(ec) / "pelcor-version-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr || ::chdir(scratch.c_str()) != 0) {
    complain("cannot make a scratch folder to load the library in: " + std::string(std::strerror(errno)));
    return line;
  }
  ::unsetenv("PELCOR_MACHINE");
  quiet = true;
  if (const std::optional<library> lib = load_library()) {
    loaded_object object;
    object.inside = reinterpret_cast<ElfW(Addr)>(lib->GetZUZIVersion);
    ::dl_iterate_phdr(find_loaded_object, &object);
    // Unloaded while still silent: its unload work may write too.
    ::dlclose(lib->handle);
    if (object.version) {
      line += ", library " + *object.version + " (" + object.path + ")";
      status = exit_success;
    } else {
      complain(object.path + " does not say its version");
    }
  }
  library_echo_silenced.reset();
  // The program ends with this answer; its current folder may go.
  fs::remove_all(scratch, ec);
  return line;
}

// The one line that ends every command: the export and what it answered.
void result_line(const char* export_name, int result) {
  library_echo_silenced.reset();
  std::printf("%s: %d\n", export_name, result);
  std::fflush(stdout);
}

// A drive letter, optionally followed by a colon; answers it in upper case.
std::optional<char> drive_letter(const std::string& text) {
  if (text.size() < 1 || text.size() > 2) return std::nullopt;
  if (text.size() == 2 && text[1] != ':') return std::nullopt;
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (!std::isalpha(c) || c > 0x7F) return std::nullopt;
  return static_cast<char>(std::toupper(c));
}

// Trailing separators would leave the setup folder's last four characters
// something else than its name (the CD signature section cuts them off).
std::string without_trailing_separators(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
         !(path.size() == 3 && path[1] == ':'))
    path.pop_back();
  return path;
}

std::string shell_word(const std::string& text) {
  if (text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:=,") ==
      std::string::npos)
    return text;
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// An argument that must say something: an empty name would reach the library
// as the current folder or as nothing at all.
CLI::Validator not_empty(const char* what) {
  return CLI::Validator(
      [what](std::string& text) { return text.empty() ? std::string(what) + " must not be empty" : std::string(); },
      "", "not empty");
}

struct options {
  bool quiet = false;
  std::string machine;
  std::string home;
  std::optional<int> os_version;

  std::string setup_dir;
  std::string update_file;
  std::string letter;
  std::string switch_value;
  std::optional<int> version;
  std::string demo_dir;
  std::string image;
};

int run_demo(const options& opt) {
  if (!opt.machine.empty() || !opt.home.empty()) {
    return usage_error("demo: --machine and --home do not apply; the demo writes its own machine and home");
  }
  const fs::path dir = fs::absolute(opt.demo_dir).lexically_normal();
  std::string error;
  if (!demo::can_write_into(dir, error)) return usage_error("demo: " + error);
  if (!write_demo_machine(dir, error)) {
    complain("demo: " + error);
    return exit_failure;
  }
  std::printf("Demo machine written to %s\n", dir.c_str());
  std::fflush(stdout);

  ::setenv("PELCOR_MACHINE", demo::machine_file(dir).c_str(), 1);
  const fs::path home = demo::home_dir(dir);
  if (::chdir(home.c_str()) != 0) {
    complain("demo: cannot enter " + home.string() + ": " + std::strerror(errno));
    return exit_failure;
  }
  const std::optional<library> lib = load_library();
  if (!lib) return exit_failure;
  if (opt.os_version) lib->GetZUZIVersion(*opt.os_version);
  const int result = lib->CreateIsoImage(demo::setup_source);
  result_line("CreateIsoImage", result);

  const fs::path image = home / demo::image_name;
  std::error_code ec;
  if (result != 1 || !fs::is_regular_file(image, ec)) {
    complain("demo: no recovery image was built; the log is " + (home / "PELCOR.log").string());
    return exit_failure;
  }
  const std::string cdrom = "qemu-system-i386 -cdrom " + shell_word(image.string()) + " -boot d";
  std::printf("Image: %s\n", image.c_str());
  std::printf("Boot it under QEMU:\n  %s\n", cdrom.c_str());
  std::printf("Or without a window, the banner on this terminal (stop with Ctrl-C):\n  %s\n",
              (cdrom + " -display none -serial stdio").c_str());
  std::fflush(stdout);
  return exit_success;
}

// The offline consistency check: one line per inconsistency on standard
// output. The library is not loaded; the image is a file of this host.
// Opens IMAGE for an offline command; nothing when it is open, else the exit
// status, its reason already reported.
std::optional<int> open_offline_image(const char* command, const options& opt, host_image& image) {
  if (!opt.machine.empty() || !opt.home.empty() || opt.os_version) {
    return usage_error(std::string(command) +
                       ": --machine, --home and --os-version do not apply; IMAGE is a file of this host");
  }
  std::string error;
  if (!open_host_image(opt.image, image, error)) {
    complain(std::string(command) + ": " + error);
    return exit_failure;
  }
  return std::nullopt;
}

int run_check(const options& opt) {
  host_image image;
  if (const auto status = open_offline_image("check", opt, image)) return *status;
  // Records are read a sector at a time, mostly in order: the reads go to
  // the file in blocks.
  const std::vector<std::string> findings = check_image(block_reader(image.reader(), 64 * 1024), image.bytes);
  for (const std::string& line : findings) std::printf("%s\n", line.c_str());
  if (findings.empty()) std::printf("%s: consistent\n", opt.image.c_str());
  std::fflush(stdout);
  return findings.empty() ? exit_success : exit_failure;
}

// Lists the records of directory `number` under `prefix`, and the
// subdirectories the path table places in it.
void list_directory(const image_tree& tree, std::int32_t number, const std::string& prefix) {
  // Depth first without recursion, on one path string that grows and shrinks:
  // a tree as deep as the path table allows takes neither the stack nor a
  // copy of every path on the way.
  struct level {
    std::int32_t number;
    std::span<const image_node> records;
    std::size_t next;
    std::size_t prefix_length;
  };
  std::string path = prefix;
  std::vector<level> levels{{number, tree.records_of(number), 0, prefix.size()}};
  while (!levels.empty()) {
    level& top = levels.back();
    if (top.next == top.records.size()) {
      levels.pop_back();
      continue;
    }
    const image_node& node = top.records[top.next++];
    if (node.name == "." || node.name == "..") continue;
    const bool directory = node.kind == NODE_DIR_RECORD;
    path.resize(top.prefix_length);
    path += node.name;
    if (directory) path += '\\';
    std::printf("%10u %10u  %s\n", node.extent, node.size, path.c_str());
    if (!directory) continue;
    // Only into a directory whose path table record names this one as its
    // parent: a record pointing back up the tree is listed, not followed.
    const std::int32_t here = top.number;
    const std::int32_t child = tree.dir_number_of_extent(node.extent);
    if (child > here && tree.dir_by_number(child)->parent == static_cast<std::uint32_t>(here))
      levels.push_back({child, tree.records_of(child), 0, path.size()});
  }
}
int run_ls(const options& opt) {
  host_image image;
  if (const auto status = open_offline_image("ls", opt, image)) return *status;
  image_tree tree;
  if (const auto refused = read_image(image.reader(), image.bytes, tree)) {
    complain("ls: " + opt.image + ": " + refused->message);
    return exit_failure;
  }
  const image_facts& facts = tree.facts;
  std::printf("%10s %10s  %s\n", "extent", "size", "path");
  const image_node& root = *tree.dir_by_number(1);
  std::printf("%10u %10u  \\\n", root.extent, root.size);
  list_directory(tree, 1, "\\");
  if (!facts.catalog_sector) {
    std::printf("No boot catalog.\n");
  } else if (!facts.boot) {
    std::printf("Boot catalog at sector %u: no valid validation entry.\n", *facts.catalog_sector);
  } else {
    std::string boot_file;
    for (std::size_t i = 0; const image_node* node = tree.node_at(i); ++i) {
      if (node->kind == NODE_FILE && node->extent == facts.boot->load_rba && node->size > 0) {
        boot_file = " (" + tree.path_of(*node) + ")";
        break;
      }
    }
    std::printf("Boot catalog at sector %u: %s, media type %u, %u virtual sectors loaded from sector %u%s\n",
                *facts.catalog_sector, facts.boot->boot_indicator == 0x88 ? "bootable" : "not bootable",
                facts.boot->media_type, facts.boot->sector_count, facts.boot->load_rba, boot_file.c_str());
  }
  std::fflush(stdout);
  return exit_success;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output stays as the C runtime sets it up (line by line on a
  // terminal, buffered into a file or a pipe): the library writes through the
  // same stream and flushes it before each export returns, and complain()
  // flushes it before anything goes to standard error.
  options opt;
  CLI::App app{"pelcor: builds and maintains the bootable recovery image of a Windows NT machine "
               "through libpelcor.so."};
  app.name("pelcor");
  app.require_subcommand(1);
  app.footer(
      "Each command prints the library's messages, then one line with the export's result (with --quiet only\n"
      "that line).\n"
      "Exit status: 0 when the export reports success, 1 when it reports failure, 2 for a usage error;\n"
      "check: 0 when the image is consistent, 1 when it is not; status and refresh: 0 when the image is current,\n"
      "1 when it is not (they end with a summary line instead of a result line).\n"
      "The library is libpelcor.so beside the program, or PELCOR_LIBRARY.");

  app.add_flag("-q,--quiet", opt.quiet,
               "Drop the library's messages from standard output (PELCOR.log still gets them); the result line "
               "and errors still show");
  int version_status = exit_success;
  app.set_version_flag(
      "--version", [&version_status] { return version_line(version_status); },
      "Print the program's version and that of the library it loads, then exit");
  // The library reads only a regular file as its description; refuse here
  // what it would refuse, before anything runs on an empty machine.
  app.add_option("--machine", opt.machine, "Machine description (TOML) the library runs on; sets PELCOR_MACHINE")
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string& text) {
            std::error_code ec;
            const fs::file_status status = fs::status(text, ec);
            if (ec || !fs::exists(status)) return text + " does not exist";
            if (fs::is_directory(status)) return text + " is a folder, not a machine description";
            if (!fs::is_regular_file(status)) return text + " is not a regular file";
            return std::string();
          },
          "", "machine description"));
  app.add_option("--home", opt.home, "Folder to run in (the library's current directory)")
      ->type_name("DIR")
      ->check(CLI::Validator(CLI::ExistingDirectory).description(""));
  // Unknown words are kept, so that the message can name an unknown command.
  app.allow_extras();
  app.add_option("--os-version", opt.os_version,
                 "Operating-system version handed to GetZUZIVersion before the command (4 or more: Windows 2000)")
      ->type_name("N");

  CLI::App* create = app.add_subcommand(
      "create", "Build the recovery image from the home directory (CreateIsoImage); success is 1");
  create->add_option("SETUP_DIR", opt.setup_dir, "The Windows setup source folder, e.g. D:\\I386")
      ->required()
      ->check(not_empty("SETUP_DIR"));

  CLI::App* update = app.add_subcommand(
      "update", "Replace one file of the tape image with a local file (UpdateIsoImage); success is 1");
  update->add_option("FILE", opt.update_file, "The local file, e.g. C:\\WINNT\\system32\\ntoskrnl.exe")
      ->required()
      ->check(not_empty("FILE"));

  CLI::App* floppy = app.add_subcommand(
      "floppy", "Adapt the Windows NT setup boot floppy in a drive (ChangeNtFlpyBootSector); success is 0");
  floppy->add_option("LETTER", opt.letter, "The floppy's drive letter, e.g. A")
      ->required()
      ->check(CLI::Validator(
          [](std::string& text) {
            return drive_letter(text) ? std::string() : "LETTER must be a drive letter A to Z, not '" + text + "'";
          },
          "", "drive letter"));

  app.add_subcommand("obdr",
                     "Tell whether an OBDR drive was seen at the last start (IsOBDRDrivePresent); "
                     "the answer 1 or 0 is in the result line, and both are a success");

  CLI::App* auto_update = app.add_subcommand(
      "auto-update", "Switch the automatic update of the tape image on or off (SetAutoUpdateIso); always a success");
  auto_update->add_option("SWITCH", opt.switch_value, "on or off")
      ->required()
      ->check(CLI::Validator(
          [](std::string& text) {
            return text == "on" || text == "off" ? std::string() : "SWITCH must be on or off, not '" + text + "'";
          },
          "", "switch"));

  CLI::App* version = app.add_subcommand(
      "version",
      "Store the operating-system version, or show the stored one (GetZUZIVersion); the first value handed to "
      "the library stays; always a success");
  version->add_option("N", opt.version, "The version; without it the stored value is shown (-1 when none is)");

  CLI::App* demo_command = app.add_subcommand(
      "demo", "Write the sample machine into DIR and build its recovery image; prints how to boot it");
  demo_command->add_option("DIR", opt.demo_dir, "A new or empty folder (or one an earlier demo wrote)")
      ->required()
      ->check(not_empty("DIR"));

  CLI::App* status = app.add_subcommand(
      "status", "Compare the recovery image with the files it is built from, file by file, changing nothing; "
                "exit status 0 when it is current, 1 when not");
  status->add_option("SETUP_DIR", opt.setup_dir, "The Windows setup source folder the image was built from, e.g. D:\\I386")
      ->required()
      ->check(not_empty("SETUP_DIR"));
  CLI::App* refresh = app.add_subcommand(
      "refresh", "Bring every changed file into the recovery image in one pass, then answer as status does");
  refresh->add_option("SETUP_DIR", opt.setup_dir, "The Windows setup source folder the image was built from, e.g. D:\\I386")
      ->required()
      ->check(not_empty("SETUP_DIR"));

  CLI::App* check = app.add_subcommand(
      "check", "Check an image file's descriptors, path tables, directories and boot catalog against each other; "
               "prints one line per inconsistency, exit status 1 when there is one");
  check->add_option("IMAGE", opt.image, "The image file, e.g. demo/c/DR/KAVRY.ISO")
      ->required()
      ->check(CLI::Validator(CLI::ExistingFile).description(""));

  CLI::App* ls = app.add_subcommand(
      "ls", "List the tree of an image file: each entry's extent, size and path, and the boot catalog's entry; "
            "reads the file only, without the library");
  ls->add_option("IMAGE", opt.image, "The image file, e.g. demo/c/DR/KAVRY.ISO")->required()->check(not_empty("IMAGE"));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      app.exit(e);
      return version_status;
    }
    if (app.get_subcommands().empty() && !app.remaining().empty())
      return usage_error("unknown command '" + app.remaining().front() + "'");
    if (app.get_subcommands().empty() && dynamic_cast<const CLI::RequiredError*>(&e) &&
        std::string(e.what()).find("ubcommand") != std::string::npos)
      return usage_error("no command given");
    return usage_error(e.what());
  }
  if (!app.remaining(true).empty()) return usage_error("unexpected argument '" + app.remaining(true).front() + "'");

  quiet = opt.quiet;
  if (*demo_command) return run_demo(opt);
  if (*check) return run_check(opt);
  if (*ls) return run_ls(opt);

  if (!opt.machine.empty()) ::setenv("PELCOR_MACHINE", fs::absolute(opt.machine).c_str(), 1);
  if (!opt.home.empty() && ::chdir(opt.home.c_str()) != 0) {
    return usage_error("cannot enter --home " + opt.home + ": " + std::strerror(errno));
  }
  // status and refresh run the library's own flows on the machine, without loading it.
  if (*status) return run_status(without_trailing_separators(opt.setup_dir).c_str());
  if (*refresh) {
    if (quiet) library_echo_silenced.emplace();
    return run_refresh(without_trailing_separators(opt.setup_dir).c_str(), [] { library_echo_silenced.reset(); });
  }

  const std::optional<library> lib = load_library();
  if (!lib) return exit_failure;
  if (opt.os_version) lib->GetZUZIVersion(*opt.os_version);

  if (*create) {
    const std::string setup_dir = without_trailing_separators(opt.setup_dir);
    const int result = lib->CreateIsoImage(setup_dir.c_str());
    result_line("CreateIsoImage", result);
    return result == 1 ? exit_success : exit_failure;
  }
  if (*update) {
    const int result = lib->UpdateIsoImage(opt.update_file.c_str());
    result_line("UpdateIsoImage", result);
    return result == 1 ? exit_success : exit_failure;
  }
  if (*floppy) {
    const int result = lib->ChangeNtFlpyBootSector(*drive_letter(opt.letter));
    result_line("ChangeNtFlpyBootSector", result);
    return result == 0 ? exit_success : exit_failure;
  }
  if (*auto_update) {
    result_line("SetAutoUpdateIso", lib->SetAutoUpdateIso(opt.switch_value == "on" ? 1 : 0));
    return exit_success;
  }
  if (*version) {
    // -1 is also the library's own query: it shows what the library works with.
    result_line("GetZUZIVersion", lib->GetZUZIVersion(opt.version.value_or(-1)));
    return exit_success;
  }
  result_line("IsOBDRDrivePresent", lib->IsOBDRDrivePresent());
  return exit_success;
}
