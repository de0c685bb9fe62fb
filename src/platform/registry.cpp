// The registry: the description's keys below HKEY_LOCAL_MACHINE, read-only,
// with string values.
#include <cstring>
#include <set>

#include "platform/layer.h"

namespace win {

struct RegistryKey {
  std::string path;  // below HKEY_LOCAL_MACHINE, as the caller spelled it; "" for the root
};

namespace {

using namespace layer;

// Keys close with the library: none of them outlives it.
struct Keys {
  RegistryKey root;
  std::set<RegistryKey*> open;
  ~Keys() {
    for (RegistryKey* k : open) delete k;
  }
};

Keys& keys() {
  static Keys k;
  return k;
}

// Rights that change a key: KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_CREATE_LINK,
// DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_WRITE, GENERIC_ALL.
constexpr DWORD WRITE_RIGHTS = 0x0002 | 0x0004 | 0x0020 | 0x00010000 | 0x00040000 |
                               0x00080000 | GENERIC_WRITE | GENERIC_ALL;

bool known(HKEY key) {
  return key == &keys().root || keys().open.count(key) != 0;
}

// The listed key of that path, or nothing. A key above a listed one exists
// too (without values), as on Windows.
const RegKey* find(const std::string& path, bool* exists) {
  *exists = path.empty();
  for (const RegKey& k : machine().registry) {
    if (same_nocase(k.path, path)) {
      *exists = true;
      return &k;
    }
    if (k.path.size() > path.size() && k.path[path.size()] == '\\' &&
        same_nocase(std::string_view(k.path).substr(0, path.size()), path))
      *exists = true;
  }
  return nullptr;
}

}  // namespace

HKEY hkey_local_machine() { return &keys().root; }

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, DWORD access, HKEY* result) {
  (void)options;
  if (result == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  if (!known(key)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  std::string path = key->path;
  if (subkey != nullptr && *subkey != '\0') {
    if (*subkey == '\\') return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    if (!path.empty()) path += '\\';
    path += subkey;
    while (!path.empty() && path.back() == '\\') path.pop_back();
  }
  bool exists = false;
  find(path, &exists);
  if (!exists) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  // The machine's keys can be read, never changed.
  if (access & WRITE_RIGHTS) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  auto* k = new RegistryKey{path};
  keys().open.insert(k);
  *result = k;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegQueryValueExA(HKEY key, LPCSTR value, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size) {
  (void)reserved;
  if (!known(key)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (data != nullptr && size == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  bool exists = false;
  const RegKey* k = find(key->path, &exists);
  std::string_view name = value == nullptr ? "" : value;
  const std::string* found = nullptr;
  if (k != nullptr)
    for (const auto& [n, v] : k->values)
      if (same_nocase(n, name)) {
        found = &v;
        break;
      }
  if (found == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  DWORD need = static_cast<DWORD>(found->size() + 1);  // the terminator counts
  if (type != nullptr) *type = REG_SZ;
  if (data == nullptr) {
    if (size != nullptr) *size = need;
    return static_cast<LONG>(ERROR_SUCCESS);
  }
  if (*size < need) {
    *size = need;
    return static_cast<LONG>(ERROR_MORE_DATA);
  }
  std::memcpy(data, found->c_str(), need);
  *size = need;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegCloseKey(HKEY key) {
  if (key == &keys().root) return static_cast<LONG>(ERROR_SUCCESS);
  auto& open = keys().open;
  auto it = open.find(key);
  if (it == open.end()) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  open.erase(it);
  delete key;
  return static_cast<LONG>(ERROR_SUCCESS);
}

}  // namespace win
