// Windows names onto host paths, with the directory listings kept while
// resolving them.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>

#include "platform/layer.h"

namespace win {
namespace layer {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

std::string join(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

// Adds the components of `rest` to `parts`: separators in runs count as one,
// '.' is dropped and '..' removes the previous component; with none left (at
// the root the name starts from) it stays where it is.
void add_components(std::vector<std::string>& parts, std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_sep(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_sep(rest[j])) ++j;
    if (j > i) {
      std::string_view part = rest.substr(i, j - i);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (part != ".") {
        parts.emplace_back(part);
      }
    }
    i = j;
  }
}

std::string current_directory() {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return "/";
  return cwd;
}

// The drive whose host directory holds `host` (the deepest one), or 0.
char drive_of(const std::string& host, std::string* below) {
  char best = 0;
  std::size_t best_len = 0;
  for (const auto& [letter, dir] : machine().drives) {
    bool inside = host == dir ||
                  (host.size() > dir.size() && host.compare(0, dir.size(), dir) == 0 &&
                   (dir == "/" || host[dir.size()] == '/'));
    if (inside && dir.size() >= best_len) {
      best = letter;
      best_len = dir.size();
      if (below != nullptr) *below = host.substr(std::min(host.size(), dir.size()));
    }
  }
  return best;
}

}  // namespace

HostParts split_host(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return {".", host};
  return {slash == 0 ? "/" : host.substr(0, slash), host.substr(slash + 1)};
}

namespace {

struct Listing;

// One entry of a directory, and the directory's own listing once a path has
// gone through it.
struct Entry {
  std::string name;
  std::string form;  // the name upper-cased
  Listing* listing = nullptr;
};

// A host directory's entries sorted by upper-cased name, names of one form in
// byte order: the first entry of a form is the first in byte order of the
// names that upper-case alike.
struct Listing {
  std::vector<Entry> entries;

