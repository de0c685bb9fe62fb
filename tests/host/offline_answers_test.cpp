// The offline commands' answers as a script meets them: the exit status that
// tells a sound image (0) from a finding (1), a usage error (2) and a file
// that cannot be read (3), the file named on every line, and the --json
// documents, read here with a JSON parser and held to isoinfo's listing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pelcor_test::contains;
using pelcor_test::have_tool;
using pelcor_test::lines_of;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::run_result;
using pelcor_test::write_file;

// The program's standard output and standard error, apart.
struct answer {
  int status = -1;
  std::string out;
  std::string err;
};

class OfflineAnswers : public pelcor_test::TempFolderTest {
 protected:
  answer pelcor(const std::string& args) {
    const fs::path err = root / "stderr.txt";
    const run_result r = run("env -u PELCOR_MACHINE " + quote(PELCOR_HOST_PATH) + " " + args + " 2>" +
                             quote(err.string()) + " </dev/null");
    return {r.status, r.output, read_file(err)};
  }
  // The demo machine's image, built once per test.
  fs::path demo_image() {
    const fs::path image = root / "demo" / "c" / "DR" / "KAVRY.ISO";
    if (!fs::exists(image)) run(quote(PELCOR_HOST_PATH) + " --quiet demo " + quote((root / "demo").string()));
    return image;
  }
};

// --- Files that cannot be read ------------------------------------------------

struct unreadable_case {
  const char* what;
  fs::path (*make)(const fs::path& root);
  const char* told;  // the reason the line gives
  friend void PrintTo(const unreadable_case& c, std::ostream* os) { *os << c.what; }
};

class Unreadable : public OfflineAnswers, public ::testing::WithParamInterface<unreadable_case> {};

TEST_P(Unreadable, ExitThreeWithOneLineNamingTheFile) {
  const fs::path file = GetParam().make(root);
  for (const char* command : {"check", "ls", "check --json", "ls --json"}) {
    const answer a = pelcor(std::string(command) + " " + quote(file.string()));
    EXPECT_EQ(a.status, 3) << command << "\n" << a.err;
    EXPECT_EQ(a.out, "") << command;
    const std::vector<std::string> lines = lines_of(a.err);
    ASSERT_EQ(lines.size(), 1u) << command << "\n" << a.err;
    EXPECT_TRUE(contains(lines[0], file.string())) << lines[0];
    EXPECT_TRUE(contains(lines[0], GetParam().told)) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Host, Unreadable,
    ::testing::Values(
        unreadable_case{"a missing file", [](const fs::path& root) { return root / "nonexistent" / "KAVRY.ISO"; },
                        "No such file or directory"},
        unreadable_case{"a folder", [](const fs::path& root) { return root; }, "is not a regular file"},
        unreadable_case{"a device", [](const fs::path&) { return fs::path("/dev/null"); }, "is not a regular file"},
        unreadable_case{"a link to nothing",
                        [](const fs::path& root) {
                          fs::create_symlink(root / "gone.iso", root / "link.iso");
                          return root / "link.iso";
                        },
                        "No such file or directory"},
        unreadable_case{"a named pipe",
                        [](const fs::path& root) {
                          ::mkfifo((root / "pipe.iso").c_str(), 0600);
                          return root / "pipe.iso";
                        },
                        "is not a regular file"}));

// --- Findings -------------------------------------------------------------------

// A file that is no image, and one whose records disagree, are findings (1),
// not unreadable files: each line names the file.
TEST_F(OfflineAnswers, FindingsNameTheFileAndExitOne) {
  write_file(root / "zero.iso", std::string(40 * 2048, '\0'));
  const std::string zero = (root / "zero.iso").string();
  answer a = pelcor("check " + quote(zero));
  EXPECT_EQ(a.status, 1) << a.err;
  ASSERT_FALSE(lines_of(a.out).empty());
  for (const std::string& line : lines_of(a.out)) EXPECT_EQ(line.rfind(zero + ": ", 0), 0u) << line;
  a = pelcor("ls " + quote(zero));
  EXPECT_EQ(a.status, 1) << a.err;
  EXPECT_TRUE(contains(a.err, zero)) << a.err;

  const fs::path image = demo_image();
  ASSERT_TRUE(fs::exists(image));
  a = pelcor("check " + quote(image.string()));
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, image.string() + ": consistent\n");
}

// --- JSON documents -------------------------------------------------------------

TEST_F(OfflineAnswers, CheckJsonSaysConsistentOrTheFindings) {
  const fs::path image = demo_image();
  ASSERT_TRUE(fs::exists(image));
  answer a = pelcor("check --json " + quote(image.string()));
  EXPECT_EQ(a.status, 0) << a.err;
  json doc = json::parse(a.out);
  EXPECT_EQ(doc["image"], image.string());
  EXPECT_EQ(doc["consistent"], true);
  EXPECT_EQ(doc["findings"], json::array());

  // The same findings as the lines, without the file's name before them.
  std::string bytes = read_file(image);
  bytes[15 * 2048 + 28] ^= 1;  // the boot catalog's validation entry
  const fs::path damaged = root / "damaged.iso";
  write_file(damaged, bytes);
  a = pelcor("--json check " + quote(damaged.string()));
  EXPECT_NE(a.status, 0);
  a = pelcor("check " + quote(damaged.string()) + " --json");
  EXPECT_EQ(a.status, 1) << a.err;
  doc = json::parse(a.out);
  EXPECT_EQ(doc["consistent"], false);
  const answer lines = pelcor("check " + quote(damaged.string()));
  std::vector<std::string> expected;
  for (const std::string& line : lines_of(lines.out)) expected.push_back(line.substr(damaged.string().size() + 2));
  std::vector<std::string> found;
  for (const auto& f : doc["findings"]) {
    found.push_back(f["line"]);
    EXPECT_EQ(f["kind"], "structure") << f["line"];
  }
  EXPECT_EQ(found, expected);
  EXPECT_FALSE(expected.empty());

  // What keeps the image from booting is a finding of its own kind: a byte
  // of the boot record's Boot System Identifier.
  bytes = read_file(image);
  bytes[17 * 2048 + 7 + 22] = 'M';
  write_file(damaged, bytes);
  a = pelcor("check --json " + quote(damaged.string()));
  EXPECT_EQ(a.status, 1) << a.err;
  doc = json::parse(a.out);
  ASSERT_EQ(doc["findings"].size(), 1u) << a.out;
  EXPECT_EQ(doc["findings"][0]["kind"], "boot");
  EXPECT_EQ(doc["findings"][0]["line"].get<std::string>().rfind("would not boot: the boot record's Boot System "
                                                                "Identifier at sector 17 is 'EL TORITO SPECIFICATIOM'",
                                                                0),
            0u)
      << a.out;
}

