// What the program that loaded the library offers it beyond the exports'
// arguments: data symbols of its own, found by name with the system's symbol
// lookup, since the library and the program are one process. The stop switch
// (stop.h) is one; the teller of the lines a build leaves out is another. A
// program that offers none of them (the product's tools, the tests) is never
// stopped this way and is told nothing.
#pragma once

namespace win {

// The address of the program's data symbol `name`, or null when it has none.
// Looked up anew at every call: callers keep what they found.
void* program_symbol(const char* name);

// Takes one line of the template list that a build left out (the line of the
// build list made from it) and why, in the words the status command uses.
using left_out_teller = void (*)(const char* line, const char* why);

// The teller: a left_out_teller of the program, null until the program wants
// to be told (its create command sets it before it calls the export).
inline constexpr const char* left_out_teller_name = "pelcor_left_out_teller";

// The teller the program has set now, or null.
inline left_out_teller program_left_out_teller() {
  static auto* const teller = static_cast<left_out_teller*>(program_symbol(left_out_teller_name));
  return teller != nullptr ? *teller : nullptr;
}

}  // namespace win
