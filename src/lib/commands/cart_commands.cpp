#include "lib/commands/cart_commands.hpp"

#include "platform/paths.hpp"
#include "platform/text/utf8.hpp"

namespace zorvi::lib::commands {

Result<std::string> get_sounds_dir(audio::AudioEngine &) {
    auto dir = platform::resolve_sounds_dir();
    if (!dir)
        return std::unexpected(dir.error());
    return platform::text::lossy_utf8(dir->native());
}

} // namespace zorvi::lib::commands
