// Reads the virtual device set of a test machine. A small JSON reader of its own: this layer
// sits below the project's JSON core.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <variant>

#include <fmt/format.h>

#include "platform/audio_host/virtual_host.hpp"

namespace zorvi::platform::audio_host {

namespace {

// Declared ahead because the two containers below name it before it is complete, which std::vector
// allows.
struct Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;
// One JSON value. An Object is a list of pairs rather than a map, so members keep the order of the
// text and a repeated key stays in it twice; the field readers loop over the pairs, so for plain
// fields the later one wins.
struct Value {
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v;
    // Tells an explicit null from a key that was left out; read_device gives the two different
    // meanings.
    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
};

// Recursive descent over one cursor, pos_. Each parse function starts on the first character of
// its value and leaves the cursor just past the last one. The text is only viewed and must outlive
// the reader, while the strings in the result are copies and do not depend on it.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Result<Value> document() {
        auto value = parse_value(0);
        if (!value)
            return value;
        skip_ws();
        if (pos_ != text_.size())
            return error("trailing characters");
        return value;
    }

private:
    // Position is recounted from the start of the text, and only on failure, so parsing itself
    // tracks nothing but the offset. Columns count bytes: a two-byte UTF-8 character moves the
    // column by two.
    std::unexpected<Error> error(std::string_view what) const {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return fail(fmt::format("{} at line {} column {}", what, line, column));
    }
    void skip_ws() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    // Moves the cursor only on a full match, so the caller can try one word after another. Near
    // the end substr gives a shorter piece, so a cut-off "nul" simply does not match.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }
    // The top value has depth 0 and each list or object passes depth + 1 to its contents. The
    // limit bounds the recursion, so very deep nesting ends in an error text instead of using up
    // the stack.
    Result<Value> parse_value(int depth) {
        if (depth > 32)
            return error("nesting too deep");
        skip_ws();
        if (pos_ >= text_.size())
            return error("unexpected end of text");
        char c = text_[pos_];
        if (c == '{')
            return parse_object(depth);
        if (c == '[')
            return parse_array(depth);
        if (c == '"') {
            ZORVI_TRY(auto s, parse_string());
            return Value{std::move(s)};
        }
        if (literal("null"))
            return Value{nullptr};
        if (literal("true"))
            return Value{true};
        if (literal("false"))
            return Value{false};
        // Whatever matched nothing above lands here, so an unknown word such as yes is reported as
        // "expected a value".
        return parse_number();
    }
    // Collects the whole run of characters that may occur in a number and lets strtod judge it.
    // For "1.2.3" strtod stops after "1.2", short of the token's end, and the number is refused.
    Result<Value> parse_number() {
        size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-')
            ++pos_;
        while (pos_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' ||
                text_[pos_] == 'e' || text_[pos_] == 'E' || text_[pos_] == '+' ||
                text_[pos_] == '-'))
            ++pos_;
        // strtod needs a terminating zero, which a view into the text does not have.
        std::string token(text_.substr(start, pos_ - start));
        if (token.empty() || token == "-") {
            // Back to the start of the token, so the error points at its first character.
            pos_ = start;
            return error("expected a value");
        }
        char *end = nullptr;
        double d = std::strtod(token.c_str(), &end);
        // The finite check catches overflow: 1e999 is consumed completely but becomes infinity.
        if (end != token.c_str() + token.size() || !std::isfinite(d)) {
            pos_ = start;
            return error("invalid number");
        }
        return Value{d};
    }
    // The caller has already seen the opening quote. Returns the decoded text without quotes;
    // bytes from 0x20 up, UTF-8 included, are copied unchanged.
    Result<std::string> parse_string() {
        ++pos_; // opening quote
        std::string out;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"')
                return out;
            // Without the cast, UTF-8 bytes would be negative where char is signed and would count
            // as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return error("control character in string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // A backslash as the very last character leaves the loop and is reported as an
            // unterminated string.
            if (pos_ >= text_.size())
                break;
            char e = text_[pos_++];
            switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                // Checked once for all four digits, so the loop below can read without testing the
                // end.
                if (pos_ + 4 > text_.size())
                    return error("short \\u escape");
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    char h = text_[pos_++];
                    // Makes room for four more bits, highest digit first: 00e9 builds 0x0, 0x0,
                    // 0xE, 0xE9.
                    code <<= 4;
                    if (h >= '0' && h <= '9')
                        code |= unsigned(h - '0');
                    else if (h >= 'a' && h <= 'f')
                        code |= unsigned(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F')
                        code |= unsigned(h - 'A' + 10);
                    else
                        return error("bad \\u escape");
                }
                // Basic plane only: device names in test files are plain.
                if (code < 0x80) {
                    out.push_back(char(code));
                } else if (code < 0x800) {
                    // Two UTF-8 bytes, 5 bits then 6: 0xE9 becomes C3 A9.
                    out.push_back(char(0xC0 | (code >> 6)));
                    out.push_back(char(0x80 | (code & 0x3F)));
                } else {
                    // Three UTF-8 bytes, 4 bits then 6 and 6: 0x20AC becomes E2 82 AC.
                    out.push_back(char(0xE0 | (code >> 12)));
                    out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
                    out.push_back(char(0x80 | (code & 0x3F)));
                }
                break;
            }
            default:
                return error("bad escape");
            }
        }
        return error("unterminated string");
    }
    // Starts on the bracket. The first item that fails ends the list, and its error goes up
    // unchanged with the inner position.
    Result<Value> parse_array(int depth) {
        ++pos_;
        Array items;
        skip_ws();
        // The empty list needs its own test because the loop demands a value on each pass. For the
        // same reason "[1,]" fails: after the comma a value is expected.
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return Value{std::move(items)};
        }
        for (;;) {
            auto item = parse_value(depth + 1);
            if (!item)
                return item;
            items.push_back(std::move(*item));
            skip_ws();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == ']') {
                ++pos_;
                return Value{std::move(items)};
            }
            return error("expected ',' or ']'");
        }
    }
    // Same shape as parse_array, with a quoted key and a colon before each value. A comma before
    // the closing brace fails with "expected a key".
    Result<Value> parse_object(int depth) {
        ++pos_;
        Object members;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return Value{std::move(members)};
        }
        for (;;) {
            skip_ws();
            if (pos_ >= text_.size() || text_[pos_] != '"')
                return error("expected a key");
            ZORVI_TRY(auto key, parse_string());
            skip_ws();
            if (pos_ >= text_.size() || text_[pos_] != ':')
                return error("expected ':'");
            ++pos_;
            auto value = parse_value(depth + 1);
            if (!value)
                return value;
            // Appended without looking for an earlier member of the same name.
            members.emplace_back(std::move(key), std::move(*value));
            skip_ws();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == '}') {
                ++pos_;
                return Value{std::move(members)};
            }
            return error("expected ',' or '}'");
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// Field readers; `where` names the place for error texts.
Result<std::string> as_string(const Value &v, const std::string &where) {
    // The readers down to as_format turn a parsed value into a typed one or fail with the place in
    // front, as in "devices[0].name: expected a string".
    if (auto s = std::get_if<std::string>(&v.v))
        return *s;
    return fail(where + ": expected a string");
}
Result<bool> as_bool(const Value &v, const std::string &where) {
    if (auto b = std::get_if<bool>(&v.v))
        return *b;
    return fail(where + ": expected true or false");
}
// Numbers arrive as doubles, so 4.8e4 passes as 48000 while 44100.5 and -1 fail. Checking against
// max before the cast keeps the conversion in range, and it lets callers narrow to a smaller type
// without loss.
Result<uint64_t> as_uint(const Value &v, const std::string &where, uint64_t max) {
    auto d = std::get_if<double>(&v.v);
    if (!d || *d < 0 || *d != std::floor(*d) || *d > double(max))
        return fail(fmt::format("{}: expected a whole number from 0 to {}", where, max));
    return uint64_t(*d);
}
// Channel counts run from 1 to 64. Zero gets its own message because as_uint would allow it.
Result<uint16_t> as_channels(const Value &v, const std::string &where) {
    ZORVI_TRY(auto n, as_uint(v, where, 64));
    if (n == 0)
        return fail(where + ": expected at least 1");
    return uint16_t(n);
}
Result<double> as_number(const Value &v, const std::string &where) {
    if (auto d = std::get_if<double>(&v.v))
        return *d;
    return fail(where + ": expected a number");
}
// Returns a pointer into v rather than a copy, so the parsed document must stay alive while it is
// used.
Result<const Object *> as_object(const Value &v, const std::string &where) {
    if (auto o = std::get_if<Object>(&v.v))
        return o;
    return fail(where + ": expected an object");
}
Result<const Array *> as_array(const Value &v, const std::string &where) {
    if (auto a = std::get_if<Array>(&v.v))
        return a;
    return fail(where + ": expected a list");
}
// Two ways to fail: the value is not a string, or parse_sample_format does not know the name.
Result<SampleFormat> as_format(const Value &v, const std::string &where) {
    ZORVI_TRY(auto s, as_string(v, where));
    auto f = parse_sample_format(s);
    if (!f)
        return fail(fmt::format("{}: unknown sample format \"{}\"", where, s));
    return *f;
}

