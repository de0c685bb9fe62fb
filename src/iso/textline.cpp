// Text lines with their exact lengths.
#include "iso/textline.h"

#include <cstring>

std::size_t read_line_piece(win::FILE* in, char* buffer, int size) {
  if (size < 2) return 0;
  // fgets ends what it read with one terminator and leaves the rest of the
  // buffer alone: with the buffer filled with non-zero bytes first, the last
  // zero byte is that terminator, whatever the line holds before it.
  std::memset(buffer, 1, static_cast<std::size_t>(size));
  if (!win::fgets(buffer, size, in)) return 0;
  std::size_t length = static_cast<std::size_t>(size) - 1;
  while (length > 0 && buffer[length] != '\0') --length;
  return length;
}

bool read_whole_line(win::FILE* in, std::string& line) {
  line.clear();
  char piece[256];
  while (const std::size_t length = read_line_piece(in, piece, sizeof piece)) {
    line.append(piece, length);
    if (piece[length - 1] == '\n') break;
  }
  return !line.empty();
}
