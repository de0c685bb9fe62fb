// The build list reader: list.txt becomes the build state and the image model.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "iso/builder.h"
#include "iso/model.h"
#include "iso/textline.h"
#include "platform/owners.h"
#include "platform/win32.h"

namespace {

// The next run of characters outside `delimiters`, cut off in place; `rest`
// moves past the delimiter that ended it. Nothing when only delimiters remain.
char* next_token(char*& rest, const char* delimiters) {
  while (*rest != '\0' && std::strchr(delimiters, *rest)) ++rest;
  if (*rest == '\0') return nullptr;
  char* token = rest;
  while (*rest != '\0' && !std::strchr(delimiters, *rest)) ++rest;
  if (*rest != '\0') *rest++ = '\0';
  return token;
}

// A number as the C runtime reads it with base 0, held to the 32 bits of a
// Windows long, where the runtime saturates.
std::int32_t read_number(const char* text) {
  const long long value = std::strtoll(text, nullptr, 0);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(value);
}

void read_outputfile(const char* value, int line) {
  if (bs.output_file) {
    dr_log("parse_cfg: output file is already set at line %d\n", line);
  } else if (!value) {
    dr_log("parse_cfg: no output file specified at line %d\n", line);
  } else {
    bs.output_file = bs.cd_boot ? std::string("CDBOOT.ISO") : std::string(value);
    dr_log("parse_cfg: output file is %s\n", bs.output_file->c_str());
  }
}

void read_mode(const char* value, int line) {
  if (!value) {
    dr_log("parse_cfg: bad mode at line %d.\r\n", line);
  } else if (bs.mode != MODE_NONE) {
    dr_log("parse_cfg: line %d, mode set already, ignoring.\r\n", line);
  } else if (std::strcmp(value, "create") == 0) {
    bs.mode = MODE_CREATE;
  } else if (std::strcmp(value, "insert") == 0) {
    bs.mode = MODE_INSERT;
  } else if (std::strcmp(value, "replace") == 0) {
    bs.mode = MODE_REPLACE;
  } else {
    dr_log("parse_cfg: bad mode at line %d.\r\n", line);
  }
}

void read_emulation_type(const char* value, int line) {
  if (!value) {
    dr_log("parse_cfg: bad emulation type at line %d.\r\n", line);
    return;
  }
  if (bs.emulation_type != -1) {
    dr_log("parse_cfg: line %d, emulation mode set already, ignoring.\r\n", line);
    return;
  }
  const std::int32_t type = read_number(value);
  if (type < 0 || type > 4) {
    dr_log("parse_cfg: bad emulation code at line %d.\r\n", line);
    return;
  }
  bs.emulation_type = type;
}

void read_sector_count(const char* value, int line) {
  if (!value) {
    dr_log("parse_cfg: bad sector count at line %d.\r\n", line);
    return;
  }
  const std::int32_t count = read_number(value);
  if (count == 0) {
    dr_log("parse_cfg: illegal sector count at line %d.\r\n", line);
    return;
  }
  bs.sector_count = count;
}

void read_boot_image(const char* value, int line) {
  if (!value) {
    dr_log("parse_cfg: boot image not specified at line %d.\r\n", line);
    return;
  }
  if (bs.boot_image) {
    dr_log("parse_cfg: boot image already set, ignoring line %d.\r\n", line);
    return;
  }
  // A boot image that is not an 8.3 name is not entered; it counts as not set,
  // so that file lines wait for a valid one and the boot catalog can never
  // point at some other file.
  if (!is_iso_name(last_component(value))) {
    dr_log("parse_cfg: boot_image name is not ISO9660 format.\r\n");
    return;
  }
  bs.boot_image = value;
  to_upper(*bs.boot_image);
  insert_path(bs.boot_image->c_str(), "\\");
}

void read_insert_location(const char* value) {
  if (!value) {
    dr_log("parse_cfg: insert location should be a filename.\r\n");
    return;
  }
  bs.insert_location = value;
}

// A line other than a file line: `key` and its value (nothing when the line
// has none).
void read_option(const char* key, const char* value, int line) {
  if (std::strcmp(key, "outputfile") == 0) {
    read_outputfile(value, line);
  } else if (std::strcmp(key, "mode") == 0) {
    read_mode(value, line);
  } else if (std::strcmp(key, "emulation_type") == 0) {
    read_emulation_type(value, line);
  } else if (std::strcmp(key, "sector_count") == 0) {
    read_sector_count(value, line);
  } else if (std::strcmp(key, "boot_image") == 0) {
    read_boot_image(value, line);
  } else if (std::strcmp(key, "insert_location") == 0) {
    read_insert_location(value);
  } else {
    dr_log("parse_cfg: unknown option '%s' at line %d, ignoring.\r\n", key, line);
  }
}

// The source and directory of a file line, cut off in place from `rest`
// (what follows "file="); either is null when it is missing.
struct file_line_texts {
  const char* source = nullptr;
  const char* directory = nullptr;
};

file_line_texts split_file_texts(char* rest) {
  // The source may hold "=", so it is split at commas.
  file_line_texts texts;
  texts.source = next_token(rest, ",");
  if (texts.source) texts.directory = next_token(rest, ",");
  return texts;
}

// Where the reading tells the file lines it leaves out; none when nobody asked.
std::vector<left_out_line>* left_out_lines = nullptr;

// Why insert_path refused `source`: the source first, as the file's entry
// tests it, then the tables.
left_out_reason refusal_of(const std::string& source) {
  win::stat_t found{};
  if (bs.file_count == MAX_FILES) return left_out_reason::table_full;
  if (win::_stat(source.c_str(), &found) != 0) return left_out_reason::source_missing;
  if ((found.st_mode & win::_S_IFMT) != win::_S_IFREG) return left_out_reason::source_unusable;
  if (found.st_size >= std::int64_t{MAX_IMAGE_SECTORS} * SECTOR_SIZE) return left_out_reason::too_large;
  if (bs.dir_count == MAX_DIRS) return left_out_reason::table_full;
  return left_out_reason::bad_directory;
}

void tell_left_out(int line, const char* source, const char* directory, left_out_reason reason) {
  if (!left_out_lines || bs.mode != MODE_CREATE) return;
  left_out_line out;
  out.line = line;
  out.source = source ? source : "";
  out.directory = directory ? directory : "";
  to_upper(out.source);
  to_upper(out.directory);
  out.reason = reason;
  left_out_lines->push_back(std::move(out));
}

// file=source,directory (`rest` is what follows "file="). Answers the
// outcome that ends the reading, or nothing when the reading goes on.
std::optional<cfg_outcome> read_file_line(char* rest, int line, image_change change) {
  const auto [source_text, directory_text] = split_file_texts(rest);
  if (!source_text || !directory_text) {
    dr_log("parse_cfg: %s not specified at line %d.\r\n", source_text ? "directory" : "source file", line);
    tell_left_out(line, source_text, directory_text, left_out_reason::incomplete);
    return std::nullopt;
  }
  if (!bs.boot_image) {
    dr_log("parse_cfg: boot image must be specified before files.\r\n");
    return cfg_outcome::stopped_no_boot_image;
  }
  if (!is_iso_name(last_component(source_text))) {
    dr_log("parse_cfg: filename '%s' is not ISO9660 format.\r\n", source_text);
    tell_left_out(line, source_text, directory_text, left_out_reason::not_iso_name);
    return std::nullopt;
  }
  std::string source = source_text;
  std::string directory = directory_text;
  to_upper(source);
  to_upper(directory);

  if (bs.mode == MODE_CREATE) {
    if (!insert_path(source.c_str(), directory.c_str()))
      tell_left_out(line, source.c_str(), directory.c_str(), refusal_of(source));
  } else if (bs.mode == MODE_INSERT || bs.mode == MODE_REPLACE) {
    if (!bs.output_file) {
      dr_log("parse_cfg: CD image not specified yet at line %d\n", line);
      return std::nullopt;
    }
    if (bs.mode == MODE_INSERT && !bs.insert_location) {
      dr_log("parse_cfg: insert location for insert file not specified at line %d\n", line);
      return std::nullopt;
    }
    // Reading stops after the one file an update carries out.
    if (!change) {
      dr_log("parse_cfg: line %d asks to change an image, which this caller does not do.\r\n", line);
      return cfg_outcome::image_unopened;
    }
    return change(source, directory, line);
  }
  return std::nullopt;
}

// One line of the build list, `text`, read as line `line_number`. Answers
// the outcome that ends the reading, or nothing when the reading goes on.
std::optional<cfg_outcome> read_line(std::string& text, int line_number, image_change change) {
  trim_trailing_space(text);
  if (text.empty() || text[0] == '#') return std::nullopt;
  if (text.find('\0') != std::string::npos) {
    dr_log("parse_cfg: line %d holds a NUL byte, ignoring.\r\n", line_number);
    return std::nullopt;
  }

  char* rest = text.data();
  const char* key = next_token(rest, "=");
  if (!key) {
    dr_log("parse_cfg: dubious contents at line %d\n", line_number);
    return std::nullopt;
  }
  if (std::strcmp(key, "file") != 0) {
    read_option(key, next_token(rest, "="), line_number);
    return std::nullopt;
  }
  return read_file_line(rest, line_number, change);
}

}  // namespace

