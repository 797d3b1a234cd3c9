/*
 * Exercises the shell's test hooks at two levels: directly on a TestHooks object, and over real
 * HTTP through a Studio that wires the command objects, plugins and server together on a loopback
 * port. A request leaves as hand-written HTTP text carrying the shared token and comes back as a
 * status and a raw JSON body, which is either compared as exact text or parsed again with
 * test_hooks_parse. Each HTTP test builds its own Studio, and inside one test the order of calls
 * matters, because armed failures, scripted dialog answers and the trace carry over from one call
 * to the next.
 */
#include "app/app_config.hpp"
#include "records/json/reader.hpp"
#include "records/json/writer.hpp"
#include "shell/ipc.hpp"
#include "shell/server.hpp"
#include "shell/test_hooks.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvi::shell {
namespace {

using records::json::JsonValue;
// Ipc, the server options and the Authorization header in Studio::call all take this one value; if
// they differed, the requests below would not be authorised.
const std::string kToken(64, 'e');

// A parse error marks the test as failed but does not stop it: the caller gets a default
// JsonValue, and the offending text is printed with the failure.
JsonValue test_hooks_parse(std::string_view text) {
    auto v = records::json::parse_json_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : JsonValue();
}

// Failures queue up separately for each command name. Taking the get_meter failure between the two
// get_settings ones must not disturb their order, and a name whose queue has run out gives
// nullopt, which means no failure is armed.
TEST(TestHooks, ArmedFailuresAreUsedOnceEachInOrder) {
    TestHooks hooks;
    hooks.fail_next("get_settings", "first");
    hooks.fail_next("get_settings", "second");
    hooks.fail_next("get_meter", "meter");
    EXPECT_EQ(hooks.take_failure("get_settings"), "first");
    EXPECT_EQ(hooks.take_failure("get_meter"), "meter");
    EXPECT_EQ(hooks.take_failure("get_settings"), "second");
    EXPECT_EQ(hooks.take_failure("get_settings"), std::nullopt);
    EXPECT_EQ(hooks.take_failure("get_meter"), std::nullopt);
}

TEST(TestHooks, TraceKeepsArrivalOrderWhateverTheAnswerOrder) {
    TestHooks hooks;
    // received hands back a value that names the entry, and answered takes it later to complete
    // that entry. This lets answers arrive in another order than the calls, or not at all, as with
    // c.
    auto a = hooks.received(TestHooks::Client::Page, "slow", JsonValue::object());
    auto b = hooks.received(TestHooks::Client::Tool, "fast", JsonValue::object());
    auto c = hooks.received(TestHooks::Client::Page, "pending", JsonValue::object());
    // The second call is answered before the first, so a trace built in the order of answers would
    // put "fast" at index 0 and fail below.
    hooks.answered(b, false, "no luck");
    hooks.answered(a, true, "");
    (void)c;

    JsonValue trace = test_hooks_parse(hooks.trace_json());
    // This has to be a fatal check, because the lines below index three entries.
    ASSERT_EQ(trace.size(), 3u);
    const auto &t = trace.as_array();
    EXPECT_EQ(t[0].find("cmd")->as_string(), "slow");
    EXPECT_EQ(t[0].find("client")->as_string(), "page");
    EXPECT_TRUE(t[0].find("ok")->as_bool());
    EXPECT_EQ(t[1].find("client")->as_string(), "tool");
    EXPECT_FALSE(t[1].find("ok")->as_bool());
    EXPECT_EQ(t[1].find("error")->as_string(), "no luck");
    // An open entry still has its ok and answered_ms keys, with null values, so a reader can tell
    // a pending call from a failed one, whose ok is false.
    EXPECT_TRUE(t[2].find("ok")->is_null()) << "not answered yet";
    EXPECT_TRUE(t[2].find("answered_ms")->is_null());
    // Sequence numbers start at 1, not 0, and follow arrival: index 0 has seq 1 and index 2 has
    // seq 3.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(t[i].find("seq")->as_u64(), i + 1);
    // One clock: the fast call arrived after the slow one and was answered before it.
    EXPECT_LE(t[0].find("received_ms")->as_f64(), t[1].find("received_ms")->as_f64());
    EXPECT_LE(t[1].find("answered_ms")->as_f64(), t[0].find("answered_ms")->as_f64());

    // The argument leaves out what the reader has already seen: with entries 1, 2 and 3 recorded,
    // passing 2 leaves a single entry.
    EXPECT_EQ(test_hooks_parse(hooks.trace_json(2)).size(), 1u);
    hooks.clear_trace();
    // The value in c outlives its entry. A late answer must neither fail nor bring the entry back,
    // or a call in flight during a clear would turn up in the next trace.
    hooks.answered(c, true, ""); // answered after the clear: ignored
    EXPECT_EQ(test_hooks_parse(hooks.trace_json()).size(), 0u);
}

// Redaction goes by key name at every depth, including objects inside lists, and matches
// srt_passphrase and adminPassword as well as plain names. An empty or null secret stays as it is,
// so the trace still shows that none was given. In a URL only the part before the host's @ is
// replaced; an @ in the path or query is left alone.
TEST(TestHooks, SecretsAreRedactedInTracedArguments) {
    struct Case {
        const char *args;
        const char *shown;
    };
    // The expected texts have their keys in alphabetical order, whatever the order of the input:
    // password comes before host in the first input and after it in the output.
    const Case cases[] = {
        {R"({"password":"hunter2","host":"h"})", R"({"host":"h","password":"[REDACTED]"})"},
        {R"({"cfg":{"srt_passphrase":"x","outputs":[{"adminPassword":"y"}]}})",
         R"({"cfg":{"outputs":[{"adminPassword":"[REDACTED]"}],"srt_passphrase":"[REDACTED]"}})"},
        {R"({"token":"abc","password":"","secret":null})",
         R"({"password":"","secret":null,"token":"[REDACTED]"})"},
        {R"({"url":"http://user:pw@example.org:8000/live?a=b@c"})",
         R"({"url":"http://[REDACTED]@example.org:8000/live?a=b@c"})"},
        {R"({"url":"http://example.org/a@b","n":5})", R"({"n":5,"url":"http://example.org/a@b"})"},
    };
    for (const Case &c : cases) {
        auto shown = records::json::to_json_string(redact_args(test_hooks_parse(c.args)));
        // Writing JSON can fail, so the result is checked before it is dereferenced.
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, c.shown) << c.args;
    }
}

// A studio shell on an ephemeral port, without the audio engine.
class Studio {
public:
    // Ipc and Plugins need each other. Plugins takes the Ipc in its constructor, so the Ipc can
    // only be told about the plugins afterwards, through set_plugins.
    explicit Studio(bool test_hooks)
        : pool_(1), ipc_(kToken, test_hooks, commands_, pool_, context_),
          plugins_(app::build_app_config(), test_hooks, ipc_) {
        ipc_.set_plugins(plugins_);
        ServerOptions options;
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // call asks the server for the port it really got.
        options.port = 0;
        options.token = kToken;
        auto server = Server::bind(options, ipc_);
        EXPECT_TRUE(server) << server.error().text();
        server_ = std::move(*server);
        // The Ipc gets its server before accepting starts, so no request can reach it while that
        // link is still unset.
        ipc_.attach(*server_);
        server_->start_accepting();
    }

    // A status of 0 means that no HTTP answer was read: the connection failed, or the reply did
    // not begin with an HTTP/1.1 status line.
    struct Reply {
        int status = 0;
        std::string body;
    };
    // One POST /ipc/<cmd> as a tool sends it.
    Reply call(std::string_view cmd, std::string_view body = "{}",
               std::string_view type = "application/json") {
        // The request is written by hand on a plain socket, so the test controls every header and
        // can send a body that is not JSON. Each call opens a new connection and closes it before
        // the reply is parsed.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server_->port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Reply r;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return r;
        }
        // Each read waits at most ten seconds. On a timeout read returns -1, which ends the loop
        // below, so a server that hangs shows up as a wrong status or body and not as a stuck
        // test.
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Connection: close matters here: the read loop stops only when the server closes the
        // connection, so a connection kept alive would hold each call until the timeout.
        std::string req = fmt::format("POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                      "Authorization: Bearer {}\r\nContent-Type: {}\r\n"
                                      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                      cmd, server_->port(), kToken, type, body.size(), body);
        (void)!::write(fd, req.data(), req.size());
        std::string text;
        char buf[8192];
        // One read may return just a part of the reply, so the pieces are appended until read
        // returns 0 at the end of the stream or a negative value on an error.
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        ::close(fd);
        if (std::sscanf(text.c_str(), "HTTP/1.1 %d", &r.status) != 1)
            return r;
        // The body is everything after the first blank line, taken as it came. Content-Length is
        // not consulted and a chunked transfer would not be decoded.
        if (size_t p = text.find("\r\n\r\n"); p != std::string::npos)
            r.body = text.substr(p + 4);
        return r;
    }

private:
    // The order of these members is part of the design. They are built from top to bottom, so the
    // command thread, the pool and the context exist before the Ipc that is given them, and they
    // are destroyed in reverse, so the server goes before the Ipc and plugins behind it.
    CommandThread commands_;
    BlockingPool pool_;
    app::CommandContext context_;
    Ipc ipc_;
    Plugins plugins_;
    std::unique_ptr<Server> server_;
};

TEST(TestHooksOverHttp, RefusedWithoutTheFlag) {
    Studio studio(false);
    for (const char *cmd : {"plugin:test|fail_next", "plugin:test|trace", "plugin:test|clear_trace",
                            "plugin:test|dialog_answer"}) {
        // One body carries the keys of several hook commands at once, so a 400 cannot come from a
        // missing argument; the exact text then shows that the command itself was refused.
        auto r = studio.call(cmd, R"({"cmd":"x","message":"m","answer":null})");
        EXPECT_EQ(r.status, 400) << cmd;
        // Errors come back as a JSON string, which is why the expected body has quotes of its own.
        EXPECT_EQ(r.body, fmt::format("\"Plugin command {} is not allowed\"", cmd));
    }
    // Without the flag the dialog never takes a scripted answer.
    auto open = test_hooks_parse(studio.call("plugin:dialog|open", R"({"options":{}})").body);
    // With no scripted answer to give, open returns an object with an inPageChooser key in place
    // of a path.
    EXPECT_NE(open.find("inPageChooser"), nullptr);
}

TEST(TestHooksOverHttp, FailNextAnswersOneCallWithoutRunningItAndTheTraceShowsAll) {
    Studio studio(true);
    // The failure is armed through the same HTTP route that it later affects. The target command
    // is named in the body, so only the next plugin:app|version call is hit.
    auto armed = studio.call("plugin:test|fail_next",
                             R"({"cmd":"plugin:app|version","message":"scripted failure"})");
    ASSERT_EQ(armed.status, 200) << armed.body;

    auto failed = studio.call("plugin:app|version");
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.body, "\"scripted failure\"");
    auto next = studio.call("plugin:app|version");
    EXPECT_EQ(next.status, 200) << "armed once only";
    // The true version shows that the second call really ran the command, since the scripted
    // failure was used up by the first.
    EXPECT_EQ(next.body, fmt::format("\"{}\"", app::build_app_config().version));
    // An unknown plain command gives 404, while a plugin command that is refused gives 400. It is
    // called here also to show that such calls are traced.
    EXPECT_EQ(studio.call("no_such_command").status, 404);
    // The password is there only to reach the trace, where the last check of the loop's entries
    // expects it redacted.
    studio.call("plugin:app|name", R"({"password":"hunter2"})");

