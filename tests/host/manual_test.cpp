// The manual page pelcor(1), held against the program: it renders without a
// warning, it has an entry for every command and option the program's help
// lists and none for a command the program lacks, its examples print what they
// show, and an installation puts it where man finds it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using pelcor_test::have_tool;
using pelcor_test::lines_of;
using pelcor_test::quote;
using pelcor_test::run;
using pelcor_test::run_result;

const std::string source_page = PELCOR_SOURCE_DIR "/docs/pelcor.1";

// man as a reader runs it, on a UTF-8 terminal of 80 columns.
std::string man(const std::string& arguments) {
  return "env -u MAN_KEEP_FORMATTING MANWIDTH=80 LC_ALL=C.UTF-8 man " + arguments;
}

std::string rendered(const std::string& page) { return run(man("-l " + quote(page) + " 2>/dev/null")).output; }

// The words of a line of help or of an entry's tag, in order: "-q, --quiet"
// and "-q,--quiet" give "-q" and "--quiet", "auto-update on|off" three words.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : line + ' ') {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '|' || c == '[' || c == ']') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// --- The program's help -----------------------------------------------------

std::string help(const std::string& command) {
  const run_result r = run(quote(PELCOR_HOST_PATH) + " " + command + " --help");
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

// The lines of the help listed under a heading ("Subcommands:", "OPTIONS:"...,
// in either case), up to the blank line that ends the list.
std::vector<std::string> listed_under(const std::string& text, const std::string& heading) {
  std::vector<std::string> listed;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    if (!inside) {
      std::string lower = line;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      inside = lower == heading + ":";
    } else if (line.find_first_not_of(' ') == std::string::npos) {
      break;
    } else {
      listed.push_back(line);
    }
  }
  return listed;
}

std::set<std::string> commands_of_help() {
  std::set<std::string> commands;
  for (const std::string& line : listed_under(help(""), "subcommands")) {
    const std::vector<std::string> words = words_of(line);
    if (line[0] == ' ' && !words.empty() && std::islower(static_cast<unsigned char>(words[0][0])))
      commands.insert(words[0]);
  }
  return commands;
}

// The long options of a help's option list: "-q,--quiet", "--machine FILE";
// the names lead the line, the description follows.
std::set<std::string> long_options_of_help(const std::string& command) {
  std::set<std::string> options;
  for (const std::string& line : listed_under(help(command), "options")) {
    if (line[0] != ' ') continue;
    for (const std::string& word : words_of(line)) {
      if (word[0] != '-') break;
      if (word.rfind("--", 0) == 0) options.insert(word);
    }
  }
  return options;
}

// --- The rendered page --------------------------------------------------------

struct entry {
  std::string tag;   // the first line: name, arguments
  std::string text;  // tag and description
};

// The entries of one section of the rendered page: an entry starts on a line
// indented seven columns, where the section's text starts; its description is
// indented further.
std::vector<entry> entries_of(const std::string& page, const std::string& section) {
  std::vector<entry> entries;
  bool inside = false;
  for (const std::string& line : lines_of(page)) {
    if (!line.empty() && line[0] != ' ') {
      inside = line == section;
    } else if (inside && line.size() > 7 && line.compare(0, 7, "       ") == 0 && line[7] != ' ') {
      entries.push_back({line.substr(7), line.substr(7)});
    } else if (inside && !entries.empty()) {
      entries.back().text += "\n" + line;
    }
  }
  return entries;
}

std::string first_word(const std::string& text) { return text.substr(0, text.find(' ')); }

TEST(ManualPage, RendersWithoutWarnings) {
  if (!have_tool("man")) GTEST_SKIP() << "man is not installed";
  const run_result warnings = run(man("--warnings -l " + quote(source_page) + " 2>&1 >/dev/null"));
  EXPECT_EQ(warnings.output, "");
  const std::string page = rendered(source_page);
  EXPECT_TRUE(page.rfind("PELCOR(1)", 0) == 0) << page;
  const std::vector<std::string> lines = lines_of(page);
  const std::set<std::string> headings(lines.begin(), lines.end());
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS", "ENVIRONMENT",
                              "FILES", "EXAMPLES"})
    EXPECT_TRUE(headings.count(section)) << section;
  // What the program reads from its environment and the files a user looks for.
  const auto names_in = [&page](const std::string& section) {
    std::set<std::string> names;
    for (const entry& e : entries_of(page, section)) names.insert(first_word(e.tag));
    return names;
  };
  EXPECT_EQ(names_in("ENVIRONMENT"), (std::set<std::string>{"PELCOR_LIBRARY", "PELCOR_MACHINE", "SOURCE_DATE_EPOCH"}));
  const std::set<std::string> files = names_in("FILES");
  for (const char* file : {"PELCOR.log", "KAVRY.ISO", "CDBOOT.ISO"}) EXPECT_TRUE(files.count(file)) << file;

  // Options are written with "\-": a plain "-" is a hyphen to groff, which
  // some systems render as U+2010, and a reader could not paste the option.
  for (std::string line : lines_of(pelcor_test::read_file(source_page))) {
    if (line.rfind(".\\\"", 0) == 0) continue;
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.erase(at, 2);
    EXPECT_EQ(line.find("--"), std::string::npos) << line;
  }
}

