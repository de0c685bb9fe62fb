// The image model: entering directories and files with their sizes accounted,
// and the small string operations the build list reader applies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "iso/kavry.h"

// Forgets the build parameters (not the tables, the counts, cd_boot or output_fd).
void reset_build_state();

// Empties both tables, forgets the layout's orders and resets the build
// parameters: every build starts here.
void clear_image_model();

// Appends a directory; false (logged) when the table is full or memory runs out.
bool add_dir(const char* name, std::int32_t parent_number);

// Appends a file (kind 1: text is the source path) or a directory's record in
// its parent (kind 2: text is the name). False (logged) when it was not entered.
bool cfe(const char* text, std::int32_t parent_position, std::uint8_t kind);

// Number (1-based) of the directory with exactly this name under this parent, or -1.
std::int32_t find_dir(const char* name, std::int32_t parent_number);

// Enters a file into the directory given by a backslash-separated image path,
// creating the missing directories. False (logged) when it was not entered.
bool insert_path(const char* source_path, const char* directory_path);

// The entry entered first, the file table's first (the table stays in
// creation order); nothing when the table is empty.
const file_entry* first_entered();

// True when the boot image of the build state is the first file entered, that
// is, its source could be read when it was entered.
bool boot_image_entered();

bool is_iso_name(std::string_view name);
void to_upper(char* text);
void to_upper(std::string& text);
// True when the two texts are equal once upper-cased by the code page.
bool equal_ignoring_case(std::string_view a, std::string_view b);
void trim_trailing_space(char* text);
void trim_trailing_space(std::string& text);
std::string_view last_component(std::string_view path);
// The pieces of a backslash-separated image path; empty pieces are skipped,
// so a leading, trailing or doubled backslash changes nothing.
std::vector<std::string> path_pieces(const char* directory_path);
// The image path a file line gives its source: the directory's pieces, as
// the model takes them, and the source's name, upper-cased ("\I386\ACPI.SYS").
std::string line_path(std::string directory, std::string source);
