/*
 * Assembles the text that closes the help, one footer for the program as a whole and one for each
 * command, out of fixed passages. The program's footer takes the library's name from its caller. A
 * command's footer is chosen by comparing the command's name: check, ls, status and refresh return
 * texts of their own early, and every other name starts from the shared passage on an export's
 * result and adds to it. Both functions only return strings, so printing is left to the caller.
 */
#include "help.h"

namespace {

constexpr const char* stopped = "Stopped by Ctrl-C: 130 (SIGTERM: 143), the last good image kept.\n";

constexpr const char* export_output =
    "Prints the export's result line, e.g. CreateIsoImage: 1, and what went wrong: a failure in a few lines on\n"
    "standard error (the messages of the step that failed and where the whole log is). -v shows the library's\n"
    "messages as they are logged; PELCOR.log holds them always.\n"
    "Exit status: 0 when the export reports success, 1 when it reports failure, 2 for a usage error.\n";

}  // namespace

std::string program_footer(const std::string& library) {
  // The first passage is made a std::string because two plain literals cannot be joined with +.
  // The passages carry their own line breaks, and the last one has none.
  return std::string(
             "A run prints its result and what went wrong; -v shows the library's messages, which PELCOR.log holds\n"
             "always.\n"
             "Exit status: 0 when the export reports success, 1 when it reports failure, 2 for a usage error;\n"
             "check and ls: 0 when the image is consistent (listed), 1 when it is not, 3 when the file cannot be read;\n"
             "status and refresh: 0 when the image is current, 1 when it is not, 3 when they could not tell.\n") +
         stopped +
         "Options go before or after the command; pelcor COMMAND --help lists those of the command.\n"
         "The library is " +
         library + " beside the program, or PELCOR_LIBRARY.";
}

std::string command_footer(const std::string& command) {
  if (command == "check" || command == "ls")
    return "Reads the image file only: the library is not loaded and no log is written.\n"
           "Exit status: 0 when the image is consistent (listed), 1 when it is not, 2 for a usage error, 3 when\n"
           "the file cannot be read (missing, a folder, a device, unreadable).";
  if (command == "status")
    return "Changes nothing on the machine, not even PELCOR.log: the library is not loaded, its flows run here.\n"
           "Exit status: 0 when the image is current, 1 when it is not (a missing or damaged image too), 2 for a\n"
           "usage error, 3 when it could not tell (no template list, no home, the image, a source or a disk\n"
           "unreadable), the reason on standard error.";
  if (command == "refresh")
    return "Says what it did and ends with the summary line of status; -v shows the library's messages, which\n"
           "PELCOR.log holds always. --dry-run tells what it would do and writes nothing.\n"
           "Exit status: 0 when the image is current afterwards, 1 when it is not, 2 for a usage error, 3 when it\n"
           "could not tell.\n" +
           std::string(stopped);
  // A name not matched above, even an unknown one, gets this text. For create the order is the
  // export's result, the --dry-run lines, then the line on Ctrl-C, and the loop before the return
  // drops the final line break.
  std::string footer = export_output;
  if (command == "create" || command == "update") {
    footer += "--dry-run tells what the run would do and writes nothing: exit status 0, or 1 where it would leave\n"
              "lines out or fail.\n";
    footer += stopped;
  }
  // The demo's line goes in front, since the rest describes the build that it runs.
  if (command == "demo") footer = "Prints where it wrote the machine, the result line of the build and how to boot the image.\n" + footer;
  while (!footer.empty() && footer.back() == '\n') footer.pop_back();
  return footer;
}
