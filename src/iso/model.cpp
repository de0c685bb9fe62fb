// The image model: the build state, the directory table and the file table,
// with the running sizes (path table size, each directory's extent size) that
// the layout and the writers rely on.
#include "iso/model.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/frame.h"
#include "platform/win32.h"

build_state bs;
std::array<std::unique_ptr<dir_entry>, MAX_DIRS> dir_table;
std::array<std::unique_ptr<file_entry>, MAX_FILES> file_table;
layout_orders laid_out;

namespace {

// The directory numbered for each (parent, name), the first one added: a file
// line looks up every component of its path, and a scan of the whole table
// for each would make deep trees slow.
// A directory name fits the short-string buffer, so a key costs no allocation.
struct dir_key {
  std::int32_t parent;
  std::string name;
  dir_key(const char* n, std::int32_t p) : parent(p), name(n) {}
  bool operator==(const dir_key& other) const { return parent == other.parent && name == other.name; }
};

struct dir_key_hash {
  std::size_t operator()(const dir_key& key) const {
    return std::hash<std::string>{}(key.name) ^ (static_cast<std::size_t>(key.parent) * 0x9E3779B97F4A7C15ull);
  }
};

std::unordered_map<dir_key, std::int32_t, dir_key_hash> dir_index;

}  // namespace

void reset_build_state() {
  bs.emulation_type = -1;
  bs.sector_count = 0;
  bs.mode = MODE_NONE;
  bs.output_file.reset();
  bs.boot_image.reset();
  bs.insert_location.reset();
  bs.path_table_size = 0;
  bs.l_path_table_sector = 0;
  bs.m_path_table_sector = 0;
  bs.next_free_sector = 0;
}

void clear_image_model() {
  for (std::int32_t i = 0; i < bs.dir_count; ++i) dir_table[i].reset();
  for (std::int32_t i = 0; i < bs.file_count; ++i) file_table[i].reset();
  bs.dir_count = 0;
  bs.file_count = 0;
  dir_index.clear();
  laid_out.in_directories.clear();
  laid_out.by_extent.clear();
  reset_build_state();
}

bool add_dir(const char* name, std::int32_t parent_number) {
  if (bs.dir_count == MAX_DIRS) {
    dr_log("add_dir: no space left.\r\n");
    return false;
  }
  const std::size_t length = std::strlen(name);
  if (length > DIR_NAME_MAX) {
    dr_log("add_dir: directory name '%s' is too long.\r\n", name);
    return false;
  }
  auto entry = std::unique_ptr<dir_entry>(new (std::nothrow) dir_entry);
  if (!entry) {
    dr_log("add_dir: couldn't allocate memory\n");
    return false;
  }
  entry->size = 68;
  bs.path_table_size += path_record_length(length);
  std::memcpy(entry->name, name, length + 1);
  entry->parent = parent_number;
  entry->extent = 0;
  entry->children = 0;
  dir_table[bs.dir_count++] = std::move(entry);
  dir_index.emplace(dir_key(name, parent_number), bs.dir_count);
  return true;
}

bool cfe(const char* text, std::int32_t parent_position, std::uint8_t kind) {
  if (bs.file_count == MAX_FILES) {
    dr_log("cfe: no space left.\r\n");
    return false;
  }
  if (parent_position < 0 || parent_position >= bs.dir_count) {
    dr_log("cfe: no directory %d for '%s'\r\n", static_cast<int>(parent_position) + 1, text);
    return false;
  }
  const std::string_view name = kind == KIND_FILE ? last_component(text) : std::string_view(text);
  if (name.size() > ENTRY_NAME_MAX) {
    dr_log("cfe: name '%.*s' is too long.\r\n", static_cast<int>(name.size()), name.data());
    return false;
  }
  auto entry = std::unique_ptr<file_entry>(new (std::nothrow) file_entry);
  if (!entry) {
    dr_log("cfe: couldn't allocate space.\r\n");
    return false;
  }
  std::memcpy(entry->name, name.data(), name.size());
  entry->name[name.size()] = '\0';
  if (kind == KIND_FILE) {
    entry->source = text;
    if (win::_stat(text, &entry->status) != 0) {
      dr_log("cfe: couldn't access file '%s'\r\n", text);
      return false;
    }
    // A folder named as a source would be laid out as a file and then fail
    // to copy: refuse it here, like a missing source.
    if ((entry->status.st_mode & win::_S_IFMT) == win::_S_IFDIR) {
      dr_log("cfe: '%s' is a folder, not a file\r\n", text);
      return false;
    }
    // A pipe or a device has no size to lay out, and copying from it would
    // wait for data that may never come.
    if ((entry->status.st_mode & win::_S_IFMT) != win::_S_IFREG) {
      dr_log("cfe: '%s' is not a regular file\r\n", text);
      return false;
    }
    // Every offset of the image is a 32-bit signed byte count.
    if (entry->status.st_size >= std::int64_t{MAX_IMAGE_SECTORS} * SECTOR_SIZE) {
      dr_log("cfe: file '%s' is too large for the image.\r\n", text);
      return false;
    }
  }
  entry->parent = parent_position;
  entry->extent = 0;
  entry->index = bs.file_count;
  entry->kind = kind;
  entry->record_length = dir_record_length(name.size());

  dir_entry& parent = *dir_table[parent_position];
  parent.children++;
  parent.size = record_start(parent.size, entry->record_length) + entry->record_length;
  file_table[bs.file_count++] = std::move(entry);
  return true;
}

