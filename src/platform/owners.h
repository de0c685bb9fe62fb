// Owners of the three kinds of open object the library works with: a Win32
// handle, a C stream and a CRT descriptor. An owner closes what it holds when
// it goes out of scope. Where the result of the close matters (a buffered
// stream or an image whose last bytes may reach the disk only then), the
// caller closes early with close() and checks its answer.
#pragma once

#include <utility>

#include "platform/win32.h"

template <typename Kind>
class owner {
 public:
  using value_type = typename Kind::value_type;

  owner() = default;
  explicit owner(value_type value) : value_(value) {}
  owner(const owner&) = delete;
  owner& operator=(const owner&) = delete;
  owner(owner&& other) noexcept : value_(other.release()) {}
  owner& operator=(owner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~owner() { close(); }

  value_type get() const { return value_; }
  bool valid() const { return value_ != Kind::none(); }
  explicit operator bool() const { return valid(); }

  // Closes what is held, then holds `value`.
  void reset(value_type value = Kind::none()) {
    close();
    value_ = value;
  }
  // Gives up what is held without closing it.
  value_type release() { return std::exchange(value_, Kind::none()); }
  // Closes what is held; true when the close succeeded or nothing was held.
  bool close() { return !valid() || Kind::close(release()); }

 private:
  value_type value_ = Kind::none();
};

struct handle_kind {
  using value_type = win::HANDLE;
  static value_type none() { return win::INVALID_HANDLE_VALUE; }
  static bool close(value_type handle) { return win::CloseHandle(handle) != win::FALSE; }
};

struct stream_kind {
  using value_type = win::FILE*;
  static value_type none() { return nullptr; }
  static bool close(value_type stream) { return win::fclose(stream) == 0; }
};

struct descriptor_kind {
  using value_type = int;
  static value_type none() { return -1; }
  static bool close(value_type descriptor) { return win::_close(descriptor) == 0; }
};

using owned_handle = owner<handle_kind>;
using owned_stream = owner<stream_kind>;
using owned_descriptor = owner<descriptor_kind>;
