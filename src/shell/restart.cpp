/*
 * Carries a launch token across an in-place restart of the process through one environment
 * variable. At start-up the token is moved from the environment into a static that later reads
 * copy from, and the program's path and arguments are captured from /proc. A restart passes that
 * image and a token to execve, which returns only when it fails.
 */
#include "shell/restart.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char **environ;

namespace zorvi::shell {
namespace {

constexpr const char *kTokenVar = "ZORVI_RESTART_TOKEN";

std::optional<std::string> &taken() {
    static std::optional<std::string> token;
    return token;
}

bool token_form(const std::string &t) {
    return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Older kernels lack the flag: walk the descriptor folder instead.
void mark_cloexec_from_3() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    for (int fd = 3; fd < 65536; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace

void take_restart_token() {
    if (const char *value = std::getenv(kTokenVar)) {
        // Copied before unsetenv, which may invalidate the pointer from getenv. A malformed value
        // is dropped, yet the variable is still removed.
        std::string token(value);
        if (token_form(token))
            taken() = std::move(token);
        ::unsetenv(kTokenVar);
    }
}

std::optional<std::string> restart_token() {
    return taken();
}

ProgramImage current_program_image() {
    ProgramImage image;
    std::error_code ec;
    // On failure the path stays empty, which exec_image refuses.
    image.path = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each argument ends in a NUL, so empty ones survive: "a\0\0b\0" gives "a", "", "b", with
    // start going 0, 2, 3, 5.
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        image.argv.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return image;
}

std::string exec_image(const ProgramImage &image, const std::optional<std::string> &token) {
    if (image.path.empty() || image.argv.empty())
        return "the program's path is unknown";
    std::vector<char *> argv;
    for (const auto &a : image.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // A fresh environment vector: the running one is not changed, so other threads never see
    // the token.
    const std::string prefix = std::string(kTokenVar) + "=";
    // envp will point into this string, so it must live until execve.
    std::string token_entry = token ? prefix + *token : std::string();
    std::vector<char *> envp;
    // An inherited token entry is left out, so the new image sees at most the one added below.
    for (char **e = environ; e && *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0)
            envp.push_back(*e);
    if (token)
        envp.push_back(token_entry.data());
    envp.push_back(nullptr);
    // execve discards unflushed stdio buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    mark_cloexec_from_3();
    ::execve(image.path.c_str(), argv.data(), envp.data());
    return std::strerror(errno);
}

} // namespace zorvi::shell
