#pragma once
// Signed updates: the manifest check, the download into the private updates folder with its
// progress, the signature check over the exact bytes, the staged package, and its swap into the
// program's own path (at a restart, or at the next start). Safe from any thread; the check and
// the download block the caller (the shell runs them on its pool).
#include "platform/error.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::shell::updater {

struct UpdaterConfig {
    std::string endpoint;   // the folder address that holds latest.json
    std::string public_key; // Base64 of the minisign public-key file
    std::string ca_file;    // empty: the system's trusted certificates
};

// Checks one staged or downloaded package: its minisign file (text) over the file's bytes with
// the key, and the trusted comment "zorvi-update <version> linux-x86_64". Errors are the texts
// the operator sees ("Update refused: …").
Result<void> verify_package(std::string_view public_key, std::string_view signature_file,
                            const std::filesystem::path &package, std::string_view version);

class Updater {
public:
    // `updates_dir` is <data dir>/zorvi/updates; `program` the path the program was started
    // from, which a staged update replaces.
    Updater(UpdaterConfig config, std::string current_version, std::filesystem::path updates_dir,
            std::filesystem::path program);

    // The test hooks' endpoint, key and CA file.
    void configure(UpdaterConfig config);

    // "null", or {"available":true,"version","currentVersion","date","body"} for a newer
    // release; that release becomes the pending one.
    Result<std::string> check();
    // Downloads the pending release, checks it and stages it. `progress` gets the payloads of
    // "updater:progress" (Started, Progress at most ten a second, Finished).
    Result<void> download_and_install(const std::function<void(std::string)> &progress);

    // Replaces the program with a staged update that checks out; one that does not is removed
    // ("[updater] staged update discarded: {}"). True when the program file was replaced.
    bool swap_staged();

private:
    struct Pending {
        std::string version;
        std::string url;
        std::string signature;
    };
    Result<void> download(const UpdaterConfig &config, const Pending &pending,
                          const std::function<void(std::string)> &progress);
    void discard_staged(std::string_view why);

    mutable std::mutex mutex_;
    UpdaterConfig config_;
    std::optional<Pending> pending_;
    bool downloading_ = false;
    const std::string current_;
    const std::filesystem::path updates_;
    const std::filesystem::path program_;
};

} // namespace zorvi::shell::updater
