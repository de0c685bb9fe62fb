// Every regular file below a folder with its bytes: what a test compares to
// show that nothing changed, or exactly what changed.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace pelcor_test {

using tree = std::map<std::string, std::string>;  // path below the folder -> bytes

inline tree read_tree(const std::filesystem::path& folder, const std::set<std::string>& left_out = {}) {
  tree files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(folder).generic_string();
    if (left_out.count(name) || left_out.count(entry.path().filename().string())) continue;
    std::string& bytes = files[name];
    bytes.resize(static_cast<std::size_t>(entry.file_size()));
    std::ifstream in(entry.path(), std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
  }
  return files;
}

// The names whose bytes differ between two trees, or that only one holds.
inline std::set<std::string> tree_changes(const tree& before, const tree& after) {
  std::set<std::string> changed;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end() || it->second != bytes) changed.insert(name);
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) changed.insert(name);
  return changed;
}

// Puts the files below `folder` back as `files` holds them: changed ones
// rewritten, missing ones written, ones it does not hold removed (except the
// left-out ones).
inline void restore_tree(const std::filesystem::path& folder, const tree& files,
                         const std::set<std::string>& left_out = {}) {
  const tree now = read_tree(folder, left_out);
  for (const std::string& name : tree_changes(files, now)) {
    const std::filesystem::path path = folder / name;
    auto it = files.find(name);
    if (it == files.end()) {
      std::filesystem::remove(path);
      continue;
    }
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(it->second.data(), static_cast<std::streamsize>(it->second.size()));
  }
}

}  // namespace pelcor_test
