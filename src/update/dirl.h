// dirl: the directory structure of the image an update changes, read by
// read_image_structure into a tree the caller holds; replacement and
// insertion find their way by it.
#pragma once

#include "base/outcome.h"
#include "format/reader.h"

// The updater's reading of the image open on `descriptor` into `tree`. Done,
// or the line to log (an image refused carries failure_kind::image_refused
// and the reader's words); the tree then holds no nodes.
step_result read_image_structure(int descriptor, image_tree& tree);
