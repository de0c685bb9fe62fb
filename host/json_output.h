// The machine-readable answers of the commands (--json): one JSON document on
// standard output, its keys in the order they were set.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>

using json_document = nlohmann::ordered_json;

// A name that is not UTF-8 (an image's identifiers are bytes) is written with
// U+FFFD in place of what does not decode.
inline void print_json(const json_document& document) {
  std::printf("%s\n", document.dump(2, ' ', false, json_document::error_handler_t::replace).c_str());
  std::fflush(stdout);
}