  std::vector<Entry>::iterator first_of(std::string_view form) {
    return std::lower_bound(entries.begin(), entries.end(), form,
                            [](const Entry& e, std::string_view f) { return std::string_view(e.form) < f; });
  }
  std::vector<Entry>::iterator place_of(const std::string& name, const std::string& form) {
    auto at = first_of(form);
    while (at != entries.end() && at->form == form && at->name < name) ++at;
    return at;
  }
  void add(const std::string& name) {
    std::string form = upper(name);
    auto at = place_of(name, form);
    if (at == entries.end() || at->name != name) entries.insert(at, Entry{name, std::move(form)});
  }
  void remove(const std::string& name) {
    auto at = place_of(name, upper(name));
    if (at != entries.end() && at->name == name) entries.erase(at);
  }
};

// The listings read while they are kept: one per directory, known by its
// device and inode so that two paths to one directory share it. A path is
// followed from the listing of its starting folder through the entries.
struct ListingCache {
  bool on = false;
  std::map<std::pair<dev_t, ino_t>, Listing> by_id;
  std::unordered_map<std::string, Listing*> starts;
  // The last few names (on a drive or host paths) and what they resolved to,
  // before their status was read: the log's own name comes back with every
  // message. Any change the layer makes forgets them.
  struct Recent {
    std::string name;
    Resolved resolved;
  };
  std::array<Recent, 4> recent;
  std::size_t next_recent = 0;
  // The status the last few opens of a file read from the open file: the
  // log is opened again for every message, and its status cannot change
  // but through the layer while the same file stands at its name (each
  // open makes sure it does).
  std::array<Opened, 4> opened;
  std::size_t next_opened = 0;
  void forget_opened(Opened& o) {
    o.host.clear();
    if (o.dir_fd >= 0) ::close(o.dir_fd);
    o.dir_fd = -1;
  }
  void forget_recent() {
    for (Recent& r : recent) r.name.clear();
    for (Opened& o : opened) forget_opened(o);
  }
  void remember(std::string_view name, const Resolved& r) {
    Recent& slot = recent[next_recent];
    next_recent = (next_recent + 1) % recent.size();
    slot.name = name;
    slot.resolved = r;
  }
  const Resolved* recalled(std::string_view name) const {
    for (const Recent& r : recent)
      if (!r.name.empty() && r.name == name) return &r.resolved;
    return nullptr;
  }
  void clear() {
    starts.clear();
    by_id.clear();
    forget_recent();
  }
};

ListingCache& listings() {
  static ListingCache cache;
  return cache;
}

// Reads the entries of the open directory `fd` (which it closes) into `into`.
// The directory is read straight from the kernel in large blocks: a stream
// over it would cost three more calls per directory.
bool read_listing(int fd, Listing& into) {
  std::vector<std::pair<std::string, std::string>> named;  // upper-cased, as on the host
  alignas(8) static char block[1 << 15];
  for (;;) {
    long got = ::syscall(SYS_getdents64, fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (got == 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
      unsigned short length;
      std::memcpy(&length, block + at + 16, sizeof length);
      std::string_view n = block + at + 19;
      at += length;
      if (n == "." || n == "..") continue;
      named.emplace_back(upper(n), std::string(n));
    }
  }
  ::close(fd);
  std::sort(named.begin(), named.end());
  into.entries.clear();
  into.entries.reserve(named.size());
  for (auto& [form, name] : named) into.entries.push_back(Entry{std::move(name), std::move(form)});
  return true;
}

// The listing of the directory `dir`, read unless it is kept. Nothing, with
// errno set, when it cannot be read. Without kept listings `scratch` holds it.
Listing* listing_of(const std::string& dir, Listing& scratch) {
  ListingCache& cache = listings();
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!cache.on) return read_listing(fd, scratch) ? &scratch : nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return nullptr;
  }
  auto [at, fresh] = cache.by_id.try_emplace({st.st_dev, st.st_ino});
  if (!fresh) {
    ::close(fd);
    return &at->second;
  }
  if (!read_listing(fd, at->second)) {
    int e = errno;
    cache.by_id.erase(at);
    errno = e;
    return nullptr;
  }
  return &at->second;
}

// The kept listing of the directory that holds `host`, and the entry's name.
Listing* kept_listing_of_parent(const std::string& host, std::string* leaf) {
  ListingCache& cache = listings();
  if (!cache.on || cache.by_id.empty()) return nullptr;
  HostParts parts = split_host(host);
  if (parts.leaf.empty()) return nullptr;
  *leaf = std::move(parts.leaf);
  struct stat st {};
  if (::stat(parts.dir.c_str(), &st) != 0) return nullptr;
  auto same = cache.by_id.find({st.st_dev, st.st_ino});
  return same == cache.by_id.end() ? nullptr : &same->second;
}

// What a component names in a directory: an entry (its name on the host, and
// while listings are kept the entry in its directory's kept listing), no
// entry, or nothing because the directory is not there or not a directory.
struct Found {
  enum What { entry, missing, no_directory } what = missing;
  std::string name;
  Entry* kept = nullptr;
};

// The entry of `dir` that component `name` names: the exact name first, else
// the first (in byte order) whose upper-cased name equals the upper-cased
// component. While listings are kept, `slot` is where the listing of `dir` is
// kept: read and stored there when empty.
Found find_entry(const std::string& dir, Listing** slot, const std::string& name) {
  struct stat st {};
  ListingCache& cache = listings();
  // Without kept listings one status call answers an exact name.
  if (!cache.on && ::lstat(join(dir, name).c_str(), &st) == 0) return {Found::entry, name, nullptr};
  Listing scratch;
  Listing* listing = slot != nullptr ? *slot : nullptr;
  if (listing == nullptr) {
    listing = listing_of(dir, scratch);
    if (slot != nullptr) *slot = listing;
  }
  if (listing == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return {Found::no_directory, {}, nullptr};
    // A folder that may be passed through but not read: only an exact name.
    if (cache.on && ::lstat(join(dir, name).c_str(), &st) == 0) return {Found::entry, name, nullptr};
    return {Found::missing, {}, nullptr};
  }
  const std::string want = upper(name);
  auto first = listing->first_of(want);
  if (first == listing->entries.end() || first->form != want) return {Found::missing, {}, nullptr};
  auto chosen = first;
  for (auto e = first; e != listing->entries.end() && e->form == want; ++e) {
    if (e->name == name) {
      chosen = e;
      break;
    }
  }
  return {Found::entry, chosen->name, cache.on ? &*chosen : nullptr};
}

}  // namespace

