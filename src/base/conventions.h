// Conventions of the system the library is built for, as the compiler spells
// them: the format check of printf-style functions and the calling convention
// of the entry point.
//
// On Windows the runtime's printf is mingw's C99 one (__USE_MINGW_ANSI_STDIO),
// whose conversions are GNU's, not those of Microsoft's runtime.
#pragma once

#if defined(__MINGW32__)
#define PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(gnu_printf, format_index, first_argument)))
#else
#define PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#endif

// The standard Windows calling convention, where the callee removes its
// arguments: the library's entry point has it. It differs from the C one only
// on 32-bit Windows. There the C runtime's start-up calls _DllMain@12, the
// name the compiler gives DllMain (always with C linkage on Windows) with this
// convention; declared otherwise, the runtime's own empty entry point would be
// linked in its place and the load-time work would never run.
#if defined(_WIN32) && defined(__i386__)
#define WIN_STDCALL __attribute__((stdcall))
#else
#define WIN_STDCALL
#endif
