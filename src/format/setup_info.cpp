// The reader of a setup information file.
#include "format/setup_info.h"

namespace {

constexpr std::string_view blanks = " \t\r\f\v";

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The line up to its comment: a ";" inside double quotes is text.
std::string_view without_comment(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == SETUP_INFO_COMMENT && !quoted) return line.substr(0, i);
  }
  return line;
}

// A field as setup takes it: trimmed, and the quotes around it removed.
std::string field(std::string_view text) {
  text = trimmed(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return std::string(text);
}

// The fields of a value list: a comma inside double quotes is text.
std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '"') quoted = !quoted;
    if (i == text.size() || (text[i] == ',' && !quoted)) {
      out.push_back(field(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

// The "=" that ends a key: the first outside double quotes.
std::size_t key_end(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '=' && !quoted) return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool same_setup_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

const setup_info_section* setup_info::section(std::string_view name) const {
  for (const setup_info_section& s : sections)
    if (same_setup_name(s.name, name)) return &s;
  return nullptr;
}

setup_info read_setup_info(std::string_view text) {
  setup_info info;
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (raw.find('\0') != std::string_view::npos) {
      info.faults.push_back({number, setup_info_fault::nul_byte});
      continue;
    }
    const std::string_view line = trimmed(without_comment(raw));
    if (line.empty()) continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // A header without its "]" still opens a section, so that the lines
      // under it are not told again as lines outside every section.
      if (close == std::string_view::npos) info.faults.push_back({number, setup_info_fault::unclosed_header});
      info.sections.push_back({std::string(trimmed(line.substr(1, close == std::string_view::npos ? close : close - 1))),
                               number, {}});
      continue;
    }
    if (info.sections.empty()) {
      info.faults.push_back({number, setup_info_fault::outside_section});
      continue;
    }
    setup_info_line entry;
    entry.number = number;
    const std::size_t equals = key_end(line);
    if (equals == std::string_view::npos) {
      entry.values = fields(line);
    } else {
      entry.key = field(line.substr(0, equals));
      entry.values = fields(line.substr(equals + 1));
    }
    info.sections.back().lines.push_back(std::move(entry));
  }
  return info;
}

std::string setup_info_fault_words(const setup_info_fault& fault) {
  const std::string line = "line " + std::to_string(fault.number);
  switch (fault.what) {
    case setup_info_fault::outside_section:
      return line + " stands before any section header";
    case setup_info_fault::unclosed_header:
      return line + " opens a section header without its ']'";
    case setup_info_fault::nul_byte:
      return line + " holds a NUL byte";
  }
  return line;
}
