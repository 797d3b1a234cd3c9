/*
 * Publishes the running server's address, token and process id as JSON in one file. The text is
 * built first, so a failed serialization touches no file; it then goes to a temporary file that is
 * renamed into place.
 */
#include "shell/runtime_file.hpp"

#include "records/json/writer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvi::shell {

Result<std::filesystem::path> write_runtime_file(const std::filesystem::path &dir,
                                                 const std::string &url, std::uint16_t port,
                                                 const std::string &token) {
    using namespace records::json;
    JsonWriter w;
    auto o = json_begin_object(w);
    json_write_field(o, "url", url);
    json_write_field(o, "port", port);
    json_write_field(o, "token", token);
    json_write_field(o, "pid", static_cast<std::int64_t>(::getpid()));
    json_end_object(o);
    auto text = std::move(w).finish();
    if (!text)
        return std::unexpected(text.error());

    std::filesystem::path file = dir / "studio.json";
    // In the same folder as the target, since rename cannot cross file systems.
    std::filesystem::path tmp = dir / fmt::format(".studio.json.{}", ::getpid());
    ::unlink(tmp.c_str());
    // O_EXCL refuses a name that already exists, so a leftover under this pid is unlinked first.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("cannot write {}: {}", file.string(), std::strerror(errno)));
    ::fchmod(fd, 0600);
    const char *p = text->data();
    size_t left = text->size();
    // A write may be short: if 60 of 100 bytes go out, p moves on 60 and left becomes 40.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, because close and unlink may overwrite errno.
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(fmt::format("cannot write {}: {}", file.string(), std::strerror(err)));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(fmt::format("cannot write {}: {}", file.string(), std::strerror(err)));
    }
    return file;
}

} // namespace zorvi::shell