void keep_listings(bool on) {
  ListingCache& cache = listings();
  cache.clear();
  cache.on = on;
}

void entry_created(const std::string& host) {
  listings().forget_recent();
  std::string leaf;
  if (Listing* listing = kept_listing_of_parent(host, &leaf)) listing->add(leaf);
}

void entry_changed() { listings().forget_recent(); }

void entries_changed_outside() {
  ListingCache& cache = listings();
  const bool on = cache.on;
  cache.clear();
  cache.on = on;
}

void remember_opened(const std::string& host, const struct stat& st, std::uint64_t born) {
  ListingCache& cache = listings();
  if (!cache.on) return;
  HostParts parts = split_host(host);
  if (parts.leaf.empty()) return;
  const int dir_fd = ::open(parts.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  // A name whose file was replaced keeps its slot, now for the new file.
  Opened* same = nullptr;
  for (Opened& o : cache.opened)
    if (o.host == host) same = &o;
  Opened& slot = same != nullptr ? *same : cache.opened[cache.next_opened];
  if (same == nullptr) cache.next_opened = (cache.next_opened + 1) % cache.opened.size();
  cache.forget_opened(slot);
  slot.host = host;
  slot.leaf = std::move(parts.leaf);
  slot.dir_fd = dir_fd;
  slot.st = st;
  slot.born = born;
}

const Opened* opened_before(const std::string& host) {
  ListingCache& cache = listings();
  if (!cache.on) return nullptr;
  for (const Opened& o : cache.opened)
    if (!o.host.empty() && o.host == host) return &o;
  return nullptr;
}

void entry_removed(const std::string& host, bool directory) {
  listings().forget_recent();
  std::string leaf;
  if (Listing* listing = kept_listing_of_parent(host, &leaf)) listing->remove(leaf);
  if (!directory) return;
  // Paths through a folder that is gone (or moved) name nothing any more.
  ListingCache& cache = listings();
  for (auto it = cache.starts.begin(); it != cache.starts.end();) {
    const std::string& path = it->first;
    bool below = path.compare(0, host.size(), host) == 0 &&
                 (path.size() == host.size() || path[host.size()] == '/');
    it = below ? cache.starts.erase(it) : std::next(it);
  }
}

namespace {

std::optional<Resolved> fail(DWORD code) {
  set_error(code);
  return std::nullopt;
}

std::optional<Resolved> device(Kind kind, const std::string& host) {
  Resolved r;
  r.kind = kind;
  r.host = host;
  HostParts parts = split_host(host);
  r.dir = std::move(parts.dir);
  r.leaf = std::move(parts.leaf);
  r.exists = ::stat(host.c_str(), &r.st) == 0;
  if (!r.exists) return fail(ERROR_FILE_NOT_FOUND);
  return r;
}

std::optional<Resolved> resolve_device(std::string_view rest) {
  const Machine& m = machine();
  if (rest.size() == 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    auto it = m.volumes.find(letter);
    if (it == m.volumes.end()) return fail(ERROR_FILE_NOT_FOUND);
    return device(Kind::volume, it->second);
  }
  static constexpr std::string_view prefix = "PHYSICALDRIVE";
  if (rest.size() > prefix.size() && rest.size() <= prefix.size() + 6 &&
      same_nocase(rest.substr(0, prefix.size()), prefix)) {
    std::string_view digits = rest.substr(prefix.size());
    if (std::all_of(digits.begin(), digits.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
      unsigned n = static_cast<unsigned>(std::stoul(std::string(digits)));
      auto it = m.physical_drives.find(n);
      if (it == m.physical_drives.end()) return fail(ERROR_FILE_NOT_FOUND);
      return device(Kind::physical, it->second);
    }
  }
  return fail(ERROR_FILE_NOT_FOUND);
}

// Where a name starts: the host directory of its root, the drive it is on
// (0 for host paths outside drives) and its components below that root.
struct Start {
  std::string root;
  char drive = 0;
  std::vector<std::string> parts;
};

// Where a name on a drive, a rooted name, a host path or a relative name
// starts. Nothing, with the last error 3, when its drive is not listed.
std::optional<Start> start_of(std::string_view s) {
  const Machine& m = machine();
  Start start;
  std::string_view rest = s;
  if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
    start.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    auto it = m.drives.find(start.drive);
    if (it == m.drives.end()) return set_error(ERROR_PATH_NOT_FOUND), std::nullopt;
    start.root = it->second;
    rest = s.substr(2);
  } else if (s[0] == '\\') {
    start.drive = drive_of(current_directory(), nullptr);
    if (start.drive == 0) return set_error(ERROR_PATH_NOT_FOUND), std::nullopt;
    start.root = m.drives.at(start.drive);
  } else if (s[0] == '/') {
    start.root = "/";
  } else {
    // Relative to the current directory; inside a drive, '..' stops at the
    // drive's root.
    std::string cwd = current_directory();
    std::string below;
    start.drive = drive_of(cwd, &below);
    if (start.drive != 0) {
      start.root = m.drives.at(start.drive);
      add_components(start.parts, below);
    } else {
      start.root = "/";
      add_components(start.parts, cwd);
    }
  }
  add_components(start.parts, rest);
  return start;
}

// Follows the components from the root, each matched in its directory. A
// last component that names nothing answers the entry to create, with the
// case the caller wrote; a found entry's status is not read.
std::optional<Resolved> follow(const Start& start) {
  ListingCache& cache = listings();
  const std::vector<std::string>& parts = start.parts;
  Resolved r;
  r.drive = start.drive;
  std::string cur = start.root;
  Listing** slot = cache.on ? &cache.starts[start.root] : nullptr;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Found found = find_entry(cur, slot, parts[i]);
    bool last = i + 1 == parts.size();
    if (found.what == Found::no_directory) return fail(ERROR_PATH_NOT_FOUND);
    if (found.what == Found::missing) {
      if (!last) return fail(ERROR_PATH_NOT_FOUND);
      r.dir = cur;
      r.leaf = parts[i];
      r.host = join(cur, parts[i]);
      r.exists = false;
      return r;
    }
    slot = found.kept != nullptr ? &found.kept->listing : nullptr;
    if (last) {
      r.dir = cur;
      r.leaf = parts[i];
    }
    cur = join(cur, found.name);
  }
  if (parts.empty()) {
    r.dir = cur;
    r.leaf.clear();
  }
  r.host = cur;
  r.exists = true;
  return r;
}

}  // namespace

