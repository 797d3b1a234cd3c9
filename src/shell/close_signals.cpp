#include "shell/close_signals.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace zorvi::shell {
namespace {

// Every thread of the program blocks both signals, but a library may start a thread of its own
// at load time with every signal open. Left at the default action, a signal that thread takes
// ends the process; the handler turns it into a byte for the waiter instead.
int g_pipe[2] = {-1, -1};

extern "C" void on_close_signal(int sig) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
    errno = saved;
}

sigset_t close_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void install_close_signals() {
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC) != 0)
        return; // without the pipe the waiter falls back to sigwait
    // A full pipe drops the byte: one pending close request is enough.
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = on_close_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

int wait_close_signal() {
    sigset_t set = close_set();
    if (g_pipe[0] < 0) {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0)
                return sig;
        }
    }
    // This thread takes the signals no thread of the program takes, also those sent before.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    for (;;) {
        unsigned char b = 0;
        if (::read(g_pipe[0], &b, 1) == 1)
            return b;
    }
}

} // namespace zorvi::shell
