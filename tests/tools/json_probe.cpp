// Test-only front end of the JSON core: reads standard input or arguments, prints the answer as
// is (no line break added) or "error: <text>".
#include "../support/command_args.hpp"
#include "app/commands/args.hpp"
#include "records/json/reader.hpp"
#include "records/json/record.hpp"
#include "records/json/writer.hpp"
#include "records/text/escape.hpp"

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace json = zorvi::records::json;
namespace cmd = zorvi::app::commands;
using json::JsonValue;

// Unformatted read to end of input: whitespace and a final newline reach the parser unchanged. It
// drains the stream, so a second call would get an empty string.
std::string read_stdin() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// Writes by length, so zero bytes inside the text come through. The 0 it returns is the exit
// status of the mode that ends with it.
int out(const std::string &s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    return 0;
}

// Errors go to standard output, in the place of the answer, and the exit status 1 tells them from
// a real answer. Usage errors give 2.
int err(const std::string &s) {
    out("error: " + s);
    return 1;
}

template <class T> int print(const zorvi::Result<T> &r) {
    if (!r)
        return err(r.error().message);
    return out(*r);
}

int usage() {
    std::fputs("usage: json_probe value|pretty|lines|floats|f32 ARGS|f64 ARGS|arg CMD KEY KIND "
               "[--bytes]|percent TEXT|fragment TEXT|random --seed N --count N|"
               "mutate --seed N --count N\n",
               stderr);
    return 2;
}

// ---- arguments ----
template <class T> std::string show(const T &v) {
    // Strings print bare, without JSON quotes, and enums print their wire name; other types go
    // through the JSON writer. The branches must stay if constexpr, since each one compiles just
    // for the types it suits.
    if constexpr (std::is_same_v<T, std::string>)
        return v;
    else if constexpr (json::WireEnum<T>)
        return std::string(json::wire_name(v));
    else
        return *json::to_json_string(v);
}

template <class T> int show_result(const zorvi::Result<T> &r) {
    if (!r)
        return err(r.error().message);
    // Tells Result<optional<T>> from Result<T> at compile time: the arrow looks through the
    // Result, so has_value here is the optional's own. An empty optional prints "none" with status
    // 0, so an absent value is not a failure.
    if constexpr (requires { r->has_value(); }) {
        if (!r->has_value())
            return out("none");
        return out(show(**r));
    } else {
        return out(show(*r));
    }
}

int arg_mode(int argc, char **argv) {
    if (argc < 5)
        return usage();
    std::string command = argv[2], key = argv[3], kind = argv[4];
    // The flag counts just in the place right after KIND; another word there is ignored.
    bool bytes = argc > 5 && std::strcmp(argv[5], "--bytes") == 0;
    std::string input = read_stdin();
    cmd::CommandBody body;
    // With --bytes the raw input goes to the body unparsed, so bad JSON first shows up in the
    // from_bytes path. Without it the text is parsed here, and a syntax error ends the run before
    // KIND is looked at.
    if (bytes) {
        body = cmd::CommandBody::from_bytes(input);
    } else {
        auto v = json::json_read_value_bytes(input);
        if (!v)
            return err(v.error().message);
        body = cmd::CommandBody::from_json(std::move(*v));
    }
    const auto &c = command;
    const auto &k = key;
    // KIND is a run-time word but the accessors return different C++ types, so each branch makes
    // its own show_result instance. A new accessor needs a branch here.
    if (kind == "bool")
        return show_result(cmd::command_arg_bool(c, k, body));
    if (kind == "string")
        return show_result(cmd::command_arg_string(c, k, body));
    if (kind == "f32")
        return show_result(cmd::command_arg_f32(c, k, body));
    if (kind == "finite-f32")
        return show_result(cmd::command_arg_finite_f32(c, k, body));
    if (kind == "f64")
        return show_result(cmd::command_arg_f64(c, k, body));
    if (kind == "u8")
        return show_result(cmd::command_arg_u8(c, k, body));
    if (kind == "u32")
        return show_result(cmd::command_arg_u32(c, k, body));
    if (kind == "usize")
        return show_result(cmd::command_arg_usize(c, k, body));
    if (kind == "i64")
        return show_result(cmd::command_arg_i64(c, k, body));
    if (kind == "u64")
        return show_result(cmd::command_arg_u64(c, k, body));
    if (kind == "opt-string")
        return show_result(cmd::command_arg_optional_string(c, k, body));
    if (kind == "opt-bool")
        return show_result(cmd::command_arg_optional_bool(c, k, body));
    if (kind == "opt-f64")
        return show_result(cmd::command_arg_optional_f64(c, k, body));
    if (kind == "opt-usize")
        return show_result(cmd::command_arg_optional_usize(c, k, body));
    if (kind == "opt-u32")
        return show_result(cmd::command_arg_optional_u32(c, k, body));
    if (kind == "string-list")
        return show_result(cmd::command_arg_string_list(c, k, body));
    if (kind == "u8-list")
        return show_result(cmd::command_arg_u8_list(c, k, body));
    if (kind == "f32-list")
        return show_result(cmd::command_arg_f32_list(c, k, body));
    if (kind == "i64-list")
        return show_result(cmd::command_arg_i64_list(c, k, body));
    if (kind == "playback-mode")
        return show_result(cmd::command_arg_playback_mode(c, k, body));
    if (kind == "playlist-scope")
        return show_result(cmd::command_arg_playlist_scope(c, k, body));
    if (kind == "loop-mode")
        return show_result(cmd::command_arg_loop_mode(c, k, body));
    // Reached for an unknown KIND, after standard input has been read and the body built.
    return usage();
}

