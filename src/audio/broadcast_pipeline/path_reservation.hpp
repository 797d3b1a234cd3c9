#pragma once
// The file paths handed to the recorders of one pipeline. A recorder creates its file only when
// it starts, so without this two outputs with the same file-name template would both be given
// the free name and write into one file. Used under the pipeline slot, like the pipeline itself.
#include <filesystem>
#include <set>
#include <string>

namespace zorvi::audio {

class PathReservation {
public:
    // Reserved here, or something (a file, a folder, a dangling link) exists there.
    bool taken(const std::filesystem::path &path) const;
    void reserve(const std::filesystem::path &path);

private:
    static std::string key(const std::filesystem::path &path);
    std::set<std::string> reserved_;
};

} // namespace zorvi::audio
