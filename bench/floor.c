/* The least a Windows program must do for the work of one image build, as a
   yardstick for pelcor.exe: the log's records, each made as the log makes it
   (an open of the existing file, the one question of its identity, a move to
   the end, one write, a close), and one copy of every source's bytes into one
   file with ReadFile and WriteFile.

     floor.exe RECORDS LIST OUTPUT LOG [--no-identity]

   RECORDS        how many records to write: the number of log opens of the
                  build it is compared with (bench/peers counts them)
   LIST           a text file naming one source per line, as Windows names
                  them (D:\I386\F00001.DAT)
   OUTPUT         the file that gets every source's bytes, one after another;
                  made afresh
   LOG            the log; made afresh, then opened again for every record
   --no-identity  leaves out the identity question of each record

   Answers 0, or 1 with a message on standard error when a call fails. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failed(const char* what, const char* name) {
  fprintf(stderr, "floor: %s %s failed with error %lu\n", what, name, (unsigned long)GetLastError());
  return 1;
}

static int write_all(HANDLE file, const char* bytes, DWORD length) {
  DWORD written = 0;
  return WriteFile(file, bytes, length, &written, NULL) && written == length;
}

static int make_records(long count, const char* log, int identity) {
  static const char record[] = "Prepare to write file: F00000.DAT \n";
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE file = CreateFileA(log, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  long i;
  if (file == INVALID_HANDLE_VALUE) return failed("CreateFileA", log);
  CloseHandle(file);
  for (i = 0; i < count; ++i) {
    file = CreateFileA(log, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return failed("CreateFileA", log);
    if (identity && !GetFileInformationByHandle(file, &info)) return failed("GetFileInformationByHandle", log);
    if (SetFilePointer(file, 0, NULL, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
      return failed("SetFilePointer", log);
    if (!write_all(file, record, sizeof record - 1)) return failed("WriteFile", log);
    CloseHandle(file);
  }
  return 0;
}

static int copy_sources(const char* list, const char* output) {
  static char buffer[1 << 20];
  char name[MAX_PATH + 2];
  FILE* names = fopen(list, "r");
  HANDLE out = CreateFileA(output, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (names == NULL) return failed("fopen", list);
  if (out == INVALID_HANDLE_VALUE) return failed("CreateFileA", output);
  while (fgets(name, sizeof name, names) != NULL) {
    HANDLE in;
    DWORD got = 0;
    name[strcspn(name, "\r\n")] = '\0';
    if (name[0] == '\0') continue;
    in = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (in == INVALID_HANDLE_VALUE) return failed("CreateFileA", name);
    do {
      if (!ReadFile(in, buffer, sizeof buffer, &got, NULL)) return failed("ReadFile", name);
      if (got > 0 && !write_all(out, buffer, got)) return failed("WriteFile", output);
    } while (got > 0);
    CloseHandle(in);
  }
  fclose(names);
  return CloseHandle(out) ? 0 : failed("CloseHandle", output);
}

int main(int argc, char** argv) {
  int identity = 1;
  long records;
  if (argc == 6 && strcmp(argv[5], "--no-identity") == 0) identity = 0;
  else if (argc != 5) {
    fprintf(stderr, "usage: floor.exe RECORDS LIST OUTPUT LOG [--no-identity]\n");
    return 1;
  }
  records = strtol(argv[1], NULL, 10);
  if (make_records(records, argv[4], identity) != 0) return 1;
  return copy_sources(argv[2], argv[3]);
}
