/* The exported interface of libpelcor (pelcor.dll on Windows). */
#ifndef PELCOR_H
#define PELCOR_H

/* The library's version, the one its file carries (libpelcor.so.0.1.0, the
   version resource of pelcor.dll): a caller can tell at build time which
   interface it compiles against. */
#define PELCOR_VERSION_MAJOR 0
#define PELCOR_VERSION_MINOR 1
#define PELCOR_VERSION_PATCH 0

/* On Windows the functions come from pelcor.dll, with the C calling
   convention; the library's own build defines PELCOR_BUILDING. */
#if defined(_WIN32) && !defined(PELCOR_BUILDING)
#define PELCOR_API __declspec(dllimport)
#else
#define PELCOR_API
#endif
#if defined(_WIN32)
#define PELCOR_CALL __cdecl
#else
#define PELCOR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when an OBDR drive was detected at the machine's last start, else 0. */
PELCOR_API int PELCOR_CALL IsOBDRDrivePresent(void);
/* Builds the recovery image; setup_source is the Windows setup source (..\I386).
   1 built, 0 not built, -1 Windows 2000 signature files could not be written. */
PELCOR_API int PELCOR_CALL CreateIsoImage(const char* setup_source);
/* Replaces one file of the tape image. 1 when the update ran, else 0. */
PELCOR_API int PELCOR_CALL UpdateIsoImage(const char* local_file);
/* Switches the automatic update of the tape image; returns its argument. */
PELCOR_API int PELCOR_CALL SetAutoUpdateIso(int flag);
/* Adapts a setup boot floppy; the low byte is its drive letter. 0 or a Win32 error code. */
PELCOR_API int PELCOR_CALL ChangeNtFlpyBootSector(int drive);
/* The first call stores the operating-system version; every call returns the stored value. */
PELCOR_API int PELCOR_CALL GetZUZIVersion(int version);

#ifdef __cplusplus
}
#endif

#endif
