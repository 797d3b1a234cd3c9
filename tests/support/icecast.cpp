/*
 * Runs icecast2 as a child process on loopback and reads its state back over HTTP. start() picks a
 * port pair, writes the configuration, launches the server and polls until its status parses.
 * sources() fetches that status and has parse_icecast_status() turn it into records with the help
 * of jq, and wait_for_mount() repeats this until a mount shows up. The URLs are built from port_,
 * so they are of use only after start() has succeeded.
 */
#include "support/icecast.hpp"

#include "support/net.hpp"

#include <fmt/format.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zorvi::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

// These ids must belong to the user and group named in <changeowner> below, or the server could
// not write to the log folder handed over to them.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// icecast drops to nobody when started as root, then opens its logs: every folder from the
// temp folder down to the log folder must let that user through.
void open_path_for_nobody(const fs::path &log_dir) {
    std::error_code ec;
    // Both sides of the comparison below are made canonical, so a temp folder reached through a
    // symlink still matches.
    fs::path tmp = fs::weakly_canonical(fs::temp_directory_path(), ec);
    for (fs::path p = log_dir.parent_path(); !p.empty() && p != p.root_path();
         p = p.parent_path()) {
        fs::path canon = fs::weakly_canonical(p, ec);
        // Folders outside the temp folder stay untouched. With /tmp and /tmp/t1/icecast/log, the
        // loop opens /tmp/t1/icecast and /tmp/t1 and ends at /tmp. The added "/" keeps /tmp2 from
        // counting as inside /tmp.
        if (canon == tmp || !canon.string().starts_with(tmp.string() + "/"))
            break;
        // The execute bit alone lets others pass through the folder without listing it.
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add, ec);
    }
    // If the owner cannot be changed, the log folder is opened to everyone instead.
    if (chown(log_dir.c_str(), kNobody, kNogroup) != 0)
        fs::permissions(log_dir, fs::perms::all, fs::perm_options::add, ec);
}

// Enough for text between tags, which is where the values go; quotes would matter only inside
// attributes.
std::string xml_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

// A missing field and an empty one both give an empty string.
std::string IcecastSource::field(const std::string &key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// log_dir_ and config_ are built from dir_, so dir_ must stay declared before them in the class.
// Nothing is created on disk yet.
IcecastPeer::IcecastPeer(fs::path dir)
    : dir_(std::move(dir) / "icecast"), log_dir_(dir_ / "log"), config_(dir_ / "icecast.xml") {}

IcecastPeer::~IcecastPeer() {
    stop();
}

// Writes the current port_ into the file, so start() must choose the port first.
Result<void> IcecastPeer::write_config() {
    std::error_code ec;
    fs::create_directories(log_dir_, ec);
    if (ec)
        return fail(fmt::format("cannot create {}: {}", log_dir_.string(), ec.message()));
    // Only root can switch to another user. Otherwise the server keeps the test's own user, which
    // already owns the log folder.
    bool root = geteuid() == 0;
    if (root)
        open_path_for_nobody(log_dir_);
    std::string security = root ? "<security><chroot>0</chroot><changeowner><user>nobody</user>"
                                  "<group>nogroup</group></changeowner></security>"
                                : "<security><chroot>0</chroot></security>";
    // The security block is ready-made markup and goes in as it is; the other text values pass
    // through xml_escape().
    std::string xml = fmt::format(
        R"(<icecast>
  <location>loopback</location>
  <admin>test@localhost</admin>
  <hostname>127.0.0.1</hostname>
  <limits>
    <clients>100</clients><sources>20</sources><queue-size>524288</queue-size>
    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>
    <burst-size>65535</burst-size>
  </limits>
  <authentication>
    <source-password>{src}</source-password>
    <relay-password>{src}</relay-password>
    <admin-user>{user}</admin-user>
    <admin-password>{admin}</admin-password>
  </authentication>
  <listen-socket>
    <port>{port}</port>
    <bind-address>127.0.0.1</bind-address>
    <shoutcast-mount>{sc}</shoutcast-mount>
  </listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>{log}</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
  </logging>
  {security}
</icecast>
)",
        fmt::arg("src", xml_escape(kSourcePassword)), fmt::arg("user", xml_escape(kAdminUser)),
        fmt::arg("admin", xml_escape(kAdminPassword)), fmt::arg("port", port_),
        fmt::arg("sc", xml_escape(kShoutcastMount)), fmt::arg("log", xml_escape(log_dir_.string())),
        fmt::arg("security", security));
    // Attempts of start() use different ports, so the file is replaced as a whole.
    std::ofstream out(config_, std::ios::trunc);
    out << xml;
    if (!out)
        return fail("cannot write " + config_.string());
    return {};
}

