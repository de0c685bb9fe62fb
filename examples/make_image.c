/* A program that uses libpelcor: it hands the library the operating-system
   version, asks whether an OBDR drive was seen at the machine's last start,
   and builds the recovery image from the Windows setup source.

   The library runs on the machine that PELCOR_MACHINE names (a machine.toml,
   e.g. one that `pelcor demo DIR` wrote). It reads that variable when it is
   loaded, before main, so set it when starting the program:

       PELCOR_MACHINE=demo/machine.toml ./make_image 'D:\I386'

   On Windows the library runs on the machine itself and there is no
   PELCOR_MACHINE to ask for: the check of it below is for Linux only
   (#ifdef _WIN32). pelcor.dll finds the home through Mirvex.dll:

       make_image.exe D:\I386

   Exit status 0 when the image was built, 1 when not, 2 for a usage error. */
#include <pelcor.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
#ifdef _WIN32
  if (argc > 2) {
    fprintf(stderr, "usage: %s [SETUP_SOURCE]\n", argv[0]);
    fprintf(stderr, "SETUP_SOURCE is the Windows setup source on this machine, by default D:\\I386\n");
    return 2;
  }
#else
  const char* machine = getenv("PELCOR_MACHINE");
  if (argc > 2 || machine == NULL || *machine == '\0') {
    fprintf(stderr, "usage: PELCOR_MACHINE=MACHINE.toml %s [SETUP_SOURCE]\n", argv[0]);
    fprintf(stderr, "SETUP_SOURCE is the Windows setup source on that machine, by default D:\\I386\n");
    return 2;
  }
#endif
  const char* setup_source = argc == 2 ? argv[1] : "D:\\I386";

  /* The first call fixes the version for the whole process; below 4 the
     image takes the Windows NT layout, 4 or more the Windows 2000 one. */
  printf("GetZUZIVersion: %d\n", GetZUZIVersion(3));
  printf("IsOBDRDrivePresent: %d\n", IsOBDRDrivePresent());
  /* 1 built, 0 not built (the last good image stays), -1 the Windows 2000
     signature files could not be written. */
  const int built = CreateIsoImage(setup_source);
  printf("CreateIsoImage: %d\n", built);
  return built == 1 ? 0 : 1;
}