// Reads one entry of "ranges". Channels and format may be left out and then keep the values a
// fresh ConfigRange has; both rates must be given.
Result<ConfigRange> read_range(const Value &v, const std::string &where) {
    ZORVI_TRY(auto obj, as_object(v, where));
    ConfigRange r;
    // Separate flags, since 0 is an accepted rate and so cannot stand for "not given".
    bool have_min = false, have_max = false;
    for (const auto &[key, val] : *obj) {
        std::string at = where + "." + key;
        if (key == "channels") {
            ZORVI_TRY(auto n, as_channels(val, at));
            r.channels = n;
        } else if (key == "min_rate") {
            ZORVI_TRY(auto n, as_uint(val, at, 1000000));
            r.min_rate = uint32_t(n);
            have_min = true;
        } else if (key == "max_rate") {
            ZORVI_TRY(auto n, as_uint(val, at, 1000000));
            r.max_rate = uint32_t(n);
            have_max = true;
        } else if (key == "format") {
            ZORVI_TRY(auto f, as_format(val, at));
            r.format = f;
        } else {
            // An unknown key is an error, so a misspelt optional field does not quietly leave its
            // default in place.
            return fail(fmt::format("{}: unknown key \"{}\"", where, key));
        }
    }
    if (!have_min || !have_max)
        return fail(where + ": min_rate and max_rate are required");
    // Equal bounds are allowed and describe a single rate, for example 48000 to 48000.
    if (r.min_rate > r.max_rate)
        return fail(where + ": min_rate is above max_rate");
    return r;
}

