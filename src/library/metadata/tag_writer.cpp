#include "library/metadata/tag_writer.hpp"

#include "library/path_text.hpp"
#include "platform/tags/tag_editor.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace zorvi::library {

namespace {

std::string read_error(const std::string &path, int err = 0) {
    if (err == 0)
        return fmt::format("Cannot read tags: {}", quoted_path(path));
    return fmt::format("Cannot read tags: {}: {}", quoted_path(path), std::strerror(err));
}

std::string save_error(const std::string &path, int err = 0) {
    if (err == 0)
        return fmt::format("Cannot save tags: {}", quoted_path(path));
    return fmt::format("Cannot save tags: {}: {}", quoted_path(path), std::strerror(err));
}

// `type_name`: the name whose extension says what the file holds, when `target` has another.
Result<void> write_in(const std::string &target, const std::string &shown, const AudioTagValues &v,
                      const std::string &type_name = {}) {
    platform::tags::TagWrite w;
    w.title = v.title;
    w.artist = v.artist;
    w.album = v.album;
    w.genre = v.genre;
    w.year = v.year;
    if (v.picture) {
        w.picture = v.picture->bytes;
        w.picture_png = v.picture->mime.find("png") != std::string::npos;
    }
    auto r = platform::tags::write_tags(target, w, type_name);
    if (r)
        return {};
    switch (r.error()) {
    case platform::tags::TagWriteFailure::Read:
        return fail(read_error(shown));
    case platform::tags::TagWriteFailure::NoTag:
        return fail("Failed to initialize tag");
    case platform::tags::TagWriteFailure::Save:
        break;
    }
    return fail(save_error(shown));
}

// Copies every byte of `from` into `to_fd` and flushes it to disk; errno on failure.
int copy_and_sync(const std::string &from, int to_fd) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    std::vector<char> buf(1 << 16);
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to_fd, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                break;
            }
            done += w;
        }
        if (err)
            break;
    }
    ::close(in);
    return err;
}

int sync_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

} // namespace

Result<void> write_audio_tags(const std::string &path, const AudioTagValues &values) {
    struct stat st {};
    if (path.find('\0') != std::string::npos)
        return fail(read_error(path));
    if (::stat(path.c_str(), &st) != 0)
        return fail(read_error(path, errno));
    if (!S_ISREG(st.st_mode))
        return fail(read_error(path));
    // A file we may not write is refused before anything is touched.
    if (::access(path.c_str(), W_OK) != 0)
        return fail(save_error(path, errno));

    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return fail(read_error(path, errno));
    const std::string real(resolved);
    // Replacing a file that has other names would split them apart: save in place.
    if (st.st_nlink > 1)
        return write_in(real, path, values);

    const auto slash = real.rfind('/');
    const std::string dir = real.substr(0, slash + 1);
    const std::string name = real.substr(slash + 1);
    // The copy ends in no audio extension, so a scan of this folder during the save never
    // lists it; the tag library is told the real name to pick the type.
    constexpr std::string_view kCopySuffix = ".tmp";
    std::string tmpl = dir + ".zorvi-XXXXXX-" + name + std::string(kCopySuffix);
    const int fd = ::mkstemps(tmpl.data(), static_cast<int>(name.size() + 1 + kCopySuffix.size()));
    if (fd < 0)
        return write_in(real, path, values); // no room for a copy there
    const std::string copy = tmpl;
    auto discard = [&](Result<void> r) {
        ::unlink(copy.c_str());
        return r;
    };

    if (const int err = copy_and_sync(real, fd); err != 0) {
        ::close(fd);
        return discard(fail(save_error(path, err)));
    }
    // Same owner (when allowed) and mode as the original.
    (void)::fchown(fd, st.st_uid, st.st_gid);
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
        const int err = errno;
        ::close(fd);
        return discard(fail(save_error(path, err)));
    }
    ::close(fd);

    if (auto r = write_in(copy, path, values, real); !r)
        return discard(r);
    if (const int err = sync_file(copy); err != 0)
        return discard(fail(save_error(path, err)));
    if (::rename(copy.c_str(), real.c_str()) != 0)
        return discard(fail(save_error(path, errno)));
    (void)sync_file(dir.empty() ? std::string("/") : dir);
    return {};
}

} // namespace zorvi::library
