// The offline consistency check of an image: the image walk, asked for its
// findings alone.
#include "format/check.h"

#include <new>

#include "format/image_walk.h"

std::vector<check_finding> check_image_findings(const image_reader& read, std::uint64_t image_bytes) {
  std::vector<check_finding> findings;
  try {
    image_walk walk(read, image_bytes, nullptr);
    walk_image(walk);
    findings.reserve(walk.lines.size());
    for (std::size_t i = 0; i < walk.lines.size(); ++i) findings.push_back({std::move(walk.lines[i]), walk.kinds[i]});
  } catch (const std::bad_alloc&) {
    findings = {{"check: out of memory", check_kind::structure}};
  }
  return findings;
}

std::vector<std::string> check_image(const image_reader& read, std::uint64_t image_bytes) {
  std::vector<std::string> lines;
  for (check_finding& f : check_image_findings(read, image_bytes)) lines.push_back(std::move(f.line));
  return lines;
}