    JsonValue trace = test_hooks_parse(studio.call("plugin:test|trace").body);
    // Four calls count: version twice, no_such_command and name. The fail_next call before them
    // and the trace call itself leave no entry.
    ASSERT_EQ(trace.size(), 4u) << "the hooks' own calls are not traced";
    const char *cmds[] = {"plugin:app|version", "plugin:app|version", "no_such_command",
                          "plugin:app|name"};
    const bool oks[] = {false, true, false, true};
    // Starting below zero lets the first entry pass even if it arrived at 0 ms on the trace clock.
    double last = -1;
    for (size_t i = 0; i < 4; ++i) {
        const JsonValue &e = trace.as_array()[i];
        EXPECT_EQ(e.find("cmd")->as_string(), cmds[i]);
        EXPECT_EQ(e.find("client")->as_string(), "tool");
        EXPECT_EQ(e.find("ok")->as_bool(), oks[i]) << i;
        // Arrival times may be equal but must not go back, since quick calls can fall on the same
        // clock reading.
        EXPECT_GE(e.find("received_ms")->as_f64(), last);
        EXPECT_GE(e.find("answered_ms")->as_f64(), e.find("received_ms")->as_f64());
        last = e.find("received_ms")->as_f64();
    }
    EXPECT_EQ(trace.as_array()[0].find("error")->as_string(), "scripted failure");
    EXPECT_EQ(trace.as_array()[3].find("args")->find("password")->as_string(), "[REDACTED]");

