// Test-only driver of the station database and its records, for shell-level checks.
//   station_db_probe FOLDER COMMAND [ARGS]   (JSON input, where a command takes one, on stdin)
// Prints written JSON, a plain value, "absent", or "error: <text>" (exit 1).
//   station_db_probe serve
// Runs many commands in one process, as separate runs would (each opens the database anew):
// a start of this sanitized tool costs more than most commands. See serve() for the requests.
#include "db/settings_keys.hpp"
#include "db/settings_writer.hpp"
#include "db/station_db.hpp"
#include "records/app_settings.hpp"
#include "records/broadcast_cfg.hpp"
#include "records/json/reader.hpp"
#include "records/json/record.hpp"
#include "records/queue_rows.hpp"
#include "records/session_state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zorvi;
namespace json = records::json;

// Returns 1 so that a command can end with a single return statement. The text goes to stdout, so
// a caller finds results and errors in the same stream.
int print_error(const std::string &text) {
    std::cout << "error: " << text << "\n";
    return 1;
}

// Reads through the C stream stdin, the one whose buffer and end-of-file flag point_std_streams
// resets between served commands. Empty input gives an empty string.
std::string read_stdin() {
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
        out.append(buf, n);
    return out;
}

// A queue slot as the engine holds it: id, entry and priority.
struct ProbeSlot {
    std::string slot_id;
    records::PlaylistEntry entry;
    records::QueuePriority priority = records::QueuePriority::Normal;

    // queue-load writes with this mapping and queue-save reads with it, so changing a key here
    // changes both formats together.
    static constexpr auto json_record() {
        return json::record<ProbeSlot>(
            "struct QueueSlot", json::field("slotId", &ProbeSlot::slot_id),
            json::field("entry", &ProbeSlot::entry), json::field("priority", &ProbeSlot::priority));
    }
};

// The round goes into slot ids but not into paths: row 2 of round 1 is "r1-2" with path
// "/music/2.mp3". Rows of different rounds therefore never share a slot id.
std::vector<records::QueueRow> numbered_rows(int count, int round) {
    std::vector<records::QueueRow> rows;
    for (int i = 0; i < count; ++i) {
        records::QueueRow r;
        r.slot_id = "r" + std::to_string(round) + "-" + std::to_string(i);
        r.path = "/music/" + std::to_string(i) + ".mp3";
        r.title = "Track " + std::to_string(i);
        r.duration_secs = 180.0 + i;
        // Rows 0, 7, 14 and so on are urgent: one row of a 3-row save, 72 rows of a 500-row save.
        r.priority = i % 7 == 0 ? "urgent" : "normal";
        r.sort_order = i;
        rows.push_back(std::move(r));
    }
    return rows;
}

// Counts this process's threads by comparing each task's comm text with the name, or returns -1
// when the task list cannot be opened. Linux keeps at most 15 characters of a thread name, so a
// longer name never matches.
int threads_named(std::string_view name) {
    int n = 0;
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        // A thread may end between the listing and this open; the line then stays empty and does
        // not match a non-empty name.
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name)
            ++n;
    }
    closedir(dir);
    return n;
}

