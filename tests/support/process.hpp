#pragma once
// Child processes for tests: run a tool to its end, or start a long-running peer and stop it
// by its pid. No shell is involved; arguments go to the program as they are.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::test {

struct ProcessResult {
    // The exit status, or 128 + signal number when a signal ended it.
    int exit_code = -1;
    bool timed_out = false;
    std::string out;
    std::string err;

    bool ok() const { return exit_code == 0 && !timed_out; }
};

struct ProcessOptions {
    // Added to (or replacing in) this process's environment.
    std::map<std::string, std::string> env;
    std::optional<std::filesystem::path> cwd;
    // The child is killed (SIGKILL) after this long.
    // hang bound: a tool run on short fixtures, seconds at most even on a slow, busy machine.
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

// Runs argv[0] (looked up in PATH) to its end and collects both outputs.
ProcessResult run_process(const std::vector<std::string> &argv, const ProcessOptions &options = {});

// A started child whose standard output and error go to files in `log_dir`; it dies with the
// test process (parent-death signal), so a crashed test leaves no server behind.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ChildProcess(ChildProcess &&other) noexcept;
    ChildProcess &operator=(ChildProcess &&other) noexcept;

    // False (with `error` set) when the program could not be started.
    bool start(const std::vector<std::string> &argv, const std::filesystem::path &log_dir,
               const ProcessOptions &options = {}, std::string *error = nullptr);

    pid_t pid() const { return pid_; }
    bool running();
    // Sends `signal`, waits up to `grace` for the exit, then SIGKILL. Returns the exit code as
    // in ProcessResult (the last one again when already stopped).
    // hang bound: the child's exit on `signal`; stop returns as soon as it has gone.
    int stop(int signal = 15, std::chrono::milliseconds grace = std::chrono::seconds(60));
    // Waits for the child to end by itself.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    std::string stdout_text() const;
    std::string stderr_text() const;
    // The first complete line of standard output, waiting up to `timeout` for it.
    std::optional<std::string> wait_for_stdout_line(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path &path);

} // namespace zorvi::test
