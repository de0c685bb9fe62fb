// Names as the disk spells them. Windows matches a name without regard to
// case, but under Wine a component whose case differs from the host's costs a
// search of its folder at every lookup (the template list names a setup
// tree's files in upper case, a tree copied from a CD has them in lower
// case). While an export runs, each folder's listing is read once and an
// existing entry is handed to the system as the listing spells it.
//
// A respelled name is the same entry: only ASCII letters change case, which
// every Windows file system folds. A listing that is no longer true costs at
// most the search it was to save: an entry it lacks keeps the caller's
// spelling, one that is gone is missing under either spelling. Only where a
// call may create its last component does that component keep the caller's
// spelling, since a new entry takes its name from the caller.
#include "platform/windows/spelling.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace win::real {
namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string folded(std::string_view name) {
  std::string form(name);
  std::transform(form.begin(), form.end(), form.begin(), ascii_upper);
  return form;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A component the system would read otherwise than as an entry's whole name
// (the folder itself or its parent, a pattern, a stream, a name whose last
// dot or blank the system drops) is passed on as it is.
bool plain_component(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  if (part.back() == '.' || part.back() == ' ') return false;
  return part.find_first_of("*?\"<>|:") == std::string_view::npos;
}

// One folder's entries, by the folded name; a folded name two entries share
// (a case-sensitive host under Wine) is left for the system to choose.
struct folder_listing {
  bool read = false;
  std::vector<std::pair<std::string, std::string>> entries;  // folded, as the disk spells it

  const std::string* spelling_of(std::string_view part) const {
    const std::string form = folded(part);
    auto at = std::lower_bound(entries.begin(), entries.end(), form,
                               [](const auto& entry, const std::string& f) { return entry.first < f; });
    if (at == entries.end() || at->first != form) return nullptr;
    if (at + 1 != entries.end() && (at + 1)->first == form) return nullptr;
    return &at->second;
  }
};

struct kept_listings {
  bool on = false;
  std::map<std::string, folder_listing> by_folder;  // the folder as spelled here, '\' between components
};

kept_listings& kept() {
  static kept_listings listings;
  return listings;
}

folder_listing read_listing(const std::string& folder) {
  folder_listing listing;
  WIN32_FIND_DATAA found{};
  const ::HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return listing;
  do {
    const std::string_view name = found.cFileName;
    // A name the code page cannot hold comes back with '?' in it.
    if (!plain_component(name)) continue;
    listing.entries.emplace_back(folded(name), std::string(name));
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  std::sort(listing.entries.begin(), listing.entries.end());
  listing.read = true;
  return listing;
}

}  // namespace

void keep_spelling_listings(bool on) {
  kept().by_folder.clear();
  kept().on = on;
}

void forget_spelling_listings() { kept().by_folder.clear(); }

std::string disk_spelling(const char* name, bool leaf_too) {
  std::string spelled = name != nullptr ? name : "";
  kept_listings& listings = kept();
  // Only a whole name on a drive: X:\ and its components.
  if (!listings.on || spelled.size() < 4 || !is_drive_letter(spelled[0]) ||
      spelled[1] != ':' || !is_separator(spelled[2]))
    return spelled;

  std::string folder = spelled.substr(0, 2);
  std::size_t start = 3;
  while (start < spelled.size()) {
    std::size_t end = start;
    while (end < spelled.size() && !is_separator(spelled[end])) ++end;
    const std::string_view part(spelled.data() + start, end - start);
    const bool last = end == spelled.size();
    if (!plain_component(part) || (last && !leaf_too)) break;
    auto [at, fresh] = listings.by_folder.try_emplace(folder);
    if (fresh) at->second = read_listing(folder);
    const std::string* disk = at->second.read ? at->second.spelling_of(part) : nullptr;
    if (disk == nullptr) break;
    spelled.replace(start, part.size(), *disk);
    folder += '\\';
    folder += *disk;
    start = end + 1;
  }
  return spelled;
}

}  // namespace win::real
