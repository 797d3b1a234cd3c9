/*
 * Tells whether a path is free, first against the reserved names, compared as normalised text, and
 * then on disk.
 */
#include "audio/broadcast_pipeline/path_reservation.hpp"

namespace zorvi::audio {

std::string PathReservation::key(const std::filesystem::path &path) {
    // "rec/./a.mp3" and "rec//a.mp3" name one file.
    return path.lexically_normal().native();
}

bool PathReservation::taken(const std::filesystem::path &path) const {
    if (reserved_.contains(key(path)))
        return true;
    // Passing ec keeps a failed lookup from throwing.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void PathReservation::reserve(const std::filesystem::path &path) {
    reserved_.insert(key(path));
}

} // namespace zorvi::audio
