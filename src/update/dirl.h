// dirl: the library's image_node list, the directory structure of the image
// an update changes, read back by read_image_structure. The list is the one
// process-wide image_tree; replacement and insertion find their way by it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/reader.h"
#include "iso/kavry.h"

// The one tree of the loaded library.
image_tree& image_list();

// The library's entry: reads the image open on `descriptor` into the list.
// Done, or the line to log; the list is then empty.
step_result read_image_structure(int descriptor);

// The facts of the last reading.
const image_facts& image_read();

// The list's lookups (see image_tree).
std::int32_t dir_count();
const image_node* dir_by_number(std::int64_t n);
const image_node* node_at(std::size_t position);
std::int32_t dir_number_of_extent(std::uint32_t extent);
const image_node* resolve_path(std::string_view path);
std::string path_of(const image_node& node);
