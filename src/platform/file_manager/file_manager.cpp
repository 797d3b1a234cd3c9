/*
 * Shows a path in the desktop's file manager by turning it into a percent-encoded file URI and
 * passing that on. For a regular file the session bus is asked first to show the item; if that
 * call fails, the parent folder goes to xdg-open, which also opens a path that is itself a folder.
 * A started opener is handed by pid to a detached thread that collects its exit. The bus
 * connection lives for one request, so calls share no state.
 */
#include "platform/file_manager/file_manager.hpp"

#include "platform/thread.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace zorvi::platform::file_manager {
namespace {

constexpr std::uint64_t kBusTimeoutUsec = 2'000'000;

// The slash stays literal so that the path keeps its separators. Fixed ASCII ranges make the
// result independent of the locale.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

// The child's exit is collected on a thread of its own: the opener may run as long as it likes
// and still leaves no zombie.
void reap_later(pid_t pid) {
    spawn_detached(
        "zorvi-reaper", Unjoined::Reaper,
        [pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        },
        "failed to spawn thread");
}

// xdg-open URI; the errno of a failed start, else 0.
int start_opener(const std::string &uri) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Descriptor 2 is neither replaced nor closed, so the opener's error output still goes where
    // this process sends its own.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The studio blocks its close signals; the opener must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag the empty mask set above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::string program = "xdg-open";
    char *argv[] = {program.data(), const_cast<char *>(uri.c_str()), nullptr};
    pid_t pid = 0;
    // The error number is the return value, not errno. Zero means only that the program started;
    // its exit status is dropped by the reaper.
    int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return rc;
    reap_later(pid);
    return 0;
}

// org.freedesktop.FileManager1.ShowItems on the user's session bus.
bool show_item(const std::string &uri) {
    sd_bus *bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return false;
    sd_bus_message *call = nullptr;
    sd_bus_message *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    bool ok = false;
    char *items[] = {const_cast<char *>(uri.c_str()), nullptr};
    // Each step runs only if the one before succeeded, so a failure leaves ok false and falls
    // through to the cleanup, where the unref calls accept pointers that are still null.
    if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.FileManager1",
                                       "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems") >= 0 &&
        sd_bus_message_append_strv(call, items) >= 0 && sd_bus_message_append(call, "s", "") >= 0)
        ok = sd_bus_call(bus, call, kBusTimeoutUsec, &error, &reply) >= 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return ok;
}

} // namespace

std::string file_uri(std::string_view absolute_path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(uri.size() + absolute_path.size());
    for (char ch : absolute_path) {
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            uri.push_back(ch);
        } else {
            // A UTF-8 é is the bytes C3 A9 and becomes %C3%A9. The unsigned value matters: a
            // negative char shifted right would index before the table.
            uri.push_back('%');
            uri.push_back(digits[c >> 4]);
            uri.push_back(digits[c & 15]);
        }
    }
    return uri;
}

Result<void> reveal(const std::filesystem::path &path) {
    std::error_code ec;
    // The ec overload reports failure as an empty path instead of throwing; like an empty
    // argument, that ends as ENOENT below.
    std::filesystem::path absolute = path.empty() ? path : std::filesystem::absolute(path, ec);
    struct stat st {};
    const bool exists = !absolute.empty() && ::stat(absolute.c_str(), &st) == 0;
    // errno is read here, before a later call can overwrite it.
    const int stat_errno = exists ? 0 : (absolute.empty() ? ENOENT : errno);
    if (exists && S_ISREG(st.st_mode)) {
        if (show_item(file_uri(absolute.string())))
            return {};
        if (int err = start_opener(file_uri(absolute.parent_path().string())))
            return fail(fmt::format("Failed to reveal file: {}", std::strerror(err)));
        return {};
    }
    if (!exists)
        return fail(fmt::format("Failed to open folder: {}", std::strerror(stat_errno)));
    if (!S_ISDIR(st.st_mode))
        return fail(fmt::format("Failed to open folder: {}", std::strerror(ENOTDIR)));
    if (int err = start_opener(file_uri(absolute.string())))
        return fail(fmt::format("Failed to open folder: {}", std::strerror(err)));
    return {};
}

} // namespace zorvi::platform::file_manager
