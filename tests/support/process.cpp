/*
 * Starts child programs with fork and exec and follows them to their exit. Both ways of running a
 * child go through spawn, which reports a failed start to the caller. run_process reads the two
 * outputs through pipes until they close or time runs out, while ChildProcess sends them to files
 * and polls the child without blocking. In ChildProcess, pid_ is positive from a successful start
 * until the child is reaped, and exit_code_ then holds its decoded status.
 */
#include "support/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace zorvi::test {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The map leaves one entry per name, and extra is written last so that it wins: PATH=/bin here and
// PATH=/opt in extra give only PATH=/opt.
std::vector<std::string> merged_env(const std::map<std::string, std::string> &extra) {
    std::map<std::string, std::string> all;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        size_t eq = kv.find('=');
        if (eq != std::string::npos)
            all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto &[k, v] : extra)
        all[k] = v;
    std::vector<std::string> out;
    for (const auto &[k, v] : all)
        out.push_back(k + "=" + v);
    return out;
}

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged. The
// closing null marks the end of the array for exec.
std::vector<char *> c_strings(std::vector<std::string> &v) {
    std::vector<char *> out;
    for (auto &s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A normal exit gives 0 to 255; death by SIGKILL, signal 9, gives 137.
int decode_status(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Forks and execs; the child gets the given descriptors as 0/1/2 and dies with its parent.
pid_t spawn(const std::vector<std::string> &argv, const ProcessOptions &options, int in_fd,
            int out_fd, int err_fd, std::string *error) {
    // Everything that allocates happens before the fork. Another thread could hold the heap lock
    // at that moment, and the child's copy of it would never be released.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_env(options.env);
    auto c_args = c_strings(args);
    auto c_env = c_strings(env);
    std::string cwd = options.cwd ? options.cwd->string() : std::string();
    pid_t parent = getpid();
    int err_pipe[2];
    // This pipe reports a failed start. A successful exec closes the child's write end, so the
    // parent reads end of file; a failed chdir or exec writes its errno instead.
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        if (error)
            *error = std::strerror(errno);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        if (error)
            *error = std::strerror(errno);
        close(err_pipe[0]);
        close(err_pipe[1]);
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl took effect, no death signal would ever come. A changed
        // parent id reveals that case.
        if (getppid() != parent)
            _exit(127);
        // A process group of its own lets run_process kill the child together with its
        // descendants.
        setpgid(0, 0);
        // The copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive the exec
        // while the original descriptors close.
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            int e = errno;
            (void)!write(err_pipe[1], &e, sizeof e);
            _exit(127);
        }
        execvpe(c_args[0], c_args.data(), c_env.data());
        int e = errno;
        (void)!write(err_pipe[1], &e, sizeof e);
        _exit(127);
    }
    // The parent has to drop its own write end first, or the read below would never reach end of
    // file.
    close(err_pipe[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = read(err_pipe[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close(err_pipe[0]);
    // A whole int means the program never ran. The child is exiting with 127 by itself, and
    // waitpid keeps it from staying behind as a zombie.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        waitpid(pid, nullptr, 0);
        if (error)
            *error = argv[0] + ": " + std::strerror(child_errno);
        return -1;
    }
    return pid;
}

} // namespace

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ProcessResult run_process(const std::vector<std::string> &argv, const ProcessOptions &options) {
    ProcessResult result;
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::string error;
    pid_t pid = spawn(argv, options, null_in, out_pipe[1], err_pipe[1], &error);
    close(null_in);
    // While the parent held these write ends, the reads would not see end of file after the
    // child's exit.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        result.err = error;
        result.exit_code = 127;
        return result;
    }
    auto deadline = Clock::now() + options.timeout;
    // Both pipes are watched together, because a child that fills one while the parent waits on
    // the other would block.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            // The negative pid addresses the whole group; the second call still reaches the child
            // if it has no group of its own.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        // Each wait is at most one second, which also keeps a very long timeout within the range
        // of int.
        int rc = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (rc < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up is answered with a read too, since data may still be in the pipe; only end
            // of file or a read error closes it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe can keep its place in the
                // array.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = decode_status(status);
    return result;
}

ChildProcess::~ChildProcess() {
    // hang bound: SIGKILL ends it at once; the wait only reaps it.
    if (pid_ > 0)
        stop(SIGKILL, std::chrono::seconds(5));
}

// The default member values are already in place, so the assignment finds pid_ at -1 and has no
// child to stop.
ChildProcess::ChildProcess(ChildProcess &&other) noexcept {
    *this = std::move(other);
}

ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept {
    if (this != &other) {
        // hang bound: SIGKILL ends it at once; the wait only reaps it.
        if (pid_ > 0)
            stop(SIGKILL, std::chrono::seconds(5));
        // Clearing the source's pid keeps its destructor from killing the child that has just
        // changed hands.
        pid_ = std::exchange(other.pid_, -1);
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
        out_path_ = std::move(other.out_path_);
        err_path_ = std::move(other.err_path_);
    }
    return *this;
}

bool ChildProcess::start(const std::vector<std::string> &argv, const fs::path &log_dir,
                         const ProcessOptions &options, std::string *error) {
    // An empty argv throws here. Log names come from the program's file name, so /usr/bin/foo
    // writes foo.stdout, and starting it again with the same log_dir truncates the earlier output.
    std::string name = fs::path(argv.at(0)).filename().string();
    out_path_ = log_dir / (name + ".stdout");
    err_path_ = log_dir / (name + ".stderr");
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || err < 0) {
        if (error)
            *error = "cannot open output files in " + log_dir.string();
        for (int fd : {in, out, err})
            if (fd >= 0)
                close(fd);
        return false;
    }
    // Of the options, spawn uses the environment and working folder; the timeout plays no part for
    // a background child.
    pid_ = spawn(argv, options, in, out, err, error);
    close(in);
    close(out);
    close(err);
    exit_code_.reset();
    return pid_ > 0;
}

bool ChildProcess::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    // The result is 0 while the child runs. Once it has ended, this call reaps it, so the status
    // must be kept now, and pid_ is cleared because the kernel may reuse the number.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exit_code_ = decode_status(status);
        pid_ = -1;
        return false;
    }
    return r == 0;
}

// Nullopt at the deadline leaves the child running; a child that was never started gives nullopt
// at once.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (running()) {
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_code_;
}

int ChildProcess::stop(int signal, std::chrono::milliseconds grace) {
    // Asking first reaps a child that has already ended, so no signal goes out and its stored code
    // is returned.
    if (running()) {
        kill(pid_, signal);
        if (!wait(grace)) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            exit_code_ = decode_status(status);
            pid_ = -1;
        }
    }
    return exit_code_.value_or(-1);
}

std::string ChildProcess::stdout_text() const {
    return read_file(out_path_);
}
std::string ChildProcess::stderr_text() const {
    return read_file(err_path_);
}

// Only text ending in a newline counts: "ready" alone keeps the wait going, "ready\n" returns
// "ready".
std::optional<std::string> ChildProcess::wait_for_stdout_line(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        std::string text = stdout_text();
        size_t nl = text.find('\n');
        if (nl != std::string::npos)
            return text.substr(0, nl);
        if (!running() || Clock::now() >= deadline) {
            // A last look: the child may have written and exited in between.
            text = stdout_text();
            nl = text.find('\n');
            if (nl != std::string::npos)
                return text.substr(0, nl);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace zorvi::test