// Takes argv in the layout of main: folder at 1, command at 2, arguments from 3. serve builds the
// same layout. The result is the exit status: 0 for success, 1 for a reported error, 2 for wrong
// usage. The database is a local, so repeated calls in one process each open their own.
int run(int argc, char **argv) {
    if (argc < 3) {
        std::cerr << "usage: station_db_probe FOLDER COMMAND [ARGS]\n";
        return 2;
    }
    const std::string folder = argv[1];
    const std::string cmd = argv[2];
    // A missing argument reads as an empty string instead of indexing past argv.
    const auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };

    // Readers of parsed values need no database.
    if (cmd == "arg") {
        // The folder must still be given to pass the argument count check, but this command
        // returns before it is opened.
        auto value = json::parse_json_value(read_stdin());
        if (!value)
            return print_error(value.error().text());
        const std::string what = arg(3);
        if (what == "settings") {
            auto s = records::AppSettings::from_json_value(*value);
            if (!s)
                return print_error(s.error().text());
            std::cout << s->to_json_text() << "\n";
            return 0;
        }
        if (what == "profile") {
            auto p = records::BroadcastCfg::from_json_value(*value);
            if (!p)
                return print_error(p.error().text());
            std::cout << p->to_json_text() << "\n";
            return 0;
        }
        return print_error("unknown record " + what);
    }

    auto opened = db::StationDb::open(folder);
    if (!opened)
        return print_error(opened.error().text());
    // Refers into opened, which must stay alive for as long as db is used.
    const db::StationDb &db = *opened;

    if (cmd == "open")
        return 0;
    if (cmd == "get") {
        auto v = db.setting_get(arg(3));
        if (!v)
            return print_error(v.error().text());
        // The result has two layers: the outer one tells failure from success, the inner one a
        // missing key from a stored value.
        std::cout << (*v ? **v : std::string("absent")) << "\n";
        return 0;
    }
    if (cmd == "set") {
        auto r = db.setting_set(arg(3), arg(4));
        return r ? 0 : print_error(r.error().text());
    }
    if (cmd == "delete") {
        auto r = db.setting_delete(arg(3));
        return r ? 0 : print_error(r.error().text());
    }
    if (cmd == "read") {
        const std::string what = arg(3);
        // A name outside the three known ones is used as the key itself. With nothing stored under
        // it the command prints "absent"; the "unknown record" error comes only when a value
        // exists.
        const std::string_view key = what == "settings"        ? db::keys::kAppSettings
                                     : what == "session_state" ? db::keys::kSessionState
                                     : what == "profile"       ? db::keys::kBroadcastConfig
                                                               : std::string_view(what);
        auto stored = db.setting_get(key);
        if (!stored)
            return print_error(stored.error().text());
        if (what == "settings") {
            // Nothing stored reads as the defaults, as the settings command does.
            auto s = *stored ? records::parse_json_app_settings(**stored)
                             : Result<records::AppSettings>(records::AppSettings::defaults());
            if (!s)
                return print_error(s.error().text());
            std::cout << s->to_json_text() << "\n";
            return 0;
        }
        // Must come after the settings branch, which turns a missing value into defaults. Below
        // this point the inner value is present and can be dereferenced.
        if (!*stored) {
            std::cout << "absent\n";
            return 0;
        }
        if (what == "session_state") {
            auto s = records::SessionState::visit_json_map(**stored);
            if (!s)
                return print_error(s.error().text());
            std::cout << s->to_json_text() << "\n";
            return 0;
        }
        if (what == "profile") {
            auto p = records::parse_json_broadcast_cfg(**stored);
            if (!p)
                return print_error(p.error().text());
            std::cout << p->to_json_text() << "\n";
            return 0;
        }
        return print_error("unknown record " + what);
    }
    if (cmd == "queue-load") {
        std::vector<ProbeSlot> slots;
        for (const auto &r : db.queue_load())
            slots.push_back({r.slot_id, records::entry_from_queue_row(r),
                             records::queue_row_is_urgent(r) ? records::QueuePriority::Urgent
                                                             : records::QueuePriority::Normal});
        auto text = json::to_json_string(slots);
        if (!text)
            return print_error(text.error().text());
        std::cout << *text << "\n";
        return 0;
    }
    if (cmd == "queue-save") {
        auto slots = json::parse_json<std::vector<ProbeSlot>>(read_stdin());
        if (!slots)
            return print_error(slots.error().text());
        auto saved = db.queue_save(records::collect_queue_rows(std::move(*slots), 0));
        return saved ? 0 : print_error(saved.error().text());
    }
    if (cmd == "queue-loop") {
        // Alternates 3- and 500-row saves until killed; says when the first one is stored.
        for (int round = 0;; ++round) {
            // Round 0 saves 3 rows, round 1 saves 500, round 2 saves 3 again. Since neighbouring
            // rounds differ in both row count and id prefix, a queue read back after the kill
            // shows which round it came from.
            auto r = db.queue_save(numbered_rows(round % 2 ? 500 : 3, round));
            if (!r)
                return print_error(r.error().text());
            // endl flushes, so a waiting test sees the word at once even when stdout is a pipe or
            // a file.
            if (round == 0)
                std::cout << "saved" << std::endl;
        }
    }
    if (cmd == "profiles") {
        // The array is put together by hand, with a comma before each element but the first; an
        // empty list prints "[]".
        json::JsonWriter w;
        w.raw('[');
        bool first = true;
        for (const auto &p : db.broadcast_config_list()) {
            if (!first)
                w.raw(',');
            first = false;
            p.serialize_json(w);
        }
        w.raw(']');
        std::cout << w.buffer() << "\n";
        return 0;
    }
    if (cmd == "profile-get") {
        auto p = db.broadcast_config_get(arg(3));
        if (!p) {
            std::cout << "absent\n";
            return 0;
        }
        json::JsonWriter w;
        p->serialize_json(w);
        std::cout << w.buffer() << "\n";
        return 0;
    }
    if (cmd == "profile-insert") {
        // The flag is set only by the exact word "active"; any other or missing argument leaves it
        // false. The stdin text goes into the row without being parsed here.
        records::BroadcastConfigRow row{arg(3), arg(4), read_stdin(), arg(5) == "active"};
        auto r = db.broadcast_config_insert(row);
        return r ? 0 : print_error(r.error().text());
    }
    if (cmd == "profile-activate") {
        auto r = db.broadcast_config_set_active(arg(3));
        return r ? 0 : print_error(r.error().text());
    }
    if (cmd == "profile-delete") {
        // The exit status is 0 either way, so a caller must read the printed word.
        std::cout << (db.broadcast_config_delete(arg(3)) ? "true" : "false") << "\n";
        return 0;
    }
    if (cmd == "storm") {
        const int count = std::stoi(arg(3).empty() ? "10000" : arg(3));
        // Declared outside the block because both numbers are taken while the writer exists and
        // printed after it is gone.
        int writer_threads = 0;
        std::uint64_t writes = 0;
        {
            db::SettingsWriter writer(db);
            // Counts from 1, so the last text submitted carries the count itself, {"n":10000} by
            // default, and can be compared with the stored value.
            for (int i = 1; i <= count; ++i)
                writer.submit(db::keys::kSessionState, "{\"n\":" + std::to_string(i) + "}");
            writer.drain();
            // Taken before the block ends, while the writer is still alive and a thread of its own
            // can still be counted.
            writer_threads = threads_named(db::kSettingsThreadName);
            writes = writer.writes_done();
        }
        auto stored = db.setting_get(db::keys::kSessionState);
        if (!stored || !*stored)
            return print_error("nothing stored");
        // The stored text is already JSON, so it is inserted without quotes, as in
        // {"stored":{"n":10000}, followed by the two numbers.
        std::cout << "{\"stored\":" << **stored << ",\"writer_threads\":" << writer_threads
                  << ",\"writes\":" << writes << "}\n";
        return 0;
    }
    return print_error("unknown command " + cmd);
}

