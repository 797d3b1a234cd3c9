/*
 * Reads and writes MIDI targets as JSON whose payload shape depends on the tag, and builds
 * mappings under fresh ids. Values and raw text share the same helpers: read_tag sets the kind,
 * then read_payload checks the payload against it. Both object paths first reduce their input to a
 * Member list, which read_members walks. The readers fill a local target and assign the caller's
 * only on success, so a failed read leaves it as it was.
 */
#include "records/midi_records.hpp"

#include "platform/ids.hpp"

namespace zorvi::records {

Result<MidiMapping> MidiMapping::new_with_random_id(MidiSource source, MidiTarget target) {
    auto id = platform::new_uuid_v4();
    if (!id)
        return std::unexpected(id.error());
    return MidiMapping{std::move(*id), source, std::move(target)};
}

} // namespace zorvi::records

namespace zorvi::records::json {

namespace {

using Kind = MidiTarget::Kind;
constexpr std::string_view kWhole = "adjacently tagged enum MidiTarget";

// The one rule that write and read_members share: these two kinds are written without "value" and
// may lack it when read.
bool has_payload(Kind k) {
    return k != Kind::MasterVolume && k != Kind::Crossfader;
}

Result<void> read_payload(const JsonValue &v, MidiTarget &out) {
    switch (out.kind) {
    case Kind::MasterVolume:
    case Kind::Crossfader:
        // An object without "value" does not get here, so this judges an explicit one:
        // "value":null passes for crossfader, "value":0 fails.
        if (!v.is_null())
            return fail(
                invalid_type_text(describe_value(v), out.kind == Kind::MasterVolume
                                                         ? "unit variant MidiTarget::MasterVolume"
                                                         : "unit variant MidiTarget::Crossfader"));
        return {};
    case Kind::DspParam:
        if (!v.is_object())
            return fail(
                invalid_type_text(describe_value(v), "struct variant MidiTarget::DspParam"));
        return JsonCodec<MidiDspParam>::from_value(v, out.dsp);
    // The remaining five kinds all keep one string in text, whether it names a pad, a deck or a
    // slot.
    default:
        return JsonCodec<std::string>::from_value(v, out.text);
    }
}

Result<void> read_tag(const JsonValue &v, MidiTarget &out) {
    auto i = detail::enum_from_value(v, k_midi_target_names);
    if (!i)
        return std::unexpected(i.error());
    // The cast holds because k_midi_target_names stands in the order of Kind: "dsp_param" is at
    // index 5, and so is Kind::DspParam.
    out.kind = Kind(*i);
    return {};
}

// The "type" and "value" members of an object, in order, repeats kept.
struct Member {
    bool is_type;
    // Borrowed from the caller's values, which must outlive the list and stay where they are.
    const JsonValue *value;
};

// Walked in order: the tag is read where it stands, a payload before it is kept until then.
Result<void> read_members(const std::vector<Member> &members, MidiTarget &result) {
    MidiTarget out;
    bool tag = false;
    // A null pointer means that no "value" member was met; an explicit JSON null gives a real
    // pointer, so the two stay distinct.
    const JsonValue *payload = nullptr;
    for (const auto &m : members) {
        if (m.is_type) {
            // Checked before the second tag is read, so a repeat is reported as a repeat even if
            // its name is unknown.
            if (tag)
                return fail(duplicate_field_text("type"));
            tag = true;
            if (auto r = read_tag(*m.value, out); !r)
                return r;
            // The payload came first, as in {"value":"a","type":"pad_trigger"}: it can be decoded
            // only now that the kind is known.
            if (payload)
                if (auto r = read_payload(*payload, out); !r)
                    return r;
        } else {
            if (payload)
                return fail(duplicate_field_text("value"));
            payload = m.value;
            if (tag)
                if (auto r = read_payload(*payload, out); !r)
                    return r;
        }
    }
    if (!tag)
        return fail(missing_field_text("type"));
    // {"type":"crossfader"} is complete here, while {"type":"mic_gain"} fails.
    if (!payload && has_payload(out.kind))
        return fail(missing_field_text("value"));
    result = std::move(out);
    return {};
}

} // namespace

void JsonCodec<MidiTarget, void>::write(JsonWriter &w, const MidiTarget &t, Hint) {
    w.raw("{\"type\":");
    // Indexed by the kind's number, so the kind must be one of the eight enumerators.
    w.string(k_midi_target_names[size_t(t.kind)]);
    if (t.kind == Kind::DspParam) {
        w.raw(",\"value\":");
        JsonCodec<MidiDspParam>::write(w, t.dsp);
    } else if (has_payload(t.kind)) {
        w.raw(",\"value\":");
        w.string(t.text);
    }
    w.raw('}');
}

Result<void> JsonCodec<MidiTarget, void>::from_value(const JsonValue &v, MidiTarget &result, Hint) {
    MidiTarget out;
    if (v.is_array()) {
        const auto &a = v.as_array();
        // Both length checks come before a[0] and a[1] are touched. The array form cannot leave
        // out its payload: a target without one is ["crossfader", null].
        if (a.size() < 2)
            return fail(invalid_length_text(a.size(), kWhole));
        if (a.size() > 2)
            return fail(invalid_length_text(a.size(), "fewer elements in array"));
        if (auto r = read_tag(a[0], out); !r)
            return r;
        if (auto r = read_payload(a[1], out); !r)
            return r;
        result = std::move(out);
        return {};
    }
    if (!v.is_object())
        return fail(invalid_type_text(describe_value(v), kWhole));
    std::vector<Member> members;
    // Other keys are passed over without an error. The pointers lead into v, which outlives the
    // list.
    for (const auto &m : v.members())
        if (m.key == "type" || m.key == "value")
            members.push_back({m.key == "type", &m.value});
    return read_members(members, result);
}

Result<void> JsonCodec<MidiTarget, void>::from_text(TextReader &r, MidiTarget &out, Hint) {
    if (r.peek_ws() != '{') {
        JsonValue v;
        if (auto read = JsonCodec<JsonValue>::from_text(r, v); !read)
            return read;
        // from_value has no access to the reader, so its message is turned into an error by the
        // reader here.
        if (auto got = from_value(v, out); !got)
            return std::unexpected(r.error(got.error().message));
        return {};
    }
    // Walked in the text itself, where a repeated key is still visible.
    if (auto open = r.enter(); !open)
        return open;
    std::vector<JsonValue> values;
    std::vector<bool> is_type;
    bool first = true;
    for (;;) {
        auto more = json_map_has_next_key(r, first);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            break;
        auto key = json_read_object_key(r);
        if (!key)
            return std::unexpected(key.error());
        const bool type = *key == "type";
        if (!type && *key != "value") {
            if (auto skip = json_expect_member_colon(r); !skip)
                return skip;
            continue;
        }
        if (auto colon = json_expect_colon(r); !colon)
            return colon;
        auto v = json_read_value(r);
        if (!v)
            return std::unexpected(v.error());
        values.push_back(std::move(*v));
        is_type.push_back(type);
    }
    // Linked only after the loop: push_back can move the stored values to new memory, and pointers
    // taken earlier would then dangle.
    std::vector<Member> members;
    for (size_t i = 0; i < values.size(); ++i)
        members.push_back({is_type[i], &values[i]});
    // The whole object has been read by now, so a syntax error late in the text is reported ahead
    // of a missing or repeated tag.
    if (auto got = read_members(members, out); !got)
        return std::unexpected(r.error(got.error().message));
    return {};
}

} // namespace zorvi::records::json