// Works like read_range, but sample_rate is the only required key.
Result<StreamConfig> read_default_config(const Value &v, const std::string &where) {
    ZORVI_TRY(auto obj, as_object(v, where));
    StreamConfig c;
    bool have_rate = false;
    for (const auto &[key, val] : *obj) {
        std::string at = where + "." + key;
        if (key == "channels") {
            ZORVI_TRY(auto n, as_channels(val, at));
            c.channels = n;
        } else if (key == "sample_rate") {
            ZORVI_TRY(auto n, as_uint(val, at, 1000000));
            c.sample_rate = uint32_t(n);
            have_rate = true;
        } else if (key == "format") {
            ZORVI_TRY(auto f, as_format(val, at));
            c.format = f;
        } else {
            return fail(fmt::format("{}: unknown key \"{}\"", where, key));
        }
    }
    if (!have_rate)
        return fail(where + ": sample_rate is required");
    return c;
}

// "silence", {"tone_hz": f, "level": l} or {"dc": v}.
Result<VirtualSignal> read_signal(const Value &val, const std::string &at) {
    // The only accepted string is "silence", which yields a default VirtualSignal.
    if (auto s = std::get_if<std::string>(&val.v)) {
        if (*s != "silence")
            return fail(at + ": expected \"silence\", a tone or a dc value");
        return VirtualSignal{};
    }
    ZORVI_TRY(auto sig, as_object(val, at));
    // Starts as a tone with frequency and level at zero, so a tone given without "level" stays
    // silent.
    VirtualSignal out{true, 0.0, 0.0f, std::nullopt};
    for (const auto &[sk, sv] : *sig) {
        if (sk == "tone_hz") {
            ZORVI_TRY(auto hz, as_number(sv, at + ".tone_hz"));
            out.tone_hz = hz;
        } else if (sk == "level") {
            ZORVI_TRY(auto level, as_number(sv, at + ".level"));
            out.level = float(level);
        } else if (sk == "dc") {
            ZORVI_TRY(auto dc, as_number(sv, at + ".dc"));
            out.dc = float(dc);
        } else {
            return fail(fmt::format("{}: unknown key \"{}\"", at, sk));
        }
    }
    // Decided after the loop, so the order of the keys does not matter: {"dc": 0.5, "level": 1}
    // fails in either order.
    if (out.dc) {
        if (sig->size() != 1)
            return fail(at + ": a dc value stands alone");
        out.tone = false;
    }
    return out;
}

