// The offline commands: check and ls read an image file of this host with
// the image format's own reader, without loading the library.
#include "offline.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exit_status.h"
#include "image_file.h"
#include "json_output.h"
#include "library.h"
#include "format/check.h"
#include "format/reader.h"

namespace {

// Opens IMAGE for an offline command (the library is not loaded; the image
// is a file of this host); nothing when it is open, else the exit status,
// its reason already reported.
std::optional<int> open_offline_image(const char* command, const std::string& path, host_image& image) {
  std::string error;
  if (!open_host_image(path, image, error)) {
    complain(std::string(command) + ": " + error);
    return exit_unreadable;
  }
  return std::nullopt;
}

// Lists the records of directory `number` under `prefix`, and the
// subdirectories the path table places in it.
// `entry(node, path, directory)` is called for each, in the order listed.
template <typename Entry>
void list_directory(const image_tree& tree, std::int32_t number, const std::string& prefix, Entry entry) {
  // Depth first without recursion, on one path string that grows and shrinks:
  // a tree as deep as the path table allows takes neither the stack nor a
  // copy of every path on the way.
  struct level {
    std::int32_t number;
    std::span<const image_node> records;
    std::size_t next;
    std::size_t prefix_length;
  };
  std::string path = prefix;
  std::vector<level> levels{{number, tree.records_of(number), 0, prefix.size()}};
  while (!levels.empty()) {
    level& top = levels.back();
    if (top.next == top.records.size()) {
      levels.pop_back();
      continue;
    }
    const image_node& node = top.records[top.next++];
    if (node.name == "." || node.name == "..") continue;
    const bool directory = node.kind == NODE_DIR_RECORD;
    path.resize(top.prefix_length);
    path += node.name;
    if (directory) path += '\\';
    entry(node, path, directory);
    if (!directory) continue;
    // Only into a directory whose path table record names this one as its
    // parent: a record pointing back up the tree is listed, not followed.
    const std::int32_t here = top.number;
    const std::int32_t child = tree.dir_number_of_extent(node.extent);
    if (child > here && tree.dir_by_number(child)->parent == static_cast<std::uint32_t>(here))
      levels.push_back({child, tree.records_of(child), 0, path.size()});
  }
}

// The boot catalog's entry as ls tells it: the file it loads, when one of
// the image's files starts at its first sector.
std::string boot_file_of(const image_tree& tree) {
  for (std::size_t i = 0; const image_node* node = tree.node_at(i); ++i) {
    if (node->kind == NODE_FILE && node->extent == tree.facts.boot->load_rba && node->size > 0)
      return tree.path_of(*node);
  }
  return std::string();
}

int print_ls_json(const std::string& image, const image_tree& tree) {
  json_document entries = json_document::array();
  const auto entry = [&entries](const image_node& node, const std::string& path, bool directory) {
    entries.push_back({{"path", path}, {"extent", node.extent}, {"size", node.size}, {"directory", directory}});
  };
  const image_node& root = *tree.dir_by_number(1);
  entry(root, "\\", true);
  list_directory(tree, 1, "\\", entry);
  const image_facts& facts = tree.facts;
  json_document boot = nullptr;
  if (facts.catalog_sector && !facts.boot) {
    boot = {{"catalog_sector", *facts.catalog_sector}, {"valid", false}};
  } else if (facts.catalog_sector) {
    const std::string file = boot_file_of(tree);
    boot = {{"catalog_sector", *facts.catalog_sector},
            {"valid", true},
            {"bootable", facts.boot->boot_indicator == 0x88},
            {"media_type", facts.boot->media_type},
            {"sector_count", facts.boot->sector_count},
            {"load_sector", facts.boot->load_rba},
            {"file", file.empty() ? json_document(nullptr) : json_document(file)}};
  }
  print_json({{"image", image},
              {"findings", tree.facts.field_findings},
              {"entries", std::move(entries)},
              {"boot", std::move(boot)}});
  return exit_success;
}

}  // namespace

int check_image_file(const std::string& path, bool json) {
  host_image image;
  if (const auto status = open_offline_image("check", path, image)) return *status;
  // Records are read a sector at a time, mostly in order: the reads go to
  // the file in blocks.
  const std::vector<check_finding> findings =
      check_image_findings(block_reader(image.reader(), 64 * 1024), image.bytes);
  // Stopped, the reading's failures are no findings of the image.
  if (stop_signal() != 0) return exit_unreadable;
  if (json) {
    // Each finding with its kind: what changes what a reader reads, a field
    // outside the standard, or what keeps the image from booting.
    json_document listed = json_document::array();
    for (const check_finding& f : findings)
      listed.push_back({{"kind", f.kind == check_kind::boot ? "boot" : f.kind == check_kind::field ? "field" : "structure"},
                        {"line", f.line}});
    print_json({{"image", path}, {"consistent", findings.empty()}, {"findings", std::move(listed)}});
  } else {
    for (const check_finding& f : findings) std::printf("%s: %s\n", path.c_str(), f.line.c_str());
    if (findings.empty()) std::printf("%s: consistent\n", path.c_str());
    std::fflush(stdout);
  }
  return findings.empty() ? exit_success : exit_failure;
}

int list_image_file(const std::string& path, bool json) {
  host_image image;
  if (const auto status = open_offline_image("ls", path, image)) return *status;
  image_tree tree;
  if (const auto refused = read_image(image.reader(), image.bytes, tree)) {
    if (stop_signal() != 0) return exit_unreadable;
    complain("ls: " + path + ": " + refused->message);
    // The document of an image that cannot be listed holds why, as check's does.
    if (json)
      print_json({{"image", path},
                  {"findings", std::vector<std::string>{refused->message}},
                  {"entries", json_document::array()},
                  {"boot", nullptr}});
    return exit_failure;
  }
  const image_facts& facts = tree.facts;
  // Fields outside the standard that every reader reads the same: told, and
  // the image is listed.
  for (const std::string& line : facts.field_findings) complain("ls: " + path + ": " + line);
  if (json) return print_ls_json(path, tree);
  std::printf("%10s %10s  %s\n", "extent", "size", "path");
  const image_node& root = *tree.dir_by_number(1);
  std::printf("%10u %10u  \\\n", root.extent, root.size);
  list_directory(tree, 1, "\\", [](const image_node& node, const std::string& listed, bool) {
    std::printf("%10u %10u  %s\n", node.extent, node.size, listed.c_str());
  });
  if (!facts.catalog_sector) {
    std::printf("No boot catalog.\n");
  } else if (!facts.boot) {
    std::printf("Boot catalog at sector %u: no valid validation entry.\n", *facts.catalog_sector);
  } else {
    std::string boot_file = boot_file_of(tree);
    if (!boot_file.empty()) boot_file = " (" + boot_file + ")";
    std::printf("Boot catalog at sector %u: %s, media type %u, %u virtual sectors loaded from sector %u%s\n",
                *facts.catalog_sector, facts.boot->boot_indicator == 0x88 ? "bootable" : "not bootable",
                facts.boot->media_type, facts.boot->sector_count, facts.boot->load_rba, boot_file.c_str());
  }
  std::fflush(stdout);
  return exit_success;
}
