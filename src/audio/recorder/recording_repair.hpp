#pragma once
// Recordings left unfinished by a crash: "<name>.mp3.part" and "<name>.wav.part" files directly
// in a recording folder are made playable and given their final names at the next start.
#include "platform/error.hpp"

#include <filesystem>
#include <vector>

namespace zorvi::audio {

// A WAV part file with our 44-byte header: cut to whole frames, both sizes set from its length.
// Fails, changing nothing, for any other header.
Result<void> repair_wav_part(const std::filesystem::path &part);

// Repairs every leftover regular part file in `folder` (no recursion, links left alone) and
// renames it without ".part" (the next free name when that one is taken); logs each one, and
// warns about what it leaves. Returns the final paths.
std::vector<std::filesystem::path>
repair_unfinished_recordings(const std::filesystem::path &folder);

} // namespace zorvi::audio
