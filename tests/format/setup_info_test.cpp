// The reader of setup information files: sections, keys and values as setup
// takes them, comments, and what keeps a file from reading as one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/setup_info.h"

namespace {

// A section as a line of text: "[name] key=v1|v2; =v3" (values joined by "|",
// lines by "; "), so that a case reads in one line.
std::string shape(const setup_info& info) {
  std::string out;
  for (const setup_info_section& s : info.sections) {
    // A section prints at least its brackets, so `out` is empty only before the first one and the
    // blank falls strictly between sections.
    if (!out.empty()) out += " ";
    out += "[" + s.name + "]";
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
      out += i == 0 ? " " : "; ";
      out += s.lines[i].key + "=";
      // An empty value keeps its place between the bars, as in "cdtag.1||\I386". No values and a
      // single empty value both print as nothing after the "=", so a case can't tell them apart.
      for (std::size_t v = 0; v < s.lines[i].values.size(); ++v) out += (v ? "|" : "") + s.lines[i].values[v];
    }
  }
  return out;
}

// Faults keep the order the reader gave them, so a comparison checks order as well as wording.
std::vector<std::string> faults(const setup_info& info) {
  std::vector<std::string> out;
  for (const setup_info_fault& f : info.faults) out.push_back(setup_info_fault_words(f));
  return out;
}

TEST(SetupInfo, ReadsSectionsKeysAndValuesAsSetupDoes) {
  struct reading {
    const char* name;
    // A std::string, since the text may hold a NUL. That case passes its length, 5 + 9 + 7 = 21
    // bytes over three lines, which must change along with the text.
    std::string text;
    std::string sections;
    // Faults are compared in every case, so an empty list demands that none were reported.
    std::vector<std::string> faults;
  } const cases[] = {
      {"the demo's shape",
       "[SourceDisksNames]\r\n1 = \"pelcor demo setup source\",cdtag.1,,\\I386\r\n\r\n[SCSI.Load]\r\natapi = atapi.sys,4\r\n",
       "[SourceDisksNames] 1=pelcor demo setup source|cdtag.1||\\I386 [SCSI.Load] atapi=atapi.sys|4",
       {}},
      {"comments and blank lines", "; a comment\r\n\r\n[A]\r\n;x = 1\r\n  ; indented\r\nk = v ; why\r\n", "[A] k=v", {}},
      {"a ';' or ',' or '=' inside quotes is text", "[A]\nk = \"a;b,c=d\",e\n", "[A] k=a;b,c=d|e", {}},
      {"a line of values only", "[FloppyFiles.0]\nd1,bootfix.bin,bootfix.bin,tape\n",
       "[FloppyFiles.0] =d1|bootfix.bin|bootfix.bin|tape", {}},
      {"a key without a value", "[A]\nk =\n", "[A] k=", {}},
      {"blanks around the header's name", "[ Hal.Load ]\nhal = hal.dll\n", "[Hal.Load] hal=hal.dll", {}},
      {"no line end at the end", "[A]\nk = v", "[A] k=v", {}},
      {"an empty file", "", "", {}},
      {"a line before any section", "k = v\r\n[A]\r\n", "[A]", {"line 1 stands before any section header"}},
      {"a header without its ']'", "[A\r\nk = v\r\n", "[A] k=v", {"line 1 opens a section header without its ']'"}},
      {"a NUL byte", std::string("[A]\r\nk = v\0w\r\nj = 1\r\n", 21), "[A] j=1", {"line 2 holds a NUL byte"}},
      {"every fault is told", "x\n[A\ny\n", "[A] =y",
       {"line 1 stands before any section header", "line 2 opens a section header without its ']'"}},
  };
  for (const reading& c : cases) {
    SCOPED_TRACE(c.name);
    const setup_info info = read_setup_info(c.text);
    EXPECT_EQ(shape(info), c.sections);
    EXPECT_EQ(faults(info), c.faults);
  }
}

TEST(SetupInfo, FindsASectionByNameInEitherCase) {
  const setup_info info = read_setup_info("[SCSI.Load]\na = a.sys\n[scsi.load]\nb = b.sys\n[Other]\n");
  // ASSERT, because the next line dereferences the result.
  ASSERT_NE(info.section("scsi.LOAD"), nullptr);
  EXPECT_EQ(info.section("scsi.LOAD")->lines.front().key, "a");  // the first of the name
  // One letter short of "SCSI.Load": a prefix must not match.
  EXPECT_EQ(info.section("SCSI.Loa"), nullptr);
  EXPECT_EQ(info.section("Other")->number, 5);
}

}  // namespace
