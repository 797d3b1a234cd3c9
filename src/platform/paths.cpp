/*
 * Works out the program's folders from the environment, prepares private folders and files, and
 * checks path strings. Most resolvers build on absolute_env, home_dir and xdg_dir: a usable
 * variable wins, else a folder under HOME, and a failure is passed up as a Result. The functions
 * that create things ask the system to create first and then look at the error, so an existing
 * entry is a normal case. File modes are set or checked exactly, because the umask can alter the
 * mode asked for at creation.
 */
#include "platform/paths.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvi::platform {
namespace fs = std::filesystem;
namespace {

// The XDG rule: an empty or relative value counts as unset.
std::optional<fs::path> absolute_env(const char *name) {
    const char *v = std::getenv(name);
    // The first character also settles the empty string, whose first character is the terminator.
    // "/srv/data" is taken; "" and "data" are not.
    if (v == nullptr || v[0] != '/')
        return std::nullopt;
    return fs::path(v);
}

Result<fs::path> home_dir() {
    if (auto home = absolute_env("HOME"))
        return *home;
    return fail("Cannot determine the home folder: HOME is not set to an absolute path");
}

// HOME is consulted only when `var` is unusable. With HOME=/home/u and no XDG_DATA_HOME,
// ".local/share" gives /home/u/.local/share.
Result<fs::path> xdg_dir(const char *var, const char *fallback_under_home) {
    if (auto dir = absolute_env(var))
        return *dir;
    auto home = home_dir();
    if (!home)
        return home;
    return *home / fallback_under_home;
}

// Value of KEY="..." in a user-dirs.dirs file, with $HOME expanded; nullopt when absent or
// not usable (only "$HOME/..." and absolute values are valid in that file).
std::optional<fs::path> read_user_dir(const fs::path &file, std::string_view key,
                                      const fs::path &home) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    // The loop reads to the end of the file, so the last usable line wins; a later unusable one
    // leaves the earlier value in place.
    std::optional<fs::path> found;
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::string_view l(line);
        l.remove_prefix(start);
        // The "=" must follow the key directly, so XDG_MUSIC_DIR does not match a line for
        // XDG_MUSIC_DIR_OLD. The length test comes first to keep the index in range.
        if (!l.starts_with(key) || l.size() <= key.size() || l[key.size()] != '=')
            continue;
        l.remove_prefix(key.size() + 1);
        if (l.size() < 2 || l.front() != '"')
            continue;
        // Position 0 is the opening quote itself, meaning there is no closing one. Text after the
        // last quote is ignored.
        size_t close = l.rfind('"');
        if (close == 0)
            continue;
        std::string value;
        for (size_t i = 1; i < close; ++i) {
            // A backslash is dropped and the character after it kept, so \" becomes a plain quote.
            // One right before the closing quote has nothing to escape and is kept.
            if (l[i] == '\\' && i + 1 < close)
                ++i;
            value.push_back(l[i]);
        }
        // The test for "$HOME/" keeps a name such as "$HOMES" from being expanded.
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            std::string rest = value.substr(5);
            // The slashes must go, because joining `home` with an absolute path would discard
            // `home`. "$HOME//Music" leaves "Music" and gives /home/u/Music.
            while (!rest.empty() && rest.front() == '/')
                rest.erase(0, 1);
            found = rest.empty() ? home : home / rest;
        } else if (!value.empty() && value.front() == '/') {
            found = fs::path(value);
        }
    }
    return found;
}

std::string os_error(int err) {
    return std::strerror(err);
}

} // namespace

Result<fs::path> resolve_app_data_dir(const std::optional<fs::path> &data_dir_flag) {
    // An empty flag counts as not given.
    if (data_dir_flag && !data_dir_flag->empty()) {
        std::error_code ec;
        fs::path abs = fs::absolute(*data_dir_flag, ec);
        if (ec)
            return fail(fmt::format("Cannot resolve data folder {}: {}", data_dir_flag->string(),
                                    ec.message()));
        // Cleans the text without reading the disk, so links are not resolved: "../data/./x" from
        // /srv/app becomes /srv/data/x.
        return abs.lexically_normal();
    }
    auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!base)
        return base;
    return *base / kAppId;
}

Result<fs::path> resolve_local_data_dir() {
    return resolve_app_data_dir(std::nullopt);
}

Result<fs::path> resolve_log_dir() {
    auto local = resolve_local_data_dir();
    if (!local)
        return local;
    return *local / "logs";
}

Result<fs::path> resolve_music_dir() {
    // Needed even when XDG_CONFIG_HOME is set, both to expand $HOME in the file and for the
    // fallback at the end.
    auto home = home_dir();
    if (!home)
        return home;
    auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!config)
        return config;
    if (auto music = read_user_dir(*config / "user-dirs.dirs", "XDG_MUSIC_DIR", *home))
        return *music;
    return *home / "Music";
}

