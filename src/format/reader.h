// Reading an image's directory structure into a tree of image_node records
// (format/tree.h), held by the caller as a value.
//
// Reading is the consistency check's own walk (image_walk.h), asked for the
// tree as well: each record is read once and judged as it is decoded, so the
// reader and the check never disagree. An image is refused when anything the
// check finds changes what a reader reads; the answer then names what is
// wrong and the tree is empty. Findings of fields outside the standard that
// every reader reads the same are handed on in the facts with the tree. Structures other tools write and the updater does
// not follow (further descriptors, a UDF bridge, a partition table, files of
// several extents, System Use areas) are read and noted in the facts.
#pragma once

#include <cstdint>

#include "base/outcome.h"
#include "format/image_source.h"
#include "format/tree.h"

// Reads the image that `read` serves (`image_bytes` long) into `tree`. Done,
// or what is wrong with the image; the tree is then empty. Neither logs nor
// touches the machine.
step_result read_image(const image_reader& read, std::uint64_t image_bytes, image_tree& tree);