std::int32_t find_dir(const char* name, std::int32_t parent_number) {
  // No name changes once entered: the index is the whole answer.
  const auto found = dir_index.find(dir_key(name, parent_number));
  return found == dir_index.end() ? -1 : found->second;
}

std::vector<std::string> path_pieces(const char* directory_path) {
  std::vector<std::string> pieces;
  const std::string_view path = directory_path;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) pieces.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string line_path(std::string directory, std::string source) {
  to_upper(directory);
  to_upper(source);
  std::string path;
  for (const std::string& piece : path_pieces(directory.c_str())) path += "\\" + piece;
  return path + "\\" + std::string(last_component(source));
}

namespace {

// Takes the directories and entries made from `dirs` and `files` on out of
// the model again, and gives the existing directory that took the first new
// directory's record its former count and size.
void forget_entries_from(std::int32_t dirs, std::int32_t files, std::int32_t path_table_size,
                         dir_entry& parent, std::int32_t children, std::int32_t size) {
  for (std::int32_t i = bs.dir_count - 1; i >= dirs; --i) {
    dir_index.erase(dir_key(dir_table[i]->name, dir_table[i]->parent));
    dir_table[i].reset();
  }
  for (std::int32_t i = files; i < bs.file_count; ++i) file_table[i].reset();
  bs.dir_count = dirs;
  bs.file_count = files;
  bs.path_table_size = path_table_size;
  parent.children = children;
  parent.size = size;
}

}  // namespace

bool insert_path(const char* source_path, const char* directory_path) {
  const std::vector<std::string> pieces = path_pieces(directory_path);
  // "." and ".." would become directories with those identifiers, which
  // readers take for the directory itself and its parent.
  for (const std::string& piece : pieces) {
    if (piece == "." || piece == "..") {
      dr_log("insert_path: directory path '%s' holds a '%s' piece, '%s' not entered.\r\n", directory_path,
             piece.c_str(), source_path);
      return false;
    }
  }

  // Nothing of a line that cannot be entered whole stays in the model: a
  // directory without its record in the parent, or without the file it was
  // made for, would be unreachable or empty in the image.
  const std::int32_t dirs_before = bs.dir_count;
  const std::int32_t files_before = bs.file_count;
  const std::int32_t path_table_before = bs.path_table_size;
  dir_entry* first_parent = nullptr;  // the existing directory that took the first new record
  std::int32_t children_before = 0;
  std::int32_t size_before = 0;
  const auto refuse = [&] {
    if (first_parent)
      forget_entries_from(dirs_before, files_before, path_table_before, *first_parent, children_before,
                          size_before);
    return false;
  };

  std::int32_t current = 1;
  for (const std::string& piece : pieces) {
    const std::int32_t found = find_dir(piece.c_str(), current);
    if (found != -1) {
      current = found;
      continue;
    }
    // A directory needs a record in its parent, whose name field is shorter
    // than the directory table's: refuse what would not fit both.
    if (piece.size() > ENTRY_NAME_MAX) {
      dr_log("insert_path: directory name '%s' is too long, '%s' not entered.\r\n", piece.c_str(),
             source_path);
      return refuse();
    }
    if (!first_parent) {
      first_parent = dir_table[current - 1].get();
      children_before = first_parent->children;
      size_before = first_parent->size;
    }
    if (!add_dir(piece.c_str(), current) || !cfe(piece.c_str(), current - 1, KIND_DIR)) {
      dr_log("insert_path: '%s' not entered.\r\n", source_path);
      return refuse();
    }
    current = bs.dir_count;
  }
  return cfe(source_path, current - 1, KIND_FILE) || refuse();
}

const file_entry* first_entered() { return bs.file_count > 0 ? file_table[0].get() : nullptr; }

bool boot_image_entered() {
  if (!bs.boot_image) return false;
  const file_entry* first = first_entered();
  return first && first->kind == KIND_FILE && first->parent == 0 && first->source == *bs.boot_image;
}

bool is_iso_name(std::string_view name) {
  const std::size_t last = name.rfind('.');
  if (last != std::string_view::npos) {
    if (name.size() - last > 4) return false;
    if (name.find('.') != last) return false;
    if (last > 8) return false;
  } else if (name.size() > 8) {
    return false;
  }
  for (const char c : name) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '_' && c != '.' && c != '\\' && c != '~') return false;
  }
  return true;
}

void to_upper(char* text) { win::CharUpperBuffA(text, static_cast<win::DWORD>(std::strlen(text))); }

void to_upper(std::string& text) {
  win::CharUpperBuffA(text.data(), static_cast<win::DWORD>(text.size()));
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::string upper_a(a);
  std::string upper_b(b);
  to_upper(upper_a);
  to_upper(upper_b);
  return upper_a == upper_b;
}

namespace {
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

void trim_trailing_space(char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0 && is_c_space(text[length - 1])) text[--length] = '\0';
}

void trim_trailing_space(std::string& text) {
  while (!text.empty() && is_c_space(text.back())) text.pop_back();
}

std::string_view last_component(std::string_view path) {
  // Win32 takes a slash for a separator as well as a backslash.
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
