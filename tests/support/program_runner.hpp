#pragma once
// Runs the real program (build/zorvi) in a test: its own temporary home and data folder, a free
// port, output collected, stopped with SIGTERM like an operator would.
#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::test {

// $ZORVI_BUILD_DIR/zorvi (else the build folder this was compiled for).
std::filesystem::path program_path();

struct ProgramExit {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class ProgramRunner {
public:
    ProgramRunner();
    ~ProgramRunner();

    // Runs `zorvi args…` to its end (for --version and bad options).
    ProcessResult run(const std::vector<std::string> &args,
                      // hang bound: start-up and exit of a sanitizer build on a loaded machine, far
                      // above its usual second.
                      std::chrono::milliseconds timeout = std::chrono::seconds(120));

    // Starts `zorvi --headless --port P --data-dir D args…` in the background.
    bool start(const std::vector<std::string> &args = {}, std::string *error = nullptr);
    // The first line the program prints (the studio address line).
    std::optional<std::string> wait_for_line(std::chrono::milliseconds timeout);
    // The runtime folder's studio.json text, once it exists.
    std::optional<std::string> wait_for_studio_json(std::chrono::milliseconds timeout);
    // SIGTERM, then the exit status and everything written to standard output and error.
    // hang bound: the studio's whole close on TERM (its broadcast and recordings get 3 s of it);
    // stop returns as soon as the program has gone.
    ProgramExit stop(std::chrono::milliseconds grace = std::chrono::seconds(60));

    int port() const { return port_; }
    std::filesystem::path data_dir() const { return home_.root() / "station"; }
    TempHome &home() { return home_; }

private:
    TempHome home_;
    ChildProcess process_;
    int port_ = 0;
};

} // namespace zorvi::test
