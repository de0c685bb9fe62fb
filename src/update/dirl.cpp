// dirl: the process-wide image_node list and its reading from a descriptor.
#include "update/dirl.h"

#include "iso/machine_image.h"

namespace {

image_tree list;

}  // namespace

image_tree& image_list() { return list; }

step_result read_image_structure(int descriptor) {
  const std::int64_t size = descriptor_size(descriptor);
  if (size < 0) return abandoned{"read_image_structure: the image's size cannot be read.", false};
  if (auto refused = read_image(descriptor_reader(descriptor), static_cast<std::uint64_t>(size), list))
    return abandoned{"read_image_structure: " + refused->message + ", the image is left as it is.", false};
  return std::nullopt;
}

const image_facts& image_read() { return list.facts; }
std::int32_t dir_count() { return list.dir_count(); }
const image_node* dir_by_number(std::int64_t n) { return list.dir_by_number(n); }
const image_node* node_at(std::size_t position) { return list.node_at(position); }
std::int32_t dir_number_of_extent(std::uint32_t extent) { return list.dir_number_of_extent(extent); }
const image_node* resolve_path(std::string_view path) { return list.resolve_path(path); }
std::string path_of(const image_node& node) { return list.path_of(node); }
