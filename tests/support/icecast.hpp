#pragma once
// A real icecast2 server for tests, on loopback, configured in the test's own folder. Its port
// p is chosen with p + 1 free too: the Shoutcast-style source socket of the <shoutcast-mount>.
#include "platform/error.hpp"
#include "support/process.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::test {

// One entry of icestats.source in /status-json.xsl.
struct IcecastSource {
    std::string mount;                         // "/probe.mp3", from listenurl
    std::map<std::string, std::string> fields; // scalar fields as text ("listeners" → "0")
    std::string field(const std::string &key) const;
};

class IcecastPeer {
public:
    static constexpr std::string_view kSourcePassword = "zorvi-peer-source";
    static constexpr std::string_view kAdminUser = "admin";
    static constexpr std::string_view kAdminPassword = "zorvi-peer-admin";
    static constexpr std::string_view kShoutcastMount = "/shoutcast";

    // `dir`: the test's temp folder; the server's files go into its "icecast" subfolder.
    explicit IcecastPeer(std::filesystem::path dir);
    ~IcecastPeer();
    IcecastPeer(const IcecastPeer &) = delete;
    IcecastPeer &operator=(const IcecastPeer &) = delete;

    // Starts the server and waits until /status-json.xsl answers; retries with new ports when
    // a port was taken in between.
    // hang bound: start-up of the server on a slow, busy machine; the poll returns once its status
    // answers.
    Result<void> start(std::chrono::seconds timeout = std::chrono::seconds(120));
    // SIGTERM by pid, then SIGKILL after a grace period. Safe to call twice.
    void stop();
    bool running();

    int port() const { return port_; }
    int shoutcast_port() const { return port_ + 1; }
    std::string listen_url(std::string_view mount) const; // http://127.0.0.1:P/mount
    std::string source_url(std::string_view mount) const; // icecast://source:PW@127.0.0.1:P/mount

    Result<std::string> status_json() const;
    // Accepts both forms of the status: one object for one mount, a list for several.
    Result<std::vector<IcecastSource>> sources() const;
    // Polls the status until `mount` is listed; false on timeout.
    bool wait_for_mount(std::string_view mount, std::chrono::milliseconds timeout);

    std::filesystem::path error_log() const { return log_dir_ / "error.log"; }
    pid_t pid() const { return process_.pid(); }

private:
    Result<void> write_config();

    std::filesystem::path dir_;
    std::filesystem::path log_dir_;
    std::filesystem::path config_;
    int port_ = 0;
    ChildProcess process_;
};

// Parses icecast's status JSON text (exposed for tests of the two shapes).
Result<std::vector<IcecastSource>> parse_icecast_status(const std::string &json);

} // namespace zorvi::test