// A command the help lists without an entry in the page fails here: add a
// ".TP" entry under COMMANDS in docs/pelcor.1, with the command's options.
TEST(ManualPage, HasAnEntryForEveryCommandAndOptionOfTheHelp) {
  if (!have_tool("man")) GTEST_SKIP() << "man is not installed";
  const std::string page = rendered(source_page);
  const std::vector<entry> command_entries = entries_of(page, "COMMANDS");

  std::set<std::string> documented;
  for (const entry& e : command_entries) documented.insert(first_word(e.tag));
  const std::set<std::string> commands = commands_of_help();
  ASSERT_GE(commands.size(), 7u) << help("");
  EXPECT_EQ(documented, commands) << "the COMMANDS of the manual page and the commands of pelcor --help differ";

  std::set<std::string> option_words;
  for (const entry& e : entries_of(page, "OPTIONS"))
    for (const std::string& word : words_of(e.tag)) option_words.insert(word);
  for (const std::string& option : long_options_of_help(""))
    EXPECT_TRUE(option_words.count(option)) << option << " has no entry under OPTIONS";

  // A command's own options are told in its entry.
  for (const entry& e : command_entries) {
    if (!commands.count(first_word(e.tag))) continue;
    for (const std::string& option : long_options_of_help(first_word(e.tag))) {
      if (option == "--help") continue;
      EXPECT_TRUE(e.text.find(option) != std::string::npos) << first_word(e.tag) << " " << option;
    }
  }
}

class CompletionOfNames : public pelcor_test::TempFolderTest {};

// --- The bash completion -------------------------------------------------------

const std::string completion_script = PELCOR_SOURCE_DIR "/host/pelcor.bash";

// What the completion offers for the command line `words`, the last of them
// the word being completed, as bash asks it after sourcing `script`.
std::set<std::string> completions(const std::vector<std::string>& words, const std::string& script = completion_script,
                                  const std::string& folder = ".") {
  std::string line;
  for (const std::string& word : words) line += " " + quote(word);
  const run_result r =
      run("cd " + quote(folder) + " && bash -c " +
          quote("source " + quote(script) + " && COMP_WORDS=(" + line + ") && COMP_CWORD=" +
                std::to_string(words.size() - 1) + " && _pelcor && printf '%s\\n' \"${COMPREPLY[@]}\""));
  EXPECT_EQ(r.status, 0) << r.output;
  std::set<std::string> offered;
  for (const std::string& word : lines_of(r.output))
    if (!word.empty()) offered.insert(word);
  return offered;
}

std::set<std::string> long_ones(const std::set<std::string>& words) {
  std::set<std::string> options;
  for (const std::string& word : words)
    if (word.rfind("--", 0) == 0) options.insert(word);
  return options;
}

// The completion offers the commands and, for each, the options its help
// lists (and none it does not), so a new option without its completion fails
// here: add it in host/pelcor.bash.
TEST(Completion, OffersTheCommandsAndTheOptionsOfEachHelp) {
  if (!have_tool("bash")) GTEST_SKIP() << "bash is not installed";
  EXPECT_EQ(completions({"pelcor", ""}), commands_of_help());
  EXPECT_EQ(completions({"pelcor", "st"}), (std::set<std::string>{"status"}));
  std::set<std::string> program = long_options_of_help("");
  EXPECT_EQ(long_ones(completions({"pelcor", "-"})), program);
  for (const std::string& command : commands_of_help()) {
    SCOPED_TRACE(command);
    EXPECT_EQ(long_ones(completions({"pelcor", command, "-"})), long_options_of_help(command));
    // After the program's options and their values too.
    EXPECT_EQ(long_ones(completions({"pelcor", "--machine", "m.toml", "-q", command, "-"})),
              long_options_of_help(command));
  }
  EXPECT_EQ(completions({"pelcor", "auto-update", ""}), (std::set<std::string>{"on", "off"}));
}