std::optional<Resolved> resolve(const char* name, bool status) {
  if (name == nullptr || *name == '\0') return fail(ERROR_PATH_NOT_FOUND);
  std::string_view s = name;
  if (s.size() >= 4 && is_sep(s[0]) && is_sep(s[1]) && s[2] == '.' && is_sep(s[3]))
    return resolve_device(s.substr(4));

  // A name on a drive or a host path resolves the same way until the layer
  // changes something (or the listings are dropped).
  ListingCache& cache = listings();
  const bool recallable = cache.on && (s[0] == '/' || (s.size() >= 2 && s[1] == ':'));
  if (recallable) {
    if (const Resolved* known = cache.recalled(s)) {
      Resolved r = *known;
      if (r.exists && status) r.exists = ::stat(r.host.c_str(), &r.st) == 0;
      return r;
    }
  }

  const std::optional<Start> start = start_of(s);
  if (!start) return std::nullopt;
  std::optional<Resolved> r = follow(*start);
  if (!r) return r;
  if (recallable) cache.remember(s, *r);
  if (!r->exists || !status) return r;
  // A dangling link or an entry that vanished is not there.
  r->exists = ::stat(r->host.c_str(), &r->st) == 0;
  return r;
}

}  // namespace layer
}  // namespace win

namespace win {

void keep_directory_listings(bool on) { layer::keep_listings(on); }

}  // namespace win