// ---- floats ----
// Lines "f32 HEXBITS" or "f64 HEXBITS" -> one text per line.
int floats_mode() {
    std::string line, result;
    while (std::getline(std::cin, line)) {
        // The tag and its space take four characters, so a usable line has at least five. Shorter
        // lines are dropped without an output line, which shifts the pairing of input and output.
        if (line.size() < 5)
            continue;
        std::uint64_t bits = std::strtoull(line.c_str() + 4, nullptr, 16);
        // "f32 3f800000" gives bits 0x3f800000, which is 1.0f. Bit patterns let the caller name an
        // exact value, signed zeros and NaNs included. A tag other than f32 is read as f64.
        if (line.compare(0, 3, "f32") == 0)
            result += json::f32_text(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
        else
            result += json::f64_text(std::bit_cast<double>(bits));
        result += '\n';
    }
    return out(result);
}

int number_args(int argc, char **argv, bool f32) {
    std::string s;
    for (int i = 2; i < argc; ++i) {
        if (i > 2)
            s += ' ';
        // strtof rounds the decimal text straight to float; going through double first could round
        // twice and land on a neighbouring value. Text that is not a number reads as 0.
        s += f32 ? json::f32_text(std::strtof(argv[i], nullptr))
                 : json::f64_text(std::strtod(argv[i], nullptr));
    }
    return out(s);
}

// Each input line parsed and written again, or "error: ..." for it.
int lines_mode() {
    std::string line, result;
    while (std::getline(std::cin, line)) {
        auto v = json::parse_json_value(line);
        // Both arms must have one type, so a parse error is rewrapped as a string Result. Parse
        // and write failures then share the line below, and output line n still answers input line
        // n.
        auto t =
            v ? json::to_json_string(*v) : zorvi::Result<std::string>(std::unexpected(v.error()));
        result += t ? *t : "error: " + t.error().message;
        result += '\n';
    }
    return out(result);
}

// Each input line parsed and dumped with explicit kinds for an outside parser to compare:
// {"u":digits} {"i":digits} {"f":hexbits} {"s":hexbytes} {"o":[[hexkey,value],...]}.
std::string hex(std::string_view s);

// Appends to o and calls itself for children, so the whole tree lands on one line. {"a":1} becomes
// {"o":[["61",{"u":"1"}]]}.
void dump(const JsonValue &v, std::string &o) {
    switch (v.kind()) {
    case JsonValue::Kind::Null:
        o += "null";
        break;
    case JsonValue::Kind::Bool:
        o += v.as_bool() ? "true" : "false";
        break;
    case JsonValue::Kind::UInt:
        // Digits go out as a string because a reader that holds numbers as doubles loses exactness
        // above 2^53, for example on 18446744073709551615.
        o += "{\"u\":\"" + std::to_string(v.as_u64()) + "\"}";
        break;
    case JsonValue::Kind::NegInt:
        o += "{\"i\":\"" + std::to_string(v.as_i64()) + "\"}";
        break;
    case JsonValue::Kind::Float: {
        char b[32];
        // The bit pattern compares exactly and keeps -0.0 (8000000000000000) apart from 0.0. Zero
        // padding makes it 16 digits, which fit the buffer with their terminator.
        std::snprintf(b, sizeof b, "%016" PRIx64, std::bit_cast<std::uint64_t>(v.as_f64()));
        o += std::string("{\"f\":\"") + b + "\"}";
        break;
    }
    case JsonValue::Kind::String:
        // Hex keeps control characters, quotes and non-ASCII bytes out of the output, so the check
        // does not lean on the writer's escaping.
        o += "{\"s\":\"" + hex(v.as_string()) + "\"}";
        break;
    case JsonValue::Kind::Array: {
        o += '[';
        for (std::size_t i = 0; i < v.as_array().size(); ++i) {
            if (i)
                o += ',';
            dump(v.as_array()[i], o);
        }
        o += ']';
        break;
    }
    case JsonValue::Kind::Object: {
        // An array of pairs keeps the order of members(), which a reader may lose with a plain
        // object.
        o += "{\"o\":[";
        for (std::size_t i = 0; i < v.members().size(); ++i) {
            if (i)
                o += ',';
            o += "[\"" + hex(v.members()[i].key) + "\",";
            dump(v.members()[i].value, o);
            o += ']';
        }
        o += "]}";
        break;
    }
    }
}

int dump_mode() {
    std::string line, result;
    while (std::getline(std::cin, line)) {
        auto v = json::parse_json_value(line);
        if (v)
            dump(*v, result);
        else
            result += "error: " + v.error().message;
        result += '\n';
    }
    return out(result);
}

// ---- generated documents ----
struct Gen {
    // The standard fixes this engine's sequence, so a seed repeats its raw numbers on any library.
    // Adding or removing a draw changes everything generated after it.
    std::mt19937_64 rng;
    explicit Gen(std::uint64_t seed) : rng(seed) {}
    std::uint64_t u() { return rng(); }
    // Gives 0 to n - 1; n must not be 0. Plain modulo is used where the standard distributions may
    // differ between libraries.
    std::uint64_t below(std::uint64_t n) { return rng() % n; }

    // Five of the eight picks aim at one class each: control characters, characters with special
    // escapes, and two-, three- and four-byte UTF-8. The other three give printable ASCII.
    void code_point(std::string &s) {
        std::uint32_t cp;
        switch (below(8)) {
        case 0:
            cp = static_cast<std::uint32_t>(below(0x20));
            break;
        case 1:
            cp = "\"\\/\x7f"[below(4)];
            break;
        case 2:
            cp = static_cast<std::uint32_t>(0x80 + below(0x780));
            break;
        case 3:
            // Covers 0x800 to 0xFFFF and draws again on surrogates, which have no valid UTF-8
            // form.
            do
                cp = static_cast<std::uint32_t>(0x800 + below(0xF800));
            while (cp >= 0xD800 && cp <= 0xDFFF);
            break;
        case 4:
            cp = static_cast<std::uint32_t>(0x10000 + below(0x100000));
            break;
        default:
            cp = static_cast<std::uint32_t>(0x20 + below(0x5F));
            break;
        }
        // UTF-8 encoding by size: 0xE9 takes the two-byte branch, 0xC0 | 3 = 0xC3 and then 0x80 |
        // 0x29 = 0xA9.
        if (cp < 0x80) {
            s.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    std::string str() {
        std::string s;
        // Zero to eleven code points, so empty strings and empty keys turn up too.
        for (auto n = below(12); n > 0; --n)
            code_point(s);
        return s;
    }
    JsonValue number() {
        switch (below(9)) {
        case 0:
            return JsonValue(UINT64_MAX - below(3));
        case 1:
            return JsonValue(INT64_MIN + static_cast<std::int64_t>(below(3)));
        case 2:
            // The random shift, 0 to 63, spreads values over all bit lengths; unshifted draws
            // would nearly all be huge.
            return JsonValue(u() >> below(64));
        case 3:
            // The shift of at least 1 leaves a value that fits int64. Negating and then
            // subtracting 1 maps 0 to -1 and 2^63 - 1 to INT64_MIN without overflow.
            return JsonValue(-static_cast<std::int64_t>(u() >> (1 + below(63))) - 1);
        case 4: {
            double d;
            // Redraws NaN and infinity, which JSON cannot express.
            do
                d = std::bit_cast<double>(u());
            while (!std::isfinite(d));
            return JsonValue(d);
        }
        case 5:
            // The mask clears the exponent and keeps the sign and the 52 fraction bits.
            return JsonValue(std::bit_cast<double>(u() & 0x800FFFFFFFFFFFFFull)); // subnormal
        case 6:
            return JsonValue(below(2) ? -0.0 : 0.0);
        case 7:
            // Whole numbers from -1000 to 999 held as doubles, to exercise floats that look like
            // integers.
            return JsonValue(static_cast<double>(static_cast<std::int64_t>(below(2000)) - 1000));
        default:
            // The mask clears the sign and the lowest exponent bit, so the exponent is never all
            // ones and the float is finite without a redraw.
            return JsonValue::from_f32(
                std::bit_cast<float>(static_cast<std::uint32_t>(u()) & 0x7F7FFFFF));
        }
    }
    JsonValue value(int depth) {
        // From depth 126 on, the picks stop at 4 and give scalars, which ends the recursion.
        auto pick = below(depth >= 126 ? 5 : 8);
        switch (pick) {
        case 0:
            return JsonValue();
        case 1:
            return JsonValue(below(2) == 0);
        case 2:
        case 3:
            return number();
        case 4:
            return JsonValue(str());
        case 5:
        case 6: {
            JsonValue a = JsonValue::array();
            // Below depth 3 a container gets at most one child, which keeps documents from growing
            // out of hand.
            for (auto n = below(depth > 3 ? 2 : 5); n > 0; --n)
                a.push_back(value(depth + 1));
            return a;
        }
        default: {
            JsonValue o = JsonValue::object();
            // Keys are drawn independently, so one object can be given the same key twice.
            for (auto n = below(depth > 3 ? 2 : 5); n > 0; --n)
                o.insert(str(), value(depth + 1));
            return o;
        }
        }
    }
    // Sometimes a chain of containers down to 127 levels.
    JsonValue document() {
        if (below(10) != 0)
            return value(0);
        // A quarter of the deep documents go to exactly 127 levels, so the limit itself is hit
        // often; the rest spread over 1 to 127.
        int depth = below(4) == 0 ? 127 : static_cast<int>(1 + below(127));
        // Depth 126 forces a scalar core, which counts as level one. The loop adds depth - 1
        // containers from the inside out, so 127 means 126 wrappers.
        JsonValue v = value(126);
        for (int d = 1; d < depth; ++d) {
            if (below(2)) {
                JsonValue a = JsonValue::array();
                a.push_back(std::move(v));
                v = std::move(a);
            } else {
                JsonValue o = JsonValue::object();
                o.insert(str(), std::move(v));
                v = std::move(o);
            }
        }
        return v;
    }
};

// Reads option and value pairs from argv[2] on. Options not given leave the caller's defaults, a
// repeated one takes the last value, and an unknown name returns false.
bool parse_seed_count(int argc, char **argv, std::uint64_t &seed, std::uint64_t &count) {
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seed") == 0)
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--count") == 0)
            count = std::strtoull(argv[i + 1], nullptr, 10);
        else
            return false;
    }
    return true;
}

int random_mode(int argc, char **argv) {
    std::uint64_t seed = 1, count = 100;
    if (!parse_seed_count(argc, argv, seed, count))
        return usage();
    Gen g(seed);
    std::string result;
    for (std::uint64_t i = 0; i < count; ++i) {
        result += *json::to_json_string(g.document());
        result += '\n';
    }
    return out(result);
}

std::string hex(std::string_view s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string h;
    for (char c : s) {
        // Without the cast a byte such as 0xC3 could be negative as char and index outside the
        // table.
        h.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        h.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return h;
}

// Mutated documents: each accepted text must write and re-read to the same value. Prints
// "A <hex>" or "R <hex>" per case for an outside parser to compare.
int mutate_mode(int argc, char **argv) {
    std::uint64_t seed = 1, count = 1000;
    if (!parse_seed_count(argc, argv, seed, count))
        return usage();
    Gen g(seed);
    // Valid tokens mixed with broken ones, such as half surrogate escapes and unfinished numbers.
    // Each view is made from a C string, so a piece holding a zero byte would be cut short there.
    static constexpr std::string_view pieces[] = {"[",
                                                  "]",
                                                  "{",
                                                  "}",
                                                  ",",
                                                  ":",
                                                  "\"",
                                                  "\\",
                                                  "\\u",
                                                  "\\ud800",
                                                  "\\udc00",
                                                  "-",
                                                  "0",
                                                  "01",
                                                  "1.",
                                                  ".5",
                                                  "e",
                                                  "E+",
                                                  "1e400",
                                                  "1e-400",
                                                  "-0",
                                                  "true",
                                                  "nul",
                                                  "null",
                                                  " ",
                                                  "\t",
                                                  "\n",
                                                  "\x01",
                                                  "\x7f",
                                                  "\xc3",
                                                  "\xa9",
                                                  "\xed\xa0\x80",
                                                  "\xef\xbb\xbf",
                                                  "\xf4\x90\x80\x80"};
    std::string report;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string t = *json::to_json_string(g.value(0));
        for (auto n = 1 + g.below(3); n > 0; --n) {
            // The position may equal the length, which suits an insert at the end. Erase and
            // overwrite then do nothing, so a case can pass through unchanged.
            std::size_t at = t.empty() ? 0 : g.below(t.size() + 1);
            switch (g.below(4)) {
            case 0:
                if (!t.empty() && at < t.size())
                    t.erase(at, 1 + g.below(3));
                break;
            case 1:
                t.insert(at, pieces[g.below(std::size(pieces))]);
                break;
            case 2:
                if (at < t.size())
                    t[at] = static_cast<char>(g.below(256));
                break;
            default:
                // Cuts the text at that position; 0 empties it, and later edits in this loop must
                // cope with that.
                t.resize(at);
                break;
            }
        }
        auto v = json::parse_json_value(t);
        if (v) {
            auto w = json::to_json_string(*v);
            // If writing failed, again is just a filler Result; the test below checks w first, so
            // the filler is never compared.
            auto again = w ? json::parse_json_value(*w) : zorvi::Result<JsonValue>();
            if (!w || !again || !(*again == *v)) {
                std::fprintf(stderr, "json_probe: round trip differs for %s\n", hex(t).c_str());
                // Stops at the first mismatch with its own status, 3. The report is dropped, and
                // the failing text is on standard error in hex.
                return 3;
            }
        }
        report += v ? "A " : "R ";
        report += hex(t);
        report += '\n';
    }
    return out(report);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    std::string mode = argv[1];
    // Here all of standard input is one document, where the lines mode takes one per line.
    if (mode == "value") {
        auto v = json::json_read_value_bytes(read_stdin());
        if (!v)
            return err(v.error().message);
        return print(json::to_json_string(*v));
    }
    if (mode == "pretty") {
        auto v = json::json_read_value_bytes(read_stdin());
        if (!v)
            return err(v.error().message);
        return print(json::to_json_string_pretty(*v));
    }
    if (mode == "lines")
        return lines_mode();
    if (mode == "dump")
        return dump_mode();
    if (mode == "floats")
        return floats_mode();
    if (mode == "f32")
        return number_args(argc, argv, true);
    if (mode == "f64")
        return number_args(argc, argv, false);
    if (mode == "arg")
        return arg_mode(argc, argv);
    // The text is a single argument, so spaces need shell quoting; another argument count falls
    // through to the usage message.
    if (mode == "percent" && argc == 3)
        return out(zorvi::records::text::encode_metadata_query_value(argv[2]));
    if (mode == "fragment" && argc == 3) {
        std::string s;
        zorvi::records::text::replace_non_alnum_with_underscore(argv[2], s);
        return out(s);
    }
    if (mode == "random")
        return random_mode(argc, argv);
    if (mode == "mutate")
        return mutate_mode(argc, argv);
    return usage();
}
