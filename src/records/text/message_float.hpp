#pragma once
// Numbers inside error and log texts: the shortest decimal that reads back as the same 32-bit
// value, never with an exponent and without ".0" on whole values (0.5, 50, -70, 0.0000001).
#include <string>

namespace zorvi::records::text {

// Special values read "NaN", "inf" and "-inf".
std::string message_float(float value);

} // namespace zorvi::records::text