// Reads one NUL-terminated field; false at the end of the input.
bool read_field(FILE *in, std::string &out) {
    out.clear();
    for (int c; (c = std::getc(in)) != EOF;) {
        if (c == '\0')
            return true;
        out.push_back(static_cast<char>(c));
    }
    // Bytes without a closing NUL do not count as a field, whereas a lone NUL is a valid empty
    // one.
    return false;
}

bool point_std_streams(const std::string &in, const std::string &out, const std::string &err) {
    // Pending output must leave before the descriptors change, or it would land in the next
    // command's files.
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    const int fds[3] = {::open(in.c_str(), O_RDONLY | O_CLOEXEC),
                        ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600),
                        ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        // After a failure the remaining streams are left alone, but the loop goes on so that every
        // opened descriptor is closed.
        ok = ok && fds[i] >= 0 && ::dup2(fds[i], i) == i;
        if (fds[i] >= 0)
            ::close(fds[i]);
    }
    // Drops input buffered from the previous file and the end-of-file flag; otherwise the next
    // command could read old bytes or nothing at all.
    __fpurge(stdin);
    std::clearerr(stdin);
    std::cin.clear();
    return ok;
}

// Requests on stdin, each a count and that many fields, every one NUL-terminated:
//   run IN OUT ERR FOLDER COMMAND [ARGS]    a command with its streams on three files;
//                                           answers its exit status
//   spawn IN OUT ERR FOLDER COMMAND [ARGS]  the same in a child left running; answers its pid
//   reap PID                                waits for that child; answers its wait status
// Each answer is one line on stdout. Ends at the end of stdin, so a leak found at exit fails it.
int serve() {
    // Descriptors 0 to 2 are repointed for each command, so the request, answer and error streams
    // live on in these copies.
    const int requests = ::dup(0), answers = ::dup(1), own_err = ::dup(2);
    FILE *in = fdopen(requests, "r");
    if (requests < 0 || answers < 0 || own_err < 0 || !in)
        return 2;
    // Between commands 0 and 1 point to the null device, so that stray reads and prints cannot
    // disturb the request or answer stream.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    const auto answer = [&](long long value) {
        const std::string line = std::to_string(value) + "\n";
        return ::write(answers, line.data(), line.size()) == ssize_t(line.size());
    };
    std::string field;
    while (read_field(in, field)) {
        std::vector<std::string> fields;
        const long count = std::strtol(field.c_str(), nullptr, 10);
        for (long i = 0; i < count && read_field(in, field); ++i)
            fields.push_back(field);
        // Catches input that ends mid-request as well as a count that is zero, negative or not a
        // number.
        if (fields.size() != size_t(count) || fields.empty())
            return 2;
        const std::string &verb = fields[0];
        if (verb == "reap" && fields.size() == 2) {
            int status = 0;
            // Blocks until the child ends, with no other request served meanwhile. The answer is
            // the raw wait status, so an exit code of 2 arrives as 512; -1 means the wait failed.
            if (::waitpid(static_cast<pid_t>(std::stol(fields[1])), &status, 0) < 0)
                status = -1;
            if (!answer(status))
                return 2;
            continue;
        }
        if ((verb != "run" && verb != "spawn") || fields.size() < 6)
            return 2;
        // Stands in for argv[0]. The fields from index 4 follow, which puts the folder at 1 and
        // the command at 2. The pointers refer into fields, which must not change until run
        // returns.
        std::vector<char *> args{const_cast<char *>("station_db_probe")};
        for (size_t i = 4; i < fields.size(); ++i)
            args.push_back(fields[i].data());
        if (verb == "spawn") {
            const pid_t child = ::fork();
            if (child == 0) {
                // The child gives up its copies, so one that outlives the parent does not hold the
                // answer stream open.
                std::fclose(in);
                ::close(answers);
                if (!point_std_streams(fields[1], fields[2], fields[3]))
                    ::_exit(2);
                const int rc = run(int(args.size()), args.data());
                // _exit skips the usual flushing at exit, so both layers are flushed by hand
                // first.
                std::cout.flush();
                std::fflush(nullptr);
                ::_exit(rc);
            }
            if (!answer(child))
                return 2;
            continue;
        }
        int rc = 2;
        if (point_std_streams(fields[1], fields[2], fields[3]))
            rc = run(int(args.size()), args.data());
        // Flushing and then repointing the streams comes before the answer, so the output files
        // are complete once the requester reads the status.
        std::cout.flush();
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(own_err, 2);
        if (!answer(rc))
            return 2;
    }
    return 0;
}

} // namespace

// Only a lone "serve" starts the request loop; with more arguments the word is taken as a folder
// name.
int main(int argc, char **argv) {
    if (argc == 2 && std::string_view(argv[1]) == "serve")
        return serve();
    return run(argc, argv);
}