TEST_F(OfflineAnswers, LsJsonListsWhatLsPrintsAndIsoinfoSees) {
  const fs::path image = demo_image();
  ASSERT_TRUE(fs::exists(image));
  const answer a = pelcor("ls --json " + quote(image.string()));
  ASSERT_EQ(a.status, 0) << a.err;
  const json doc = json::parse(a.out);
  EXPECT_EQ(doc["image"], image.string());

  // Every entry as the columns print it, in the same order.
  const answer columns = pelcor("ls " + quote(image.string()));
  std::vector<std::string> rows = lines_of(columns.out);
  ASSERT_GT(rows.size(), 2u);
  rows.erase(rows.begin());  // the heading
  rows.pop_back();           // the boot catalog's line
  ASSERT_EQ(doc["entries"].size(), rows.size()) << a.out;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json& e = doc["entries"][i];
    char row[512];
    std::snprintf(row, sizeof row, "%10u %10u  %s", e["extent"].get<unsigned>(), e["size"].get<unsigned>(),
                  e["path"].get<std::string>().c_str());
    EXPECT_EQ(row, rows[i]);
    const std::string path = e["path"];
    EXPECT_EQ(e["directory"].get<bool>(), path.back() == '\\') << path;
    paths.push_back(path);
  }
  EXPECT_NE(std::find(paths.begin(), paths.end(), "\\DR\\DRINFO.TXT"), paths.end());

  // The boot entry names the boot image the catalog loads.
  const json& boot = doc["boot"];
  EXPECT_EQ(boot["valid"], true);
  EXPECT_EQ(boot["bootable"], true);
  EXPECT_TRUE(contains(rows.size() ? lines_of(columns.out).back() : "", boot["file"].get<std::string>()));
  EXPECT_EQ(boot["load_sector"], doc["entries"][std::find(paths.begin(), paths.end(), boot["file"]) - paths.begin()]["extent"]);

  // isoinfo lists the same files.
  if (!have_tool("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
  const run_result listed = run("isoinfo -f -i " + quote(image.string()));
  ASSERT_EQ(listed.status, 0) << listed.output;
  std::vector<std::string> theirs;
  for (std::string line : lines_of(listed.output)) {
    if (const std::size_t version = line.find(';'); version != std::string::npos) line.resize(version);
    theirs.push_back(line);
  }
  std::vector<std::string> ours;
  for (std::string path : paths) {
    if (path == "\\") continue;
    if (path.back() == '\\') path.pop_back();
    std::replace(path.begin(), path.end(), '\\', '/');
    ours.push_back(path);
  }
  std::sort(theirs.begin(), theirs.end());
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, theirs);
}

// Without a boot catalog the boot entry is null; a name that is not UTF-8
// leaves a document that still parses.
TEST_F(OfflineAnswers, LsJsonOfAnImageWithoutBootCatalogAndOddNames) {
  if (!have_tool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  fs::create_directories(root / "tree");
  write_file(root / "tree" / "PLAIN.TXT", "plain\n");
  const fs::path image = root / "plain.iso";
  const run_result made = run("xorriso -as mkisofs -quiet -o " + quote(image.string()) + " " +
                              quote((root / "tree").string()));
  ASSERT_EQ(made.status, 0) << made.output;
  answer a = pelcor("ls --json " + quote(image.string()));
  ASSERT_EQ(a.status, 0) << a.err;
  json doc = json::parse(a.out);
  EXPECT_TRUE(doc["boot"].is_null());
  EXPECT_EQ(doc["entries"][0]["path"], "\\");

  // An identifier byte above 0x7F in the file's directory record.
  std::string bytes = read_file(image);
  const std::size_t name = bytes.find("PLAIN.TXT;1");
  ASSERT_NE(name, std::string::npos);
  bytes[name] = '\xC9';
  write_file(image, bytes);
  a = pelcor("ls --json " + quote(image.string()));
  // The reader may refuse the name (a finding: nothing on standard output);
  // when it lists it, the document still parses.
  if (a.status != 0) {
    EXPECT_EQ(a.status, 1) << a.err;
    EXPECT_EQ(a.out, "");
    EXPECT_TRUE(contains(a.err, image.string())) << a.err;
    return;
  }
  doc = json::parse(a.out);
  bool found = false;
  for (const json& e : doc["entries"]) found = found || contains(e["path"].get<std::string>(), "LAIN.TXT");
  EXPECT_TRUE(found) << a.out;
}

}  // namespace
