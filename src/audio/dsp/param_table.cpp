/*
 * Formats the two refusal texts for the parameter table's templates, which keeps the fmt include
 * out of a header that each table's owner includes.
 */
#include "audio/dsp/param_table.hpp"

#include <fmt/format.h>

#include "records/text/message_float.hpp"

namespace zorvi::audio {

std::string range_message(std::string_view kind, std::string_view name, float value,
                          std::string_view tail) {
    return fmt::format("{}: {} {}{}", kind, name, records::text::message_float(value), tail);
}

std::string unknown_param_message(std::string_view kind, std::string_view name) {
    return fmt::format("{}: unknown param '{}'", kind, name);
}

} // namespace zorvi::audio
