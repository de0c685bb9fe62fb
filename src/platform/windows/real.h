// The real Windows API beside the layer's own names. The layer's header comes
// first: <windows.h> makes many of its names (GENERIC_READ, FALSE, ERROR_*)
// macros, so below this point the code spells the real API's names unqualified
// and the layer's types only where a win:: signature needs them.
#pragma once

#include "platform/win32.h"

// The layer's HKEY_LOCAL_MACHINE is its own key; here the real one is meant.
#undef HKEY_LOCAL_MACHINE
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace win::real {

// A layer handle is the real handle's value; INVALID_HANDLE_VALUE is -1 on both.
inline ::HANDLE handle(win::HANDLE h) { return reinterpret_cast<::HANDLE>(h); }
inline win::HANDLE layer_handle(::HANDLE h) { return reinterpret_cast<win::HANDLE>(h); }

inline ::HKEY key(win::HKEY k) { return reinterpret_cast<::HKEY>(k); }
inline win::HKEY layer_key(::HKEY k) { return reinterpret_cast<win::HKEY>(k); }

// The real handle behind a C runtime descriptor, or INVALID_HANDLE_VALUE.
::HANDLE handle_of_descriptor(int fd);

}  // namespace win::real