Result<void> IcecastPeer::start(std::chrono::seconds timeout) {
    // A server left from an earlier start() is ended first, as process_ holds one child at a time.
    stop();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reported unchanged when the timeout is zero and the loop never runs.
    std::string last_error = "no attempt";
    // The attempts share one deadline, so a server that runs but never answers can use up all of
    // it in the first.
    for (int attempt = 0; attempt < 5 && std::chrono::steady_clock::now() < deadline; ++attempt) {
        port_ = free_port_pair();
        if (port_ <= 0)
            return fail("no free port pair on loopback");
        if (auto w = write_config(); !w)
            return w;
        std::error_code ec;
        // The ready script and the failure text both read this log, so lines of an earlier attempt
        // must not remain.
        fs::remove(error_log(), ec);
        std::string error;
        // Returns at once, since another port would not help a program that cannot be launched.
        if (!process_.start({"icecast2", "-c", config_.string()}, dir_, {}, &error))
            return fail("cannot start icecast2: " + error);
        while (std::chrono::steady_clock::now() < deadline) {
            // A server that has ended will not answer; leaving the poll gives the next attempt the
            // remaining time.
            if (!process_.running())
                break;
            // Connecting before icecast2's statistics thread has run can crash it; the peer
            // script knows when it has.
            if (!run_process({"bash", ZORVI_SOURCE_DIR "/tests/support/icecast-peer.sh", "ready",
                              std::to_string(process_.pid()), error_log().string()})
                     .ok()) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            // Right after start icecast can serve a status with fields missing that is not
            // valid JSON; it is ready once the status parses.
            // hang bound: one status request inside the start-up poll, asked again on a miss;
            // icecast answers in milliseconds.
            if (auto r = http_get(listen_url("/status-json.xsl"), 1s);
                r && r->status == 200 && parse_icecast_status(r->body))
                return {};
            std::this_thread::sleep_for(50ms);
        }
        // Ended early (most likely a port taken in between) or never answered: try again.
        last_error = fmt::format("icecast2 on port {} did not come up: {}{}", port_,
                                 process_.stderr_text(), read_file(error_log()));
        // The poll may have ended at the deadline with the server still running.
        process_.stop();
    }
    return fail(last_error);
}

// hang bound: the grace before SIGKILL; icecast ends on TERM in milliseconds.
void IcecastPeer::stop() {
    process_.stop(SIGTERM, 10s);
}

bool IcecastPeer::running() {
    return process_.running();
}

std::string IcecastPeer::listen_url(std::string_view mount) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, mount);
}

std::string IcecastPeer::source_url(std::string_view mount) const {
    // The password goes in without URL escaping, so it must not contain characters such as "@" or
    // "/".
    return fmt::format("icecast://source:{}@127.0.0.1:{}{}", kSourcePassword, port_, mount);
}

Result<std::string> IcecastPeer::status_json() const {
    // hang bound: one status request to a server that answers in milliseconds.
    auto r = http_get(listen_url("/status-json.xsl"), 30s);
    if (!r)
        return fail("icecast status did not answer");
    if (r->status != 200)
        return fail(fmt::format("icecast status answered {}", r->status));
    return r->body;
}

Result<std::vector<IcecastSource>> IcecastPeer::sources() const {
    // A status caught while icecast updates its statistics can be malformed: ask again.
    Result<std::vector<IcecastSource>> parsed = fail("no status");
    // Only a status that does not parse is asked for again; a failed request returns at once. Ten
    // rounds with 100 ms pauses add about 1 s, then the last parse error is returned.
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto json = status_json();
        if (!json)
            return std::unexpected(json.error());
        parsed = parse_icecast_status(*json);
        if (parsed)
            return parsed;
        std::this_thread::sleep_for(100ms);
    }
    return parsed;
}

bool IcecastPeer::wait_for_mount(std::string_view mount, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Looks at least once, even with a zero timeout. An error from sources() counts as "not listed
    // yet". The clock is read between rounds, so a slow request can run past the timeout.
    do {
        if (auto list = sources()) {
            for (const auto &s : *list)
                if (s.mount == mount)
                    return true;
        }
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

Result<std::vector<IcecastSource>> parse_icecast_status(const std::string &json) {
    // jq turns either shape into one "key<TAB>value" line per field and "--" after each source.
    std::string dir = (fs::temp_directory_path() / "zorvi-icestats-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so parallel calls get separate
    // folders.
    if (mkdtemp(dir.data()) == nullptr)
        return fail("mkdtemp failed");
    fs::path file = fs::path(dir) / "status.json";
    {
        // The inner block closes the stream, so the text is on disk before jq opens the file.
        std::ofstream out(file);
        out << json;
    }
    // A missing source yields nothing. Wrapping and flattening make both shapes a flat list: {a}
    // becomes [{a}], and [{a},{b}] becomes [[{a},{b}]] and then [{a},{b}]. Tabs and line breaks
    // inside values become spaces, so a field stays on one line; its tab also keeps it from being
    // taken for "--".
    ProcessResult r = run_process(
        {"jq", "-r",
         "[.icestats.source // empty] | flatten | .[] | "
         "((to_entries[] | select(.value | type != \"object\" and type != \"array\") | "
         "\"\\(.key)\\t\\(.value | tostring | gsub(\"[\\t\\r\\n]\"; \" \"))\"), \"--\")",
         file.string()},
        {});
    std::error_code ec;
    // Done before the exit code is looked at, so a failed parse leaves no folder behind.
    fs::remove_all(dir, ec);
    if (!r.ok())
        return fail("cannot read icecast status: " + r.err);

    std::vector<IcecastSource> out;
    IcecastSource cur;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "--") {
            std::string url = cur.field("listenurl");
            size_t scheme = url.find("://");
            size_t slash =
                scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
            cur.mount = slash == std::string::npos ? std::string() : url.substr(slash);
            out.push_back(std::move(cur));
            // A moved-from object has no defined content, so a fresh one keeps old fields out of
            // the next source.
            cur = {};
            continue;
        }
        size_t tab = line.find('\t');
        if (tab != std::string::npos)
            cur.fields[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

} // namespace zorvi::test
