// The closing lines of the help: the program's, and each command's own, which
// speak only of what the command does (check and ls load no library, status
// and refresh end with a summary line).
#pragma once

#include <string>

std::string program_footer(const std::string& library);
std::string command_footer(const std::string& command);
