// Reading text lines so that every byte is seen: the C runtime's fgets gives
// no length, so a NUL byte in a line would silently end it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32.h"

// Reads the next piece of a line as fgets does (at most size - 1 bytes, up to
// and including the line end) and answers how many bytes it read, NUL bytes
// included; 0 at the end of the file or when reading failed (ferror tells).
std::size_t read_line_piece(win::FILE* in, char* buffer, int size);

// Reads the next physical line whole, line end included, whatever its length;
// false at the end of the file or when reading failed (ferror tells).
bool read_whole_line(win::FILE* in, std::string& line);
