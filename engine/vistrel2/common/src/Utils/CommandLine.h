#pragma once

// Command-line tokeniser: blanks separate tokens; a token opened by a double
// or single quote runs to the matching quote, where a backslash keeps the
// next character (the backslash stays in the token).

#include "Utils/EString.h"
#include "Utils/Vector.h"

namespace Utils {

using CommandLineArgs = Vector<EString, 1u, true>;

// Tokenises in place: the character that ends each token (closing quote or
// blank) is overwritten with NUL. Empties out first.
void parseCommandLine(char* line, Vector<EString, 1u, true>& out);
// The same within the view, without writing into it.
void parseCommandLine(const EString& line, Vector<EString, 1u, true>& out);

} // namespace Utils