    ASSERT_EQ(studio.call("plugin:test|clear_trace").status, 200);
    // The trace is empty although two hook calls have just been made, because clear_trace and
    // trace are not recorded themselves.
    EXPECT_EQ(test_hooks_parse(studio.call("plugin:test|trace").body).size(), 0u);
}

TEST(TestHooksOverHttp, ScriptedDialogAnswersComeInOrderThenTheChooser) {
    Studio studio(true);
    // Each answer is pasted into the body as JSON, not as text, so a list, a single path and null
    // arrive as three different kinds of value and queue up in this order.
    for (const char *answer : {R"(["/m/a.wav","/m/b.wav"])", R"("/m/c.wav")", "null"})
        ASSERT_EQ(
            studio.call("plugin:test|dialog_answer", fmt::format(R"({{"answer":{}}})", answer))
                .status,
            200)
            << answer;
    // A relative path, a path with .., a number and a list holding a number are refused. They must
    // not be queued either: the fourth open below would then return one of them and not the
    // chooser.
    for (const char *bad : {R"("relative.wav")", R"(["/m/../etc/passwd"])", "5", R"([1])"}) {
        auto r = studio.call("plugin:test|dialog_answer", fmt::format(R"({{"answer":{}}})", bad));
        EXPECT_EQ(r.status, 400) << bad;
    }
    EXPECT_EQ(studio.call("plugin:dialog|open").body, R"(["/m/a.wav","/m/b.wav"])");
    EXPECT_EQ(studio.call("plugin:dialog|open").body, R"("/m/c.wav")");
    // A scripted null is an answer in its own right and is handed out like the others. An empty
    // queue is a different case, and the next call falls back to the chooser.
    EXPECT_EQ(studio.call("plugin:dialog|open").body, "null");
    auto chooser = test_hooks_parse(studio.call("plugin:dialog|open").body);
    ASSERT_NE(chooser.find("inPageChooser"), nullptr);
    EXPECT_TRUE(chooser.find("inPageChooser")->find("startDir")->is_string());
}

