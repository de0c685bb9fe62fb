// pelcor: the host program of the library. It loads the library as the
// product's recovery tools do, calls one of its exports and reports the
// result; `demo` writes a sample machine and builds its recovery image;
// `check` and `ls` look into an image file without the library.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "demo.h"
#include "dry_run.h"
#include "echo.h"
#include "exit_status.h"
#include "failure.h"
#include "help.h"
#include "library.h"
#include "offline.h"
#include "other_run.h"
#include "progress.h"
#include "runs.h"
#include "status.h"
#include "suggest.h"
#include "platform/machine.h"
#include "platform/win32.h"

namespace fs = std::filesystem;

namespace {

int usage_error(const std::string& message) {
  complain(message + "\nRun pelcor --help for the commands, pelcor COMMAND --help for one.");
  return exit_usage;
}

// -v: the library's messages shown as they are logged, from its loading (its
// entry point logs a first message) to the result line; on standard error
// when standard output holds a JSON document. Without it they are held and
// kept, for a failure to tell the messages of the step that failed.
bool verbose = false;
bool json_document_out = false;

// Loads the library; its entry point runs now, so the machine and the current
// folder must already be what the library is to see.
std::optional<library> load_library() {
  if (!verbose) hold_library_echo();
  else if (json_document_out) hold_library_echo(true);
  std::string error;
  std::optional<library> lib = open_library(error);
  if (!lib) complain(error);
  return lib;
}

// --version: the program's version and the library's. Where the version is
// known only from the loaded library, it is loaded as for a command, but on
// the host itself in a scratch home, so that its load-time work (a fresh
// PELCOR.log, its first message) touches neither the user's home nor the
// terminal.
std::string version_line(int& status) {
  std::string line = "pelcor " PELCOR_PROGRAM_VERSION;
  status = exit_failure;
  // Read from the file where the system allows: nothing of the library runs,
  // and it needs none of the product's components.
  if (tells_version_unloaded) {
    std::string path;
    std::string error;
    const std::optional<std::string> version = unloaded_library_version(path, error);
    if (!version) {
      complain(error);
      return line;
    }
    status = exit_success;
    return line + ", library " + *version + " (" + path + ")";
  }
  std::string scratch;
  std::string error;
  if (!enter_scratch_folder(scratch, error)) {
    complain("cannot make a scratch folder to load the library in: " + error);
    return line;
  }
  forget_machine();
  verbose = false;
  if (const std::optional<library> lib = load_library()) {
    std::string path;
    const std::optional<std::string> version = loaded_library_version(*lib, path);
    // Unloaded while still silent: its unload work may write too.
    close_library(*lib);
    if (version) {
      line += ", library " + *version + " (" + path + ")";
      status = exit_success;
    } else {
      complain(path + " does not say its version");
    }
  }
  // What the library said at its loading shows only when it failed to tell its version.
  if (const std::string kept = release_library_echo(); status != exit_success && !kept.empty()) {
    std::fwrite(kept.data(), 1, kept.size(), stderr);
    std::fflush(stderr);
  }
  // The program ends with this answer; its current folder may go.
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return line;
}

// The one line that ends every command: the export and what it answered;
// for a call that `failed`, then why, in a few lines on standard error.
void result_line(const char* command, const char* export_name, int result, bool failed) {
  const std::string echoed = release_library_echo();
  std::printf("%s: %d\n", export_name, result);
  std::fflush(stdout);
  if (failed) tell_failure(command, verbose ? std::vector<std::string>() : failed_step(echoed));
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
  bool verbose = false;
  bool dry_run = false;  // create, update, refresh: what the run would do, nothing written
  std::string machine;
  std::string home;
  std::optional<int> os_version;
  bool no_progress = false;

  std::string setup_dir;
  std::string update_file;
  std::string letter;
  std::string switch_value;
  std::optional<int> version;
  std::string demo_dir;
  std::string image;
  bool json = false;    // one JSON document instead of the lines
  bool strict = false;  // create, update, refresh: a line the image does not hold is a failure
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
  std::printf("Demo machine written to %s\n", dir.string().c_str());
  std::fflush(stdout);

  use_machine(demo::machine_file(dir).string());
  const fs::path home = demo::home_dir(dir);
  if (!enter_folder(home.string(), error)) {
    complain("demo: cannot enter " + home.string() + ": " + error);
    return exit_failure;
  }
  const std::optional<library> lib = load_library();
  if (!lib) return exit_failure;
  if (opt.os_version) lib->GetZUZIVersion(*opt.os_version);
  const int result = lib->CreateIsoImage(demo::setup_source);
  result_line("demo", "CreateIsoImage", result, result != 1);

  const fs::path image = home / demo::image_name;
  std::error_code ec;
  if (result != 1 || !fs::is_regular_file(image, ec)) {
    complain("demo: no recovery image was built; the log is " + (home / "PELCOR.log").string());
    return exit_failure;
  }
  const std::string cdrom = "qemu-system-i386 -cdrom " + shell_word(image.string()) + " -boot d";
  std::printf("Image: %s\n", image.string().c_str());
  std::printf("Boot it under QEMU:\n  %s\n", cdrom.c_str());
  std::printf("Or without a window, the banner on this terminal (stop with Ctrl-C):\n  %s\n",
              (cdrom + " -display none -serial stdio").c_str());
  std::fflush(stdout);
  return exit_success;
}

// The offline commands refuse the options of a run on the machine: nothing
// when there are none, else the exit status, its reason reported.
std::optional<int> offline_options_refused(const char* command, const options& opt) {
  if (!opt.machine.empty() || !opt.home.empty() || opt.os_version) {
    // Where there are no machine descriptions, there is no --machine to name.
    return usage_error(std::string(command) + ": " +
                       (runs_on_descriptions ? "--machine, --home and --os-version" : "--home and --os-version") +
                       " do not apply; IMAGE is a file of this host");
  }
  return std::nullopt;
}

// The offline consistency check: one line per inconsistency on standard
// output, each naming the file; with --json one document.
int run_check(const options& opt) {
  if (const auto status = offline_options_refused("check", opt)) return *status;
  return check_image_file(opt.image, opt.json);
}

int run_ls(const options& opt) {
  if (const auto status = offline_options_refused("ls", opt)) return *status;
  return list_image_file(opt.image, opt.json);
}

// Progress is shown on a terminal only, and not with --no-progress.
bool progress_shown(const options& opt) { return !opt.no_progress && standard_error_is_terminal(); }

run_flags flags_of(const options& opt) {
  run_flags flags;
  flags.verbose = opt.verbose;
  flags.json = opt.json;
  flags.strict = opt.strict;
  flags.progress = progress_shown(opt);
  return flags;
}

// The commands that call an export, run once the library is loaded.
int run_create(const library& lib, const options& opt) {
  return create_run(lib, without_trailing_separators(opt.setup_dir), flags_of(opt));
}

int run_update(const library& lib, const options& opt) { return update_run(lib, opt.update_file, flags_of(opt)); }

int run_floppy(const library& lib, const options& opt) {
  const int result = lib.ChangeNtFlpyBootSector(*drive_letter(opt.letter));
  result_line("floppy", "ChangeNtFlpyBootSector", result, result != 0);
  return stopped_status("floppy", result != 0, result == 0 ? exit_success : exit_failure);
}

int run_obdr(const library& lib, const options&) {
  result_line("obdr", "IsOBDRDrivePresent", lib.IsOBDRDrivePresent(), false);
  return exit_success;
}

int run_auto_update(const library& lib, const options& opt) {
  result_line("auto-update", "SetAutoUpdateIso", lib.SetAutoUpdateIso(opt.switch_value == "on" ? 1 : 0), false);
  return exit_success;
}

int run_version(const library& lib, const options& opt) {
  // -1 is also the library's own query: it shows what the library works with.
  result_line("version", "GetZUZIVersion", lib.GetZUZIVersion(opt.version.value_or(-1)), false);
  return exit_success;
}

// status and refresh run the library's own flows on the machine, without loading it.
int run_status_command(const options& opt) {
  return stopped_status("status", true, run_status(without_trailing_separators(opt.setup_dir).c_str(), opt.json));
}

// The refresh's progress line, wiped before its summary shows.
std::optional<progress_line> refresh_progress;

int run_refresh_command(const options& opt) {
  // With --json standard output holds the document alone: the messages
  // shown go to standard error.
  if (!opt.verbose) hold_library_echo();
  else if (opt.json) hold_library_echo(true);
  refresh_progress.emplace(progress_shown(opt), progress_shown(opt) ? home_folder() : std::string());
  const int status = run_refresh(without_trailing_separators(opt.setup_dir).c_str(), opt.json, [] {
    refresh_progress.reset();
    const std::string echoed = release_library_echo();
    // A refresh stopped by a signal tells where it stopped, as the others do.
    if (stop_signal() != 0) tell_failure("refresh", verbose ? std::vector<std::string>() : failed_step(echoed));
  });
  refresh_progress.reset();
  return stopped_status("refresh", status != exit_success, status);
}

// --dry-run: what the run would do, nothing written; the library is not loaded.
int dry_run_of_create(const options& opt) {
  return dry_run_create(without_trailing_separators(opt.setup_dir).c_str(), opt.json);
}
int dry_run_of_update(const options& opt) { return dry_run_update(opt.update_file.c_str(), opt.json); }
int dry_run_of_refresh(const options& opt) {
  return dry_run_refresh(without_trailing_separators(opt.setup_dir).c_str(), opt.json);
}

// The arguments of each command.
void strict_flag(CLI::App& command, options& opt) {
  command.add_flag("--strict", opt.strict,
                   "Exit with 1 when a line of the template list is not in the image (each such line is told on "
                   "standard error in any case)");
}

void create_arguments(CLI::App& command, options& opt) {
  command.add_option("SETUP_DIR", opt.setup_dir, "The Windows setup source folder, e.g. D:\\I386")
      ->required()
      ->check(not_empty("SETUP_DIR"));
  strict_flag(command, opt);
}

void update_arguments(CLI::App& command, options& opt) {
  command.add_option("FILE", opt.update_file, "The local file, e.g. C:\\WINNT\\system32\\ntoskrnl.exe")
      ->required()
      ->check(not_empty("FILE"));
  strict_flag(command, opt);
}

void floppy_arguments(CLI::App& command, options& opt) {
  command.add_option("LETTER", opt.letter, "The floppy's drive letter, e.g. A")
      ->required()
      ->check(CLI::Validator(
          [](std::string& text) {
            return drive_letter(text) ? std::string() : "LETTER must be a drive letter A to Z, not '" + text + "'";
          },
          "", "drive letter"));
}

void auto_update_arguments(CLI::App& command, options& opt) {
  command.add_option("SWITCH", opt.switch_value, "on or off")
      ->required()
      ->check(CLI::Validator(
          [](std::string& text) {
            return text == "on" || text == "off" ? std::string() : "SWITCH must be on or off, not '" + text + "'";
          },
          "", "switch"));
}

void version_arguments(CLI::App& command, options& opt) {
  command.add_option("N", opt.version, "The version; without it the stored value is shown (-1 when none is)");
}

void demo_arguments(CLI::App& command, options& opt) {
  command.add_option("DIR", opt.demo_dir, "A new or empty folder (or one an earlier demo wrote)")
      ->required()
      ->check(not_empty("DIR"));
}

void setup_dir_of_image_arguments(CLI::App& command, options& opt) {
  command.add_option("SETUP_DIR", opt.setup_dir, "The Windows setup source folder the image was built from, e.g. D:\\I386")
      ->required()
      ->check(not_empty("SETUP_DIR"));
  command.add_flag("--json", opt.json,
                   "Print one JSON document (image, current, needs, findings, notes) instead of the lines");
}

void refresh_arguments(CLI::App& command, options& opt) {
  setup_dir_of_image_arguments(command, opt);
  strict_flag(command, opt);
}

void check_arguments(CLI::App& command, options& opt) {
  command.add_option("IMAGE", opt.image, "The image file, e.g. demo/c/DR/KAVRY.ISO")->required()->check(not_empty("IMAGE"));
}

void ls_arguments(CLI::App& command, options& opt) {
  command.add_option("IMAGE", opt.image, "The image file, e.g. demo/c/DR/KAVRY.ISO")->required()->check(not_empty("IMAGE"));
}

// The options a command takes besides its arguments: each command's table
// entry names those that apply to it, which its --help lists. The program's
// own options (-q, --machine, --home, --os-version, --no-progress) are taken
// before the command as well as after it; after a command they do not apply
// to they are still read, hidden from its help, for the command to refuse
// with its own message.
enum applies : unsigned {
  takes_quiet = 1u << 0,
  takes_machine = 1u << 1,  // --machine and --home
  takes_os_version = 1u << 2,
  takes_progress = 1u << 3,  // --no-progress
  takes_json = 1u << 4,
  takes_verbose = 1u << 5,
  takes_dry_run = 1u << 6,
};
constexpr unsigned library_options = takes_quiet | takes_verbose | takes_machine | takes_os_version;

// The library reads only a regular file as its description; refuse here
// what it would refuse, before anything runs on an empty machine.
CLI::Validator machine_file() {
  return CLI::Validator(
      [](std::string& text) {
        std::error_code ec;
        const fs::file_status status = fs::status(text, ec);
        if (ec || !fs::exists(status)) return text + " does not exist";
        if (fs::is_directory(status)) return text + " is a folder, not a machine description";
        if (!fs::is_regular_file(status)) return text + " is not a regular file";
        return std::string();
      },
      "", "machine description");
}

// Adds the options of `which` to `app` (the program or one command), bound to
// `opt`; with `hidden` they are read but not listed.
void add_options(CLI::App& app, options& opt, unsigned which, bool hidden) {
  const auto place = [hidden](CLI::Option* option) {
    if (hidden) option->group("");
    return option;
  };
  if (which & takes_quiet)
    place(app.add_flag("-q,--quiet", opt.quiet,
                       "Print the result and what went wrong only, as by default (kept for scripts that give it); "
                       "a wait for another run and a failure still show"));
  if (which & takes_verbose)
    place(app.add_flag("-v,--verbose", opt.verbose,
                       "Show the library's messages as they are logged (PELCOR.log gets them always)"));
  if (which & takes_machine) {
    if (runs_on_descriptions)
      place(app.add_option("--machine", opt.machine,
                           "Machine description (TOML) the library runs on; sets PELCOR_MACHINE")
                ->type_name("FILE")
                ->check(machine_file()));
    place(app.add_option("--home", opt.home, "Folder to run in (the library's current directory)")
              ->type_name("DIR")
              ->check(CLI::Validator(CLI::ExistingDirectory).description("")));
  }
  if (which & takes_os_version)
    place(app.add_option("--os-version", opt.os_version,
                         "Operating-system version handed to GetZUZIVersion before the command (4 or more: Windows "
                         "2000)")
              ->type_name("N"));
  if (which & takes_progress)
    place(app.add_flag("--no-progress", opt.no_progress,
                       "Show no progress line (it shows on standard error when that is a terminal)"));
  if (which & takes_json) place(app.add_flag("--json", opt.json, "Print one JSON document instead of the lines"));
  if (which & takes_dry_run)
    place(app.add_flag("--dry-run", opt.dry_run,
                       "Tell what the run would do and write nothing (no image, no log, no edit of the home); exit "
                       "status 1 when it would leave lines out or fail"));
}

// A command: its name and help, its arguments, the options that apply to it,
// and what it runs: an export of the loaded library; or (offline) something
// without the library's loading; or, on the machine the library would see,
// the library's own flows without loading it.
struct command {
  const char* name;
  const char* help;
  void (*arguments)(CLI::App& command, options& opt);
  unsigned takes;
  int (*run)(const library& lib, const options& opt);
  int (*run_offline)(const options& opt);
  // Offered only where the library runs on a machine description.
  bool needs_descriptions = false;
  int (*run_on_machine)(const options& opt) = nullptr;
  // The run changes the image: it waits for another run of the home first.
  bool changes_image = false;
  // --dry-run, on the machine without the library.
  int (*dry_run)(const options& opt) = nullptr;
};

const command commands[] = {
    {"create", "Build the recovery image from the home directory (CreateIsoImage); success is 1", create_arguments,
     library_options | takes_progress | takes_dry_run | takes_json, run_create, nullptr, false, nullptr, true,
     dry_run_of_create},
    {"update", "Replace one file of the tape image with a local file (UpdateIsoImage); success is 1",
     update_arguments, library_options | takes_progress | takes_dry_run | takes_json, run_update, nullptr, false,
     nullptr, true, dry_run_of_update},
    {"floppy", "Adapt the Windows NT setup boot floppy in a drive (ChangeNtFlpyBootSector); success is 0",
     floppy_arguments, library_options, run_floppy, nullptr},
    {"obdr",
     "Tell whether an OBDR drive was seen at the last start (IsOBDRDrivePresent); "
     "the answer 1 or 0 is in the result line, and both are a success",
     nullptr, library_options, run_obdr, nullptr},
    {"auto-update", "Switch the automatic update of the tape image on or off (SetAutoUpdateIso); always a success",
     auto_update_arguments, library_options, run_auto_update, nullptr},
    {"version",
     "Store the operating-system version, or show the stored one (GetZUZIVersion); the first value handed to "
     "the library stays; always a success",
     version_arguments, library_options, run_version, nullptr},
    {"demo", "Write the sample machine into DIR and build its recovery image; prints how to boot it", demo_arguments,
     takes_quiet | takes_verbose | takes_os_version, nullptr, run_demo, true},
    {"status",
     "Compare the recovery image with what a build would make of the machine now (the files, the disks' "
     "layout, the storage drivers, the template list, the medium), changing nothing; each finding says what "
     "brings it current; exit status 0 current, 1 not current, 3 could not tell",
     setup_dir_of_image_arguments, takes_quiet | takes_machine, nullptr, nullptr, false, run_status_command},
    {"refresh",
     "Bring the recovery image current as status says: in place (changed files, a fresh partition snapshot) "
     "when every finding allows it, else by a full build as create makes it; then answer as status does",
     refresh_arguments, takes_quiet | takes_verbose | takes_machine | takes_progress | takes_dry_run, nullptr, nullptr,
     false, run_refresh_command, true, dry_run_of_refresh},
    {"check",
     "Check an image file's descriptors, path tables, directories and boot catalog against each other; "
     "prints one line per inconsistency, each naming the file; exit status 1 when there is one, 3 when the "
     "file cannot be read",
     check_arguments, takes_json, nullptr, run_check},
    {"ls",
     "List the tree of an image file: each entry's extent, size and path, and the boot catalog's entry; "
     "reads the file only, without the library; exit status 3 when the file cannot be read",
     ls_arguments, takes_json, nullptr, run_ls},
};

constexpr unsigned program_options = takes_quiet | takes_verbose | takes_machine | takes_os_version | takes_progress;

// Where the library runs on a machine description, a command that runs on
// the machine needs one named, or a home folder named explicitly: the host
// folder the person stands in is no machine. The description is read here,
// before the library loads, and one with faults stops the program. Nothing
// when the run may go on, else the exit status, its reason reported.
std::optional<int> machine_ready(const command& chosen, const options& opt) {
  if (!runs_on_descriptions) return std::nullopt;
  std::string description = opt.machine;
  if (description.empty()) {
    const char* named = std::getenv("PELCOR_MACHINE");
    if (named != nullptr) description = named;
  }
  if (description.empty()) {
    if (!opt.home.empty()) return std::nullopt;
    return usage_error(std::string(chosen.name) +
                       ": no machine to run on: name its description with --machine FILE (or PELCOR_MACHINE), or "
                       "the folder to run in on this host with --home DIR; pelcor demo DIR writes a sample machine");
  }
  if (!win::load_machine_file(description)) {
    return usage_error(std::string(chosen.name) + ": the machine description " + description +
                       " has faults (listed above); nothing was run");
  }
  // What the description names must be there: a home that is no folder
  // would have every run fail with the log's own complaints.
  if (!win::check_machine_home()) {
    return usage_error(std::string(chosen.name) + ": the home the machine description " + description +
                       " names is no folder of its machine (above); nothing was run");
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output stays as the C runtime sets it up (line by line on a
  // terminal, buffered into a file or a pipe): the library writes through the
  // same stream and flushes it before each export returns, and complain()
  // flushes it before anything goes to standard error.
  options opt;
  CLI::App app{std::string("pelcor: builds and maintains the bootable recovery image of a Windows NT machine "
                           "through ") +
               library_file + "."};
  app.name("pelcor");
  app.require_subcommand(1);
  // A path from the root (/images/k.iso) is an argument, never a Windows-style
  // option, on every system.
  app.allow_windows_style_options(false);
  app.footer(program_footer(library_file));

  add_options(app, opt, takes_quiet, false);
  int version_status = exit_success;
  app.set_version_flag(
      "--version", [&version_status] { return version_line(version_status); },
      "Print the program's version and that of the library it loads, then exit");
  add_options(app, opt, program_options & ~takes_quiet, false);
  // Unknown words are kept, so that the message can name an unknown command.
  app.allow_extras();

  std::vector<std::pair<const command*, CLI::App*>> offered;
  for (const command& c : commands) {
    if (c.needs_descriptions && !runs_on_descriptions) continue;
    CLI::App* sub = app.add_subcommand(c.name, c.help);
    sub->footer(command_footer(c.name));
    if (c.arguments) c.arguments(*sub, opt);
    add_options(*sub, opt, c.takes, false);
    add_options(*sub, opt, program_options & ~c.takes, true);
    offered.emplace_back(&c, sub);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      app.exit(e);
      return version_status;
    }
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      const std::string typed = app.remaining().front();
      std::vector<std::string> names;
      for (const auto& [c, sub] : offered) names.push_back(c->name);
      const std::string meant = nearest_name(typed, names);
      return usage_error("unknown command '" + typed + "'" + (meant.empty() ? "" : "; did you mean " + meant + "?"));
    }
    if (app.get_subcommands().empty() && dynamic_cast<const CLI::RequiredError*>(&e) &&
        std::string(e.what()).find("ubcommand") != std::string::npos)
      return usage_error("no command given");
    return usage_error(e.what());
  }
  if (!app.remaining(true).empty()) return usage_error("unexpected argument '" + app.remaining(true).front() + "'");

  verbose = opt.verbose;
  json_document_out = opt.json;
  const command* chosen = nullptr;
  for (const auto& [c, sub] : offered)
    if (*sub) chosen = c;
  if (chosen->run_offline) {
    // Ctrl-C and SIGTERM end them as they end the other commands.
    watch_for_stop();
    return stopped_status(chosen->name, true, chosen->run_offline(opt));
  }

  if (const auto refused = machine_ready(*chosen, opt)) return *refused;
  if (!opt.machine.empty()) use_machine(fs::absolute(opt.machine).string());
  else if (const char* named = std::getenv("PELCOR_MACHINE"); runs_on_descriptions && named && *named)
    use_machine(fs::absolute(named).string());
  std::string error;
  if (!opt.home.empty() && !enter_folder(opt.home, error)) {
    return usage_error("cannot enter --home " + opt.home + ": " + error);
  }
  if (!home_component_present(error)) {
    complain(std::string(chosen->name) + ": " + error);
    return exit_failure;
  }
  watch_for_stop();
  if (opt.dry_run && chosen->dry_run) return chosen->dry_run(opt);
  // Before the library loads (which makes a fresh log): a run that gives up
  // waiting leaves the other run's log as it is.
  if (chosen->changes_image && !wait_for_other_run(chosen->name, opt.quiet))
    return stopped_status(chosen->name, true, exit_failure);
  if (chosen->run_on_machine) return chosen->run_on_machine(opt);
  const std::optional<library> lib = load_library();
  if (!lib) return exit_failure;
  if (opt.os_version) lib->GetZUZIVersion(*opt.os_version);
  return chosen->run(*lib, opt);
}