cfg_outcome parse_cfg(const char* path, image_change change, std::vector<left_out_line>* left_out) {
  dr_log("Enter parse_cfg()\r\n");
  const owned_stream list(win::fopen(path, "r"));
  if (!list) {
    dr_log("parse_cfg: couldn't open %s for reading.\r\n", path);
    return cfg_outcome::unreadable;
  }

  // Each physical line is read whole: a piece of a long line read as a line of
  // its own would enter a file under a cut path.
  std::string text;
  int line_number = 0;
  left_out_lines = left_out;
  const std::size_t first = left_out ? left_out->size() : 0;
  while (read_whole_line(list.get(), text)) {
    std::string line = text;
    const auto ended = read_line(text, ++line_number, change);
    if (left_out) {
      for (std::size_t i = first; i < left_out->size(); ++i) {
        left_out_line& out = (*left_out)[i];
        if (out.line != line_number) continue;
        out.text = line;
        trim_trailing_space(out.text);
      }
    }
    if (ended) {
      left_out_lines = nullptr;
      return *ended;
    }
  }
  left_out_lines = nullptr;
  // A read that failed ends the lines as the end of the list does; what was
  // read is not the whole list, so nothing may be built from it.
  if (win::ferror(list.get())) {
    dr_log("parse_cfg: couldn't read %s after line %d. Error : [%d]\r\n", path, line_number,
           static_cast<int>(win::GetLastError()));
    return cfg_outcome::unreadable;
  }
  return cfg_outcome::read;
}