TEST(DialogListDir, ListsNamesWithTheirKindAndChecksThePath) {
    test::TempDir dir("zorvi-list-dir");
    dir.write_file("b.wav", "x");
    dir.write_file("a.txt", "x");
    // The file puts a directory into the listing: the answer names sub with dir set to true but
    // does not go down to c.wav.
    dir.write_file("sub/c.wav", "x");
    dir.write_file(".hidden", "x");
    // The byte 0xff cannot occur in UTF-8, so this name has no valid form in a JSON string. The
    // listing below leaves it out, as it does the name that starts with a dot.
    dir.write_file("bad-\xff.wav", "x");
    Studio studio(false);

    // The path is sent with a trailing slash, but the answer gives it without one, so the caller
    // gets one form of the path to build on.
    auto r = studio.call("plugin:dialog|list_dir",
                         fmt::format(R"({{"path":"{}/"}})", dir.path().string()));
    ASSERT_EQ(r.status, 200) << r.body;
    // Comparing the whole body also fixes the order of the keys and of the entries, and shows that
    // the two skipped names leave no trace.
    EXPECT_EQ(
        r.body,
        fmt::format(
            R"({{"path":"{}","parent":"{}","entries":[{{"name":"a.txt","dir":false}},{{"name":"b.wav","dir":false}},{{"name":"sub","dir":true}}]}})",
            dir.path().string(), dir.path().parent_path().string()));
    // The root has nothing above it, so parent is null there and not "/" again; a caller can use
    // that to stop going up.
    EXPECT_EQ(test_hooks_parse(studio.call("plugin:dialog|list_dir", R"({"path":"/"})").body)
                  .find("parent")
                  ->kind(),
              JsonValue::Kind::Null);

    struct Case {
        std::string path;
        const char *error;
    };
    // The second path is refused for containing .. at all, although it would resolve to the
    // existing temporary directory.
    const Case cases[] = {
        {"music", "File path must be absolute"},
        {dir.path().string() + "/sub/..", "Path traversal not allowed"},
    };
    for (const Case &c : cases) {
        auto bad = studio.call("plugin:dialog|list_dir", fmt::format(R"({{"path":"{}"}})", c.path));
        EXPECT_EQ(bad.status, 400);
        EXPECT_EQ(bad.body, fmt::format("\"{}\"", c.error)) << c.path;
    }
    // A well-formed path that does not exist is refused too. Only the status is checked, not the
    // text.
    auto missing = studio.call("plugin:dialog|list_dir",
                               fmt::format(R"({{"path":"{}/none"}})", dir.path().string()));
    EXPECT_EQ(missing.status, 400);
}

