// A setup information file (txtsetup.sif) read as the setup loader reads it:
// sections headed by "[name]", lines of "key = value,value,..." (or values
// without a key), ";" beginning a comment that runs to the line's end.
//
// The one reader of the file's shape: the marker edits of the creation flow
// change lines by their words and keep every other byte, and the judgement of
// an image's boot chain reads what setup would read from the image's copy.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The character that begins a comment: what the marker edits put before a
// line to switch it off.
inline constexpr char SETUP_INFO_COMMENT = ';';

// One line of a section that is not a comment and not blank.
struct setup_info_line {
  int number = 0;                   // in the file, from 1
  std::string key;                  // before the "=", trimmed; empty for a line of values only
  std::vector<std::string> values;  // the fields after the "=" (or of the whole line), trimmed, quotes removed
};

struct setup_info_section {
  std::string name;  // between the brackets, trimmed
  int number = 0;    // the line of its header
  std::vector<setup_info_line> lines;
};

// What keeps the file from reading as a setup information file; the reading
// goes on past it, so that every fault is told.
struct setup_info_fault {
  int number = 0;  // the line
  enum { outside_section, unclosed_header, nul_byte } what = outside_section;
};

struct setup_info {
  std::vector<setup_info_section> sections;  // in the file's order; a name may come twice
  std::vector<setup_info_fault> faults;

  // The first section of that name, compared as setup compares them (ASCII
  // letters in either case); nothing when there is none.
  const setup_info_section* section(std::string_view name) const;
};

// Reads the file's text; lines end at LF, with or without a CR before it.
setup_info read_setup_info(std::string_view text);

// The words that say a fault ("line 4 stands before any section header").
std::string setup_info_fault_words(const setup_info_fault& fault);

// Whether two names are the same to setup: ASCII letters in either case.
bool same_setup_name(std::string_view a, std::string_view b);
