// The command frame of the table's adapters: fields read in declaration order by the argument
// rules, the check after every field, then the call and its answer.
#include "app/commands/adapter.hpp"

#include "records/json/reader.hpp"

#include <gtest/gtest.h>

namespace zorvi::app::commands {
namespace {

// Has one field for each reading rule: required, optional, defaulted and finite, and a path that
// check() looks at once all fields are read. The order in json_record decides which failure is
// reported, so moving a field there changes the expected messages below.
struct SampleArgs {
    std::string deck;
    std::optional<std::uint64_t> limit;
    bool auto_play = true;
    float gain = 0.0f;
    std::string path;
    Result<void> check() const { return check_path(path); }
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = SampleArgs;
        return j::record<A>("SampleArgs", j::field("deck", &A::deck),
                            j::field("limit", &A::limit).usize(),
                            j::field("autoPlay", &A::auto_play).defaulted(),
                            j::field("gain", &A::gain).finite(), j::field("path", &A::path));
    }
};

// What the call saw, so a case can tell "called" from "answered before the call".
std::optional<SampleArgs> g_seen;

// Packs the values read into the answer: deck A with limit 3 and autoPlay false gives "A3", and
// with no limit and the default autoPlay it gives "A+play". The arguments are recorded before the
// deck "fail" is refused, so a failing call still counts as called.
Result<std::string> sample(const SampleArgs &a) {
    g_seen = a;
    if (a.deck == "fail")
        return fail("engine said no");
    return a.deck + (a.auto_play ? "+play" : "") + (a.limit ? std::to_string(*a.limit) : "");
}

// Clears g_seen first, so that a call made by an earlier case cannot count for this one. An error
// body is a JSON string and is parsed back to plain text behind a "!", while a good body stays raw
// JSON, which is why the expected answers keep their quotes.
std::string run(const Payload &args) {
    g_seen.reset();
    // Stays as it is if the responder has not been used by the time adapt returns, so a missing
    // answer fails the comparison.
    std::string out = "<no answer>";
    CommandContext ctx;
    Invocation inv{"sample_cmd", args, Responder("sample_cmd", [&](Answer a) {
                       out = a.ok ? a.body
                                  : "!" + records::json::parse_json_value(a.body)->as_string();
                   })};
    adapt<&sample>(ctx, inv);
    return out;
}

std::string run(std::string_view json) {
    return run(Payload(records::json::parse_json_value(json).value()));
}

TEST(Adapter, ReadsFieldsByTheArgumentRulesAndAnswersTheResult) {
    // Shared start of the argument errors, for cases that do not pin the full text.
    const std::string bad = "!invalid args ";
    struct Case {
        const char *name;
        const char *args;
        // Null means that only the prefix in bad is compared. The finite field uses this: 1e39 is
        // a valid JSON number but lies above the largest f32, about 3.4e38.
        const char *answer;
        bool called;
    } cases[] = {
        {"all given", R"({"deck":"A","limit":3,"autoPlay":false,"gain":1,"path":"/a"})", R"("A3")",
         true},
        {"optional and defaulted null",
         R"({"deck":"A","limit":null,"autoPlay":null,"gain":0,"path":"/a"})", R"("A+play")", true},
        {"optional and defaulted missing", R"({"deck":"A","gain":0,"path":"/a"})", R"("A+play")",
         true},
        {"required missing", R"({"gain":0,"path":"/a"})",
         "!invalid args `deck` for command `sample_cmd`: command sample_cmd missing required key "
         "deck",
         false},
        {"required null", R"({"deck":null,"gain":0,"path":"/a"})",
         "!invalid args `deck` for command `sample_cmd`: invalid type: null, expected a string",
         false},
        {"optional of the wrong kind", R"({"deck":"A","limit":1.0,"gain":0,"path":"/a"})",
         "!invalid args `limit` for command `sample_cmd`: invalid type: floating point `1.0`, "
         "expected usize",
         false},
        {"defaulted of the wrong kind", R"({"deck":"A","autoPlay":1,"gain":0,"path":"/a"})",
         "!invalid args `autoPlay` for command `sample_cmd`: invalid type: integer `1`, expected "
         "a boolean",
         false},
        // The first failing field in declaration order wins, whatever the key order.
        {"two failures", R"({"path":5,"gain":"x","deck":"A"})",
         "!invalid args `gain` for command `sample_cmd`: invalid type: string \"x\", expected f32",
         false},
        {"finite field", R"({"deck":"A","gain":1e39,"path":"/a"})", nullptr, false},
        // The check runs after every field was read: a bad later field wins over a bad path.
        {"path after fields", R"({"deck":"A","gain":0,"path":"rel"})",
         "!File path must be absolute", false},
        {"bad field before the path check", R"({"deck":"A","gain":0})",
         "!invalid args `path` for command `sample_cmd`: command sample_cmd missing required key "
         "path",
         false},
        {"not an object", R"(["A",1,true,0,"/a"])",
         "!invalid args `deck` for command `sample_cmd`: command sample_cmd missing required key "
         "deck",
         false},
        {"call fails", R"({"deck":"fail","gain":0,"path":"/a"})", "!engine said no", true},
    };
    for (const auto &c : cases) {
        const std::string got = run(c.args);
        if (c.answer)
            EXPECT_EQ(got, c.answer) << c.name;
        else
            EXPECT_EQ(got.substr(0, bad.size()), bad) << c.name << ": " << got;
        // Argument and path errors must be answered before the function runs. The deck "fail" case
        // is the one error with called set, because there the function itself refuses.
        EXPECT_EQ(g_seen.has_value(), c.called) << c.name;
    }
}

TEST(Adapter, ABytesBodyFailsTheFirstFieldReadRequiredOrOptional) {
    // A bytes body has no keys to look up, so reading stops at deck, the first declared field,
    // with a reason of its own instead of "missing required key".
    EXPECT_EQ(run(Payload::from_bytes("xyz")),
              "!invalid args `deck` for command `sample_cmd`: command sample_cmd expected a value "
              "for key deck but the IPC call used a bytes payload");
    EXPECT_FALSE(g_seen);
}

} // namespace
} // namespace zorvi::app::commands
