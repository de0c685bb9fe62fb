/* The exported interface of libpelcor. */
#ifndef PELCOR_H
#define PELCOR_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when an OBDR drive was detected at the machine's last start, else 0. */
int IsOBDRDrivePresent(void);
/* Builds the recovery image; setup_source is the Windows setup source (..\I386).
   1 built, 0 not built, -1 Windows 2000 signature files could not be written. */
int CreateIsoImage(const char* setup_source);
/* Replaces one file of the tape image. 1 when the update ran, else 0. */
int UpdateIsoImage(const char* local_file);
/* Switches the automatic update of the tape image; returns its argument. */
int SetAutoUpdateIso(int flag);
/* Adapts a setup boot floppy; the low byte is its drive letter. 0 or a Win32 error code. */
int ChangeNtFlpyBootSector(int drive);
/* The first call stores the operating-system version; every call returns the stored value. */
int GetZUZIVersion(int version);

#ifdef __cplusplus
}
#endif

#endif
