/* A program built against pelcor.h and one of the import libraries, as a
   product's tool is: the calls go through the import table to pelcor.dll. */
#include <stdio.h>

#include "pelcor.h"

int main(void) {
  const int stored = GetZUZIVersion(5);
  const int again = GetZUZIVersion(3);
  const int on = SetAutoUpdateIso(1);
  const int present = IsOBDRDrivePresent();
  printf("GetZUZIVersion: %d %d\nSetAutoUpdateIso: %d\nIsOBDRDrivePresent: %d\n", stored, again, on, present);
  return 0;
}