// Builds one device from its object. Only "name" is required; the other keys override what is set
// before the loop or what the struct starts with.
Result<VirtualDeviceDesc> read_device(const Value &v, const std::string &where) {
    ZORVI_TRY(auto obj, as_object(v, where));
    VirtualDeviceDesc d;
    // Set before the loop so that a missing key means stereo float from 8000 to 192000 Hz with
    // 48000 Hz as default, while an explicit null below clears the field.
    d.ranges = std::vector<ConfigRange>{{2, 8000, 192000, SampleFormat::F32}};
    d.default_config = StreamConfig{2, 48000, 0, SampleFormat::F32};
    bool have_name = false;
    for (const auto &[key, val] : *obj) {
        std::string at = where + "." + key;
        if (key == "name") {
            ZORVI_TRY(auto s, as_string(val, at));
            d.name = s;
            have_name = true;
        } else if (key == "direction") {
            ZORVI_TRY(auto s, as_string(val, at));
            if (s == "output")
                d.direction = Direction::Output;
            else if (s == "input")
                d.direction = Direction::Input;
            else
                return fail(at + ": expected \"output\" or \"input\"");
        } else if (key == "default") {
            ZORVI_TRY(auto b, as_bool(val, at));
            d.is_default = b;
        } else if (key == "ranges") {
            // Null leaves the device without known ranges, which the virtual host reports as a
            // failed query. An empty list is different: the query then succeeds with no entries.
            if (val.is_null()) {
                d.ranges.reset();
                continue;
            }
            ZORVI_TRY(auto list, as_array(val, at));
            // Filled aside and moved in when complete, so it replaces the default range instead of
            // adding to it.
            std::vector<ConfigRange> ranges;
            for (size_t i = 0; i < list->size(); ++i) {
                ZORVI_TRY(auto r, read_range((*list)[i], fmt::format("{}[{}]", at, i)));
                ranges.push_back(r);
            }
            d.ranges = std::move(ranges);
        } else if (key == "default_config") {
            if (val.is_null()) {
                d.default_config.reset();
                continue;
            }
            ZORVI_TRY(auto c, read_default_config(val, at));
            d.default_config = c;
        } else if (key == "name_readable") {
            ZORVI_TRY(auto b, as_bool(val, at));
            d.name_readable = b;
        } else if (key == "refuse_rates") {
            ZORVI_TRY(auto list, as_array(val, at));
            for (size_t i = 0; i < list->size(); ++i) {
                ZORVI_TRY(auto n, as_uint((*list)[i], fmt::format("{}[{}]", at, i), 1000000));
                // Each of these rates is refused later when a stream is built, even if a range
                // covers it.
                d.refuse_rates.push_back(uint32_t(n));
            }
        } else if (key == "fail_build") {
            ZORVI_TRY(auto s, as_string(val, at));
            d.fail_build = s;
        } else if (key == "fail_start") {
            ZORVI_TRY(auto s, as_string(val, at));
            d.fail_start = s;
        } else if (key == "period_frames") {
            ZORVI_TRY(auto n, as_uint(val, at, 1u << 20));
            // The period sets both the buffer size and the step of the device clock, so it must
            // hold at least one frame.
            if (n == 0)
                return fail(at + ": expected at least 1");
            d.period_frames = uint32_t(n);
        } else if (key == "signal") {
            // A list gives one signal per channel in channel order; a single value applies to all
            // channels. Each form clears the other, so only one is in force.
            if (const Array *list = std::get_if<Array>(&val.v)) {
                std::vector<VirtualSignal> signals;
                for (size_t i = 0; i < list->size(); ++i) {
                    ZORVI_TRY(auto sig, read_signal((*list)[i], fmt::format("{}[{}]", at, i)));
                    signals.push_back(sig);
                }
                d.channel_signals = std::move(signals);
                d.signal = {};
                continue;
            }
            ZORVI_TRY(auto sig, read_signal(val, at));
            d.signal = sig;
            d.channel_signals.clear();
        } else if (key == "error_after_periods") {
            // Counted in periods; 0 is accepted and means the error never comes.
            ZORVI_TRY(auto n, as_uint(val, at, uint64_t(1) << 40));
            d.error_after_periods = n;
        } else if (key == "stop_after_periods") {
            ZORVI_TRY(auto n, as_uint(val, at, uint64_t(1) << 40));
            d.stop_after_periods = n;
        } else if (key == "error_text") {
            ZORVI_TRY(auto s, as_string(val, at));
            d.error_text = s;
        } else {
            return fail(fmt::format("{}: unknown key \"{}\"", where, key));
        }
    }
    // Checked by flag, so a present but empty name passes.
    if (!have_name)
        return fail(where + ": name is required");
    return d;
}

} // namespace

