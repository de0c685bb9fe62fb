// "did you mean": the name a mistyped word was most likely meant to be.
#pragma once

#include <string>
#include <vector>

// The name of `names` nearest to `typed` (letters left out, added, changed or
// two swapped), when it is near enough to be what was meant: at most two such
// edits, and fewer than half the word's letters. Empty otherwise.
std::string nearest_name(const std::string& typed, const std::vector<std::string>& names);
