// Prints the extensions the studio takes as audio files, one a line, each checked against the
// scan's own rule in upper case too, so a list the rule does not follow fails here.
#include "library/scan.hpp"

#include <cstdio>
#include <string>

int main() {
    for (std::string_view ext : zorvi::library::kAudioExtensions) {
        std::string upper(ext);
        for (char &c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (!zorvi::library::is_supported_audio_extension("/m/a." + std::string(ext)) ||
            !zorvi::library::is_supported_audio_extension("/m/a." + upper)) {
            std::fprintf(stderr, "the scan does not take .%s\n", upper.c_str());
            return 1;
        }
        std::printf("%.*s\n", static_cast<int>(ext.size()), ext.data());
    }
    return 0;
}