TEST_F(CompletionOfNames, CompletesTheNamesOfFilesAndFolders) {
  if (!have_tool("bash")) GTEST_SKIP() << "bash is not installed";
  pelcor_test::write_file(root / "demo" / "machine.toml", "");
  pelcor_test::write_file(root / "demo" / "notes.txt", "");
  pelcor_test::write_file(root / "demo" / "c" / "DR" / "KAVRY.ISO", "");
  EXPECT_EQ(completions({"pelcor", "--machine", "demo/m"}, completion_script, root.string()),
            (std::set<std::string>{"demo/machine.toml"}));
  EXPECT_EQ(completions({"pelcor", "--home", "demo/"}, completion_script, root.string()),
            (std::set<std::string>{"demo/c"}));
  EXPECT_EQ(completions({"pelcor", "check", "demo/c/DR/K"}, completion_script, root.string()),
            (std::set<std::string>{"demo/c/DR/KAVRY.ISO"}));
}

// The page's example session, run as shown from a scratch folder. Where the
// page shows a command's whole output (no "..." stands for lines left out, as
// for a quiet command's result line), the command prints exactly that.
class ManualPageExamples : public pelcor_test::MachineTest {};

TEST_F(ManualPageExamples, CommandsPrintWhatThePageShows) {
  if (!have_tool("man")) GTEST_SKIP() << "man is not installed";
  const std::string page = rendered(source_page);
  std::vector<std::string> session;
  bool inside = false;
  for (const std::string& line : lines_of(page)) {
    if (!line.empty() && line[0] != ' ') inside = line == "EXAMPLES";
    else if (inside && line.find_first_not_of(' ') != std::string::npos) session.push_back(line.substr(line.find_first_not_of(' ')));
  }

  const std::string program_folder = fs::path(PELCOR_HOST_PATH).parent_path().string();
  int shown_whole = 0;
  for (std::size_t i = 0; i < session.size(); ++i) {
    if (session[i].rfind("$ pelcor ", 0) != 0) continue;
    const std::string command = session[i].substr(2);
    std::string shown;
    for (std::size_t j = i + 1; j < session.size() && session[j].rfind("$ ", 0) != 0; ++j) shown += session[j] + "\n";
    const run_result r = run("cd " + quote(root.string()) + " && PATH=" + quote(program_folder) +
                             ":\"$PATH\" && env -u PELCOR_MACHINE -u PELCOR_LIBRARY " + command + " </dev/null");
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    if (shown.find("...\n") == std::string::npos) {
      ++shown_whole;
      EXPECT_EQ(r.output, shown) << command;
    }
  }
  EXPECT_GE(shown_whole, 1) << page;
}

// cmake --install puts the page where man finds it, beside a program that
// loads the installed library.
class Installation : public pelcor_test::MachineTest {};

TEST_F(Installation, ManFindsThePageAndTheProgramLoadsItsLibrary) {
  const fs::path prefix = root / "prefix";
  const run_result install = run(quote(PELCOR_CMAKE) + " --install " + quote(PELCOR_BINARY_DIR) + " --prefix " +
                                 quote(prefix.string()));
  ASSERT_EQ(install.status, 0) << install.output;

  const fs::path page = prefix / "share" / "man" / "man1" / "pelcor.1";
  ASSERT_TRUE(fs::exists(page)) << install.output;
  // The completion where bash-completion looks for a command's, by its name.
  const fs::path completion = prefix / "share" / "bash-completion" / "completions" / "pelcor";
  ASSERT_TRUE(fs::exists(completion)) << install.output;
  if (have_tool("bash")) {
    EXPECT_EQ(completions({"pelcor", "refr"}, completion.string()), (std::set<std::string>{"refresh"}));
  }
  if (have_tool("man")) {
    const std::string source = rendered(source_page);
    EXPECT_EQ(rendered(page.string()), source);
    const run_result found = run(man("-M " + quote((prefix / "share" / "man").string()) + " 1 pelcor 2>&1"));
    EXPECT_EQ(found.status, 0) << found.output;
    EXPECT_EQ(found.output, source);
  }

  const run_result version = run("env -u PELCOR_LIBRARY " + quote((prefix / "bin" / "pelcor").string()) +
                                 " --version");
  EXPECT_EQ(version.status, 0) << version.output;
  const std::string library = "library " PELCOR_PROJECT_VERSION " (" + fs::canonical(prefix).string() + "/";
  EXPECT_TRUE(version.output.find(library) != std::string::npos) << version.output;
}

}  // namespace
