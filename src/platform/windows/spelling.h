// Names handed to the system as the disk spells them (see spelling.cpp).
#pragma once

#include <string>

#include "platform/windows/real.h"

namespace win::real {

// Keeps each folder's listing once read, from now until it is switched off;
// each switch forgets them all.
void keep_spelling_listings(bool on);
// Forgets the listings kept so far; those read from now on are kept as before.
void forget_spelling_listings();

// `name` with each component of an existing entry as its folder's listing
// spells it, while listings are kept and the name is a whole name on a drive;
// else `name` as it is. Without `leaf_too` the last component keeps the
// caller's spelling: for a call that may create it.
std::string disk_spelling(const char* name, bool leaf_too);

}  // namespace win::real