// Takes either a bare list or an object whose only key is "devices". The first device that fails
// ends the whole read, so no partial set is returned.
Result<std::vector<VirtualDeviceDesc>> parse_virtual_devices(std::string_view json_text) {
    // The pointer taken below looks into doc, which therefore has to live until the last device is
    // read.
    ZORVI_TRY(auto doc, Reader(json_text).document());
    const Array *list = std::get_if<Array>(&doc.v);
    if (!list) {
        if (auto obj = std::get_if<Object>(&doc.v)) {
            for (const auto &[key, val] : *obj) {
                if (key != "devices")
                    return fail(fmt::format("unknown key \"{}\"", key));
                // Becomes null when the value is not a list, which the check below turns into an
                // error. An object without members ends there too.
                list = std::get_if<Array>(&val.v);
            }
        }
        if (!list)
            return fail("expected a list of devices");
    }
    std::vector<VirtualDeviceDesc> out;
    for (size_t i = 0; i < list->size(); ++i) {
        ZORVI_TRY(auto d, read_device((*list)[i], fmt::format("devices[{}]", i)));
        out.push_back(std::move(d));
    }
    return out;
}

// Reads the whole file into memory, then parses it. Parse errors get the path in front, so the
// user sees file, place and reason in one text. An empty file fails in the parser with "unexpected
// end of text".
Result<std::vector<VirtualDeviceDesc>> load_virtual_devices_file(const std::string &path) {
    // Binary mode hands over the bytes as stored, with no line end conversion.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(fmt::format("Cannot read virtual device file {}", path));
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto devices = parse_virtual_devices(buffer.str());
    if (!devices)
        return fail(
            fmt::format("Invalid virtual device file {}: {}", path, devices.error().message));
    return devices;
}

} // namespace zorvi::platform::audio_host
