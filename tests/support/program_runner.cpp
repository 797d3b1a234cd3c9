/*
 * Runs the built program inside a temporary home, either to its end with run or in the background
 * with start. Both use the home's environment and its root as working folder. After start, the two
 * waits poll for signs of life in the output file or studio.json, and stop ends the program and
 * gathers what it wrote.
 */
#include "support/program_runner.hpp"

#include "support/net.hpp"

#include <csignal>
#include <cstdlib>
#include <thread>

namespace zorvi::test {
namespace fs = std::filesystem;

fs::path program_path() {
    const char *env = std::getenv("ZORVI_BUILD_DIR");
    // A relative value is passed over in favour of the compiled-in folder; the child changes into
    // the temporary home, where a relative path would point elsewhere.
    fs::path build = env && env[0] == '/' ? fs::path(env) : fs::path(ZORVI_BUILD_DIR);
    return build / "zorvi";
}

ProgramRunner::ProgramRunner() = default;

// hang bound: SIGKILL ends it at once; the wait only reaps it.
ProgramRunner::~ProgramRunner() {
    // This body runs before the members are destroyed, so the program is gone before home_ removes
    // the folder it works in.
    process_.stop(SIGKILL, std::chrono::seconds(5));
}

ProcessResult ProgramRunner::run(const std::vector<std::string> &args,
                                 std::chrono::milliseconds timeout) {
    std::vector<std::string> argv = {program_path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = home_.environment();
    options.cwd = home_.root();
    options.timeout = timeout;
    return run_process(argv, options);
}

bool ProgramRunner::start(const std::vector<std::string> &args, std::string *error) {
    port_ = free_port();
    std::vector<std::string> argv = {program_path().string(), "--headless", "--port",
                                     std::to_string(port_),   "--data-dir", data_dir().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = home_.environment();
    options.cwd = home_.root();
    // The output files land in the home's root and disappear with it.
    return process_.start(argv, home_.root(), options, error);
}

std::optional<std::string> ProgramRunner::wait_for_line(std::chrono::milliseconds timeout) {
    return process_.wait_for_stdout_line(timeout);
}

std::optional<std::string> ProgramRunner::wait_for_studio_json(std::chrono::milliseconds timeout) {
    fs::path file = home_.runtime_dir() / "zorvi" / "studio.json";
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string text = read_file(file);
        // Written whole and renamed into place by the program; a non-empty file is complete.
        if (!text.empty())
            return text;
        // A program that has ended will not write the file any more, so the wait stops early.
        if (!process_.running() || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ProgramExit ProgramRunner::stop(std::chrono::milliseconds grace) {
    ProgramExit exit;
    exit.exit_code = process_.stop(SIGTERM, grace);
    // Read only after the exit, so the texts include what was printed during shutdown.
    exit.out = process_.stdout_text();
    exit.err = process_.stderr_text();
    return exit;
}

} // namespace zorvi::test
