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
#include "exit_status.h"
#include "library.h"
#include "offline.h"
#include "progress.h"
#include "status.h"
#include "platform/machine.h"
#include "platform/win32.h"

namespace fs = std::filesystem;

namespace {

int usage_error(const std::string& message) {
  complain(message + "\nRun pelcor --help for the commands, pelcor COMMAND --help for one.");
  return exit_usage;
}

// --quiet: silent from the library's loading (its entry point logs a first
// message) to the result line. The silenced messages are kept: a call that
// fails shows them on standard error, so that its reason is never lost.
bool quiet = false;
std::optional<silenced_stdout> library_echo_silenced;

// Ends the silence; the messages it kept go to standard error when `failed`.
void end_silence(bool failed) {
  if (!library_echo_silenced) return;
  const std::string kept = failed ? library_echo_silenced->kept() : std::string();
  library_echo_silenced.reset();
  if (kept.empty()) return;
  std::fwrite(kept.data(), 1, kept.size(), stderr);
  if (kept.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Loads the library; its entry point runs now, so the machine and the current
// folder must already be what the library is to see.
std::optional<library> load_library() {
  if (quiet) library_echo_silenced.emplace();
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
  quiet = true;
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
  end_silence(status != exit_success);
  // The program ends with this answer; its current folder may go.
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return line;
}

// The one line that ends every command: the export and what it answered.
// Under --quiet the messages of a call that `failed` come first, on
// standard error.
void result_line(const char* export_name, int result, bool failed) {
  end_silence(failed);
  std::printf("%s: %d\n", export_name, result);
  std::fflush(stdout);
}

// The exit status of a run that stopped for a signal (Ctrl-C, SIGTERM), with
// the line that says so; `status` when none came. A run that failed because
// of it removed what it had made and kept the last good image.
int after_stop(const char* command, bool failed, int status) {
  const int signal = stop_signal();
  if (signal == 0) return status;
  complain(std::string(command) + ": interrupted; " +
           (failed ? "the recovery image is as it was before the run"
                   : "the run had already finished and its result stands"));
  return exit_signalled + signal;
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
  bool no_progress = false;

  std::string setup_dir;
  std::string update_file;
  std::string letter;
  std::string switch_value;
  std::optional<int> version;
  std::string demo_dir;
  std::string image;
  bool json = false;    // check, ls, status, refresh: one JSON document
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
  result_line("CreateIsoImage", result, result != 1);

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

// The host folder of the library's home directory, as the machine answers it.
std::string home_folder() {
  char block[261] = {};
  char home[261] = {};
  win::PrepareHomeQuery(block);
  win::GetHomeDirectory(block, home, sizeof home);
  if (home[0] == '\0') return ".";
  return win::host_path(home).value_or(home);
}

// Progress is shown on a terminal only, and not with --no-progress.
bool progress_shown(const options& opt) { return !opt.no_progress && standard_error_is_terminal(); }

// The commands that call an export, run once the library is loaded.
// After a build, the lines of the template list that the image does not
// hold are told on standard error, also under --quiet: the creation flow
// goes on past a missing source on purpose, and its answer stays the same.
int run_create(const library& lib, const options& opt) {
  const std::string setup_dir = without_trailing_separators(opt.setup_dir);
  std::optional<progress_line> progress(std::in_place, progress_shown(opt),
                                        progress_shown(opt) ? home_folder() : std::string());
  const int result = lib.CreateIsoImage(setup_dir.c_str());
  progress.reset();
  result_line("CreateIsoImage", result, result != 1);
  if (stop_signal() != 0) return after_stop("create", result != 1, exit_failure);
  const int left_out = report_left_out(setup_dir.c_str());
  if (opt.strict && left_out > 0) return exit_failure;
  return result == 1 ? exit_success : exit_failure;
}

int run_update(const library& lib, const options& opt) {
  std::optional<progress_line> progress(std::in_place, progress_shown(opt),
                                        progress_shown(opt) ? home_folder() : std::string());
  const int result = lib.UpdateIsoImage(opt.update_file.c_str());
  progress.reset();
  result_line("UpdateIsoImage", result, result != 1);
  if (stop_signal() != 0) return after_stop("update", result != 1, exit_failure);
  if (result != 1) report_update_left_out(opt.update_file.c_str());
  return result == 1 ? exit_success : exit_failure;
}

int run_floppy(const library& lib, const options& opt) {
  const int result = lib.ChangeNtFlpyBootSector(*drive_letter(opt.letter));
  result_line("ChangeNtFlpyBootSector", result, result != 0);
  return after_stop("floppy", result != 0, result == 0 ? exit_success : exit_failure);
}

int run_obdr(const library& lib, const options&) {
  result_line("IsOBDRDrivePresent", lib.IsOBDRDrivePresent(), false);
  return exit_success;
}

int run_auto_update(const library& lib, const options& opt) {
  result_line("SetAutoUpdateIso", lib.SetAutoUpdateIso(opt.switch_value == "on" ? 1 : 0), false);
  return exit_success;
}

int run_version(const library& lib, const options& opt) {
  // -1 is also the library's own query: it shows what the library works with.
  result_line("GetZUZIVersion", lib.GetZUZIVersion(opt.version.value_or(-1)), false);
  return exit_success;
}

// status and refresh run the library's own flows on the machine, without loading it.
int run_status_command(const options& opt) {
  return after_stop("status", true, run_status(without_trailing_separators(opt.setup_dir).c_str(), opt.json));
}

// The refresh's progress line, wiped before its messages and summary show.
std::optional<progress_line> refresh_progress;

int run_refresh_command(const options& opt) {
  // With --json standard output holds the document alone: the library's
  // messages go to standard error.
  if (quiet)
    library_echo_silenced.emplace();
  else if (opt.json)
    library_echo_silenced.emplace(true);
  refresh_progress.emplace(progress_shown(opt), progress_shown(opt) ? home_folder() : std::string());
  const int status = run_refresh(without_trailing_separators(opt.setup_dir).c_str(), opt.json, [] {
    refresh_progress.reset();
    end_silence(stop_signal() != 0);
  });
  refresh_progress.reset();
  return after_stop("refresh", status != exit_success, status);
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
};
constexpr unsigned library_options = takes_quiet | takes_machine | takes_os_version;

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
                       "Drop the library's messages from standard output (PELCOR.log still gets them); the result "
                       "line and errors still show, and a call that fails shows its messages on standard error"));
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
  if (which & takes_json) place(app.add_flag("--json", opt.json, "Print one JSON document instead of the columns"));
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
};

const command commands[] = {
    {"create", "Build the recovery image from the home directory (CreateIsoImage); success is 1", create_arguments,
     library_options | takes_progress, run_create, nullptr},
    {"update", "Replace one file of the tape image with a local file (UpdateIsoImage); success is 1",
     update_arguments, library_options | takes_progress, run_update, nullptr},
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
     takes_quiet | takes_os_version, nullptr, run_demo, true},
    {"status",
     "Compare the recovery image with what a build would make of the machine now (the files, the disks' "
     "layout, the storage drivers, the template list, the medium), changing nothing; each finding says what "
     "brings it current; exit status 0 current, 1 not current, 3 could not tell",
     setup_dir_of_image_arguments, takes_machine, nullptr, nullptr, false, run_status_command},
    {"refresh",
     "Bring the recovery image current as status says: in place (changed files, a fresh partition snapshot) "
     "when every finding allows it, else by a full build as create makes it; then answer as status does",
     refresh_arguments, takes_quiet | takes_machine | takes_progress, nullptr, nullptr, false, run_refresh_command},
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

constexpr unsigned program_options = takes_quiet | takes_machine | takes_os_version | takes_progress;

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
  app.footer(
      "Each command prints the library's messages, then one line with the export's result (with --quiet only\n"
      "that line, and the messages of a call that fails on standard error).\n"
      "Exit status: 0 when the export reports success, 1 when it reports failure, 2 for a usage error;\n"
      "check and ls: 0 when the image is consistent (listed), 1 when it is not, 3 when the file cannot be read;\n"
      "status and refresh: 0 when the image is current, 1 when it is not (a missing or damaged image too), 3\n"
      "when they could not tell (no template list, no home, the image, a source or a disk unreadable), the\n"
      "reason on standard error; they end with a summary line instead of a result line.\n"
      "Stopped by Ctrl-C: 130 (SIGTERM: 143), the last good image kept.\n"
      "Options go before or after the command; pelcor COMMAND --help lists those of the command.\n"
      "The library is " +
      std::string(library_file) + " beside the program, or PELCOR_LIBRARY.");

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
    if (app.get_subcommands().empty() && !app.remaining().empty())
      return usage_error("unknown command '" + app.remaining().front() + "'");
    if (app.get_subcommands().empty() && dynamic_cast<const CLI::RequiredError*>(&e) &&
        std::string(e.what()).find("ubcommand") != std::string::npos)
      return usage_error("no command given");
    return usage_error(e.what());
  }
  if (!app.remaining(true).empty()) return usage_error("unexpected argument '" + app.remaining(true).front() + "'");

  quiet = opt.quiet;
  const command* chosen = nullptr;
  for (const auto& [c, sub] : offered)
    if (*sub) chosen = c;
  if (chosen->run_offline) return chosen->run_offline(opt);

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
  if (chosen->run_on_machine) return chosen->run_on_machine(opt);
  const std::optional<library> lib = load_library();
  if (!lib) return exit_failure;
  if (opt.os_version) lib->GetZUZIVersion(*opt.os_version);
  return chosen->run(*lib, opt);
}