Result<fs::path> resolve_runtime_dir() {
    fs::path dir;
    if (auto base = absolute_env("XDG_RUNTIME_DIR"))
        dir = *base / "zorvi";
    else
        dir = fs::path(fmt::format("/tmp/zorvi-{}", static_cast<unsigned long>(getuid())));

    // An existing entry is accepted here because the checks below apply to it just as to a new
    // folder.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(
            fmt::format("Cannot create runtime folder {}: {}", dir.string(), os_error(errno)));
    // Check what is actually there through a descriptor that refuses links, so a link or a
    // folder planted by another user in a shared place is never trusted.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(fmt::format("Runtime folder {} is not a real directory: {}", dir.string(),
                                os_error(errno)));
    // Examines the opened folder through its descriptor, so the answers stay about that folder
    // even if the name is changed meanwhile.
    struct stat st {};
    int rc = fstat(fd, &st);
    // Saved before close, which may overwrite errno.
    int err = errno;
    close(fd);
    if (rc != 0)
        return fail(fmt::format("Cannot check runtime folder {}: {}", dir.string(), os_error(err)));
    if (st.st_uid != getuid())
        return fail(fmt::format("Runtime folder {} is owned by another user", dir.string()));
    // The mask includes the set-id and sticky bits, so 02700 is refused as well as 0755.
    if ((st.st_mode & 07777) != 0700)
        return fail(fmt::format("Runtime folder {} has mode {:04o}, expected 0700", dir.string(),
                                st.st_mode & 07777));
    return dir;
}

Result<fs::path> resolve_resource_dir() {
    std::error_code ec;
    // Linux appends " (deleted)" to this link's target once the program file is removed; that
    // changes the last component and leaves the parent folder right.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.is_absolute())
        return fail(fmt::format("Cannot determine the program folder: {}",
                                ec ? ec.message() : "no absolute program path"));
    return exe.parent_path();
}

Result<fs::path> resolve_sounds_dir(const std::optional<fs::path> &resource_dir,
                                    const fs::path &fallback) {
    std::error_code ec;
    if (resource_dir) {
        fs::path sounds = *resource_dir / "sounds";
        // An error while checking counts as "not there" and leads to the fallback.
        if (fs::exists(sounds, ec))
            return sounds;
    }
    // canonical fails for a path that does not exist, so this is also the existence check of the
    // fallback. A relative one is taken from the current folder.
    fs::path canonical = fs::canonical(fallback, ec);
    if (ec)
        return fail(fmt::format("Sounds directory not found: {} (os error {})",
                                os_error(ec.value()), ec.value()));
    return canonical;
}

fs::path build_sounds_dir() {
#ifdef ZORVI_BUILD_SOUNDS_DIR
    return fs::path(ZORVI_BUILD_SOUNDS_DIR);
#else
    return fs::path("sounds");
#endif
}

Result<fs::path> resolve_sounds_dir() {
    auto resource = resolve_resource_dir();
    // Failing to find the program folder is not an error here: it becomes "no folder", and the
    // build's folder is tried.
    return resolve_sounds_dir(resource ? std::optional<fs::path>(*resource) : std::nullopt,
                              build_sounds_dir());
}

Result<void> create_private_dir(const fs::path &dir) {
    std::error_code ec;
    // A bare name such as "data" has no parent to create.
    if (dir.has_parent_path()) {
        fs::create_directories(dir.parent_path(), ec);
        if (ec)
            return fail(fmt::format("Cannot create folder {}: {}", dir.parent_path().string(),
                                    ec.message()));
    }
    // Success means this call made the folder, so the chmod below never touches one that was
    // already there.
    if (mkdir(dir.c_str(), 0700) == 0) {
        // mkdir's mode passes through the umask; set the exact mode on this one folder.
        if (chmod(dir.c_str(), 0700) != 0)
            return fail(fmt::format("Cannot set mode of {}: {}", dir.string(), os_error(errno)));
        return {};
    }
    if (errno != EEXIST)
        return fail(fmt::format("Cannot create folder {}: {}", dir.string(), os_error(errno)));
    // EEXIST is reported for any kind of entry. is_directory follows links, so a link to a folder
    // is accepted.
    if (!fs::is_directory(dir, ec))
        return fail(
            fmt::format("Cannot create folder {}: a file of that name exists", dir.string()));
    return {};
}

Result<void> prepare_private_file(const fs::path &file) {
    // There is no O_TRUNC, so an existing file keeps its contents.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("Cannot open {}: {}", file.string(), os_error(errno)));
    // Needed for a file that already existed, whose mode open leaves alone, and for a new one
    // whose mode the umask reduced.
    int rc = fchmod(fd, 0600);
    int err = errno;
    close(fd);
    if (rc != 0)
        return fail(fmt::format("Cannot set mode of {}: {}", file.string(), os_error(err)));
    return {};
}

Result<void> validate_user_path(std::string_view path) {
    if (path.empty() || path.front() != '/')
        return fail("File path must be absolute");
    // C file calls stop at a NUL, so they would open a shorter path than the one checked here.
    if (path.find('\0') != std::string_view::npos)
        return fail("Path traversal not allowed");
    size_t pos = 0;
    // Whole components are compared, so "/a/../b" fails while "/a..b" and "/..." pass. `pos` may
    // equal the size: "/a/" ends with an empty component at 3, then `pos` becomes 4 and the loop
    // stops. This looks at the text alone and does not resolve links.
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string_view::npos)
            next = path.size();
        if (path.substr(pos, next - pos) == "..")
            return fail("Path traversal not allowed");
        pos = next + 1;
    }
    return {};
}

} // namespace zorvi::platform