bool split_file_line(std::string text, std::string& source, std::string& directory) {
  trim_trailing_space(text);
  if (text.empty() || text[0] == '#' || text.find('\0') != std::string::npos) return false;
  char* rest = text.data();
  const char* key = next_token(rest, "=");
  if (!key || std::strcmp(key, "file") != 0) return false;
  const auto [source_text, directory_text] = split_file_texts(rest);
  if (!source_text || !directory_text) return false;
  source = source_text;
  directory = directory_text;
  return true;
}

const char* left_out_word(left_out_reason reason) {
  switch (reason) {
    case left_out_reason::source_missing:
      return "source missing";
    case left_out_reason::source_unusable:
      return "source unusable (a folder, a pipe or a device)";
    case left_out_reason::too_large:
      return "too large for the image";
    case left_out_reason::not_iso_name:
      return "not an ISO 9660 name";
    case left_out_reason::table_full:
      return "a table full (too many directories or files)";
    case left_out_reason::bad_directory:
      return "its directory cannot be made";
    case left_out_reason::incomplete:
      return "no source or no directory";
  }
  return "?";
}

cfg_outcome parse_cfg_lines(const std::vector<std::string>& lines, image_change change,
                            std::vector<left_out_line>* left_out) {
  dr_log("Enter parse_cfg()\r\n");
  left_out_lines = left_out;
  const std::size_t first = left_out ? left_out->size() : 0;
  int line_number = 0;
  std::optional<cfg_outcome> ended;
  for (const std::string& line : lines) {
    std::string text = line;
    if ((ended = read_line(text, ++line_number, change))) break;
  }
  left_out_lines = nullptr;
  if (left_out) {
    for (std::size_t i = first; i < left_out->size(); ++i) {
      left_out_line& out = (*left_out)[i];
      out.text = lines[static_cast<std::size_t>(out.line - 1)];
      trim_trailing_space(out.text);
    }
  }
  return ended.value_or(cfg_outcome::read);
}