TEST(PluginCommands, ArgumentFaultsAndAnswersKeepTheirTexts) {
    // Browser mode, no updater and no MIDI: what each plugin command answers for a body.
    struct Case {
        const char *cmd;
        const char *body;
        int status;
        // The complete body as sent, so an error has its outer quotes, and quotes inside its text
        // are escaped once more by JSON.
        const char *answer;
        // True sends the body as application/octet-stream. The default lets the JSON rows leave
        // the field out.
        bool bytes = false;
    };
    // The rows run in order on one Studio, so their places matter: trace expects [] because only
    // untraced hook calls come before it. Where several arguments are missing, the row fixes which
    // is reported first, as with endpoint before publicKey. A null for the optional since counts
    // as not given, while a required key must be present with the right type, and a MIDI byte of
    // 300 is refused because it does not fit in a u8.
    const Case cases[] = {
        {"plugin:test|fail_next", "{}", 400,
         R"("invalid args `cmd` for command `plugin:test|fail_next`: command plugin:test|fail_next missing required key cmd")"},
        {"plugin:test|fail_next", R"({"cmd":"x"})", 400,
         R"("invalid args `message` for command `plugin:test|fail_next`: command plugin:test|fail_next missing required key message")"},
        {"plugin:test|fail_next", R"({"cmd":5,"message":"m"})", 400,
         R"("invalid args `cmd` for command `plugin:test|fail_next`: invalid type: integer `5`, expected a string")"},
        {"plugin:test|fail_next", "xyz", 400,
         R"("invalid args `cmd` for command `plugin:test|fail_next`: command plugin:test|fail_next expected a value for key cmd but the IPC call used a bytes payload")",
         true},
        {"plugin:test|trace", R"({"since":"x"})", 400,
         R"("invalid args `since` for command `plugin:test|trace`: invalid type: string \"x\", expected u64")"},
        {"plugin:test|trace", R"({"since":null})", 200, "[]"},
        {"plugin:test|dialog_answer", "{}", 400,
         R"("invalid args `answer` for command `plugin:test|dialog_answer`: missing")"},
        {"plugin:test|dialog_answer", "xyz", 400,
         R"("invalid args `answer` for command `plugin:test|dialog_answer`: missing")", true},
        {"plugin:test|dialog_answer", R"({"answer":5})", 400,
         R"("invalid args `answer` for command `plugin:test|dialog_answer`: expected null, an absolute path or a list of them")"},
        {"plugin:test|advance_recorder_clock", "{}", 400,
         R"("invalid args `secs` for command `plugin:test|advance_recorder_clock`: command plugin:test|advance_recorder_clock missing required key secs")"},
        {"plugin:test|advance_recorder_clock", R"({"secs":3})", 200, "null"},
        {"plugin:test|menu_activate", "{}", 400,
         R"("invalid args `id` for command `plugin:test|menu_activate`: command plugin:test|menu_activate missing required key id")"},
        {"plugin:test|menu_activate", R"({"id":"nope"})", 400, R"("Menu item nope not found")"},
        {"plugin:test|window_drop", "{}", 400,
         R"("invalid args `paths` for command `plugin:test|window_drop`: expected a list of strings")"},
        {"plugin:test|window_drop", R"({"paths":["/a",5]})", 400,
         R"("invalid args `paths` for command `plugin:test|window_drop`: expected a list of strings")"},
        {"plugin:test|window_drop", R"({"paths":null})", 400,
         R"("invalid args `paths` for command `plugin:test|window_drop`: expected a list of strings")"},
        {"plugin:test|window_drop", "xyz", 400,
         R"("invalid args `paths` for command `plugin:test|window_drop`: expected a list of strings")",
         true},
        {"plugin:test|window_drop", R"({"paths":["/a"],"x":"left","y":null})", 200, "null"},
        {"plugin:test|updater_config", "{}", 400,
         R"("invalid args `endpoint` for command `plugin:test|updater_config`: command plugin:test|updater_config missing required key endpoint")"},
        {"plugin:test|updater_config", R"({"endpoint":"e"})", 400,
         R"("invalid args `publicKey` for command `plugin:test|updater_config`: command plugin:test|updater_config missing required key publicKey")"},
        {"plugin:test|updater_config", R"({"endpoint":"e","publicKey":"k","caFile":5})", 400,
         R"("invalid args `caFile` for command `plugin:test|updater_config`: invalid type: integer `5`, expected a string")"},
        {"plugin:test|updater_config", R"({"endpoint":"e","publicKey":"k"})", 400,
         R"("Updates are not configured in this build")"},
        {"plugin:test|midi_send", R"({"bytes":[1]})", 400,
         R"("invalid args `port` for command `plugin:test|midi_send`: command plugin:test|midi_send missing required key port")"},
        {"plugin:test|midi_send", R"({"port":"p","bytes":[300]})", 400,
         R"("invalid args `bytes` for command `plugin:test|midi_send`: invalid value: integer `300`, expected u8")"},
        {"plugin:test|midi_send", R"({"port":"p","bytes":[144,60,1]})", 400,
         R"("MIDI port not found: p")"},
        {"plugin:test|block", R"({"ms":"1"})", 400,
         R"("invalid args `ms` for command `plugin:test|block`: invalid type: string \"1\", expected u64")"},
        {"plugin:test|block", R"({"ms":0})", 200, "null"},
        {"plugin:event|listen", "{}", 400,
         R"("invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event")"},
        {"plugin:event|listen", R"({"event":"bad name"})", 400,
         R"("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`")"},
        {"plugin:event|unlisten", R"({"event":"e"})", 400,
         R"("invalid args `eventId` for command `plugin:event|unlisten`: command plugin:event|unlisten missing required key eventId")"},
        {"plugin:event|unlisten", R"({"event":"e","eventId":7})", 200, "null"},
        {"plugin:event|emit", R"({"payload":1})", 400,
         R"("invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key event")"},
        {"plugin:event|emit_to", R"({"event":"e","payload":{"a":[1]}})", 200, "null"},
        {"plugin:dialog|list_dir", "{}", 400,
         R"("invalid args `path` for command `plugin:dialog|list_dir`: command plugin:dialog|list_dir missing required key path")"},
        {"plugin:dialog|message", R"({"message":"m"})", 200, "null"},
        {"plugin:dialog|save", "{}", 400,
         R"("Plugin command plugin:dialog|save is not available")"},
        {"plugin:menu|set_as_app_menu", "xyz", 400,
         R"("Invalid menu: expected an object with a list of menus")", true},
        {"plugin:menu|new", "{}", 400, R"("Plugin command plugin:menu|new is not available")"},
        {"plugin:window|set_fullscreen", "{}", 200, "null"},
        {"plugin:window|is_maximized", "{}", 200, "false"},
        {"plugin:window|is_always_on_top", "{}", 200, "false"},
        {"plugin:window|maximize", "{}", 200, "null"},
        {"plugin:window|title", "{}", 400,
         R"("Plugin command plugin:window|title is not available")"},
        {"plugin:app|bundle_type", "{}", 400,
         R"("Plugin command plugin:app|bundle_type is not available")"},
        {"plugin:app|help_url", "{}", 200, R"("")"},
        {"plugin:updater|check", "{}", 400,
         R"("Plugin command plugin:updater|check is not available")"},
        {"plugin:path|join", "{}", 400, R"("Plugin command plugin:path|join is not available")"},
        {"plugin:test|nothing", "{}", 400,
         R"("Plugin command plugin:test|nothing is not allowed")"},
        {"plugin:nothing|version", "{}", 400,
         R"("Plugin command plugin:nothing|version is not allowed")"},
    };
    Studio studio(true);
    for (const Case &c : cases) {
        // A body of bytes has no keys to look up, so these rows check that each command still
        // names the argument it wanted.
        auto r = c.bytes ? studio.call(c.cmd, c.body, "application/octet-stream")
                         : studio.call(c.cmd, c.body);
        EXPECT_EQ(r.status, c.status) << c.cmd << " " << c.body;
        EXPECT_EQ(r.body, c.answer) << c.cmd << " " << c.body;
    }
}

} // namespace
} // namespace zorvi::shell
