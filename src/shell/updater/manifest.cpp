/*
 * Turns the manifest text into a checked Manifest and puts version strings in semantic-version
 * order. parse splits a version into three core numbers and its pre-release identifiers;
 * is_version and compare_versions both rest on it, so they accept the same texts. parse_manifest
 * reads its strings through text_field and returns at the first error, while a manifest without a
 * package for this platform still succeeds.
 */
#include "shell/updater/manifest.hpp"

#include "records/json/reader.hpp"

#include <charconv>
#include <vector>

namespace zorvi::shell::updater {
namespace {

using records::json::JsonValue;

struct Version {
    std::uint64_t core[3] = {0, 0, 0};
    // Views into the text given to parse, so a Version must not outlive that text.
    std::vector<std::string_view> pre;
};

// Digits without a leading zero: "0" and "10" pass, "01" and "" do not.
bool numeric(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos &&
           (s.size() == 1 || s[0] != '0');
}

std::optional<Version> parse(std::string_view text) {
    Version v;
    std::string_view rest = text;
    std::string_view pre;
    // The first dash splits and later ones belong to the pre-release: "1.2.3-rc-1" gives "1.2.3"
    // and "rc-1".
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        if (pre.empty())
            return std::nullopt;
    }
    for (int i = 0; i < 3; ++i) {
        size_t dot = rest.find('.');
        std::string_view part = rest.substr(0, i < 2 ? dot : std::string_view::npos);
        if (i < 2 && dot == std::string_view::npos)
            return std::nullopt;
        // Nine digits always fit 64 bits, so from_chars cannot overflow and its result needs no
        // check.
        if (!numeric(part) || part.size() > 9)
            return std::nullopt;
        std::from_chars(part.data(), part.data() + part.size(), v.core[i]);
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
    }
    while (!pre.empty()) {
        size_t dot = pre.find('.');
        std::string_view id = pre.substr(0, dot);
        if (id.empty() ||
            id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "abcdefghijklmnopqrstuvwxyz-") != std::string_view::npos)
            return std::nullopt;
        v.pre.push_back(id);
        if (dot == std::string_view::npos)
            break;
        pre.remove_prefix(dot + 1);
        // A trailing dot, as in "1.0.0-rc.", would otherwise end the loop as if the text were
        // complete.
        if (pre.empty())
            return std::nullopt;
    }
    return v;
}

int compare_ids(std::string_view a, std::string_view b) {
    bool na = a.find_first_not_of("0123456789") == std::string_view::npos;
    bool nb = b.find_first_not_of("0123456789") == std::string_view::npos;
    if (na && nb) {
        // Of two numbers without leading zeros the longer is larger: "9" sorts below "10" with no
        // conversion that could overflow.
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
    } else if (na != nb) {
        return na ? -1 : 1; // numeric identifiers sort first
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

Result<std::string> text_field(const JsonValue &o, std::string_view key, bool required) {
    const JsonValue *v = o.find(key);
    if (!v || v->is_null()) {
        if (required)
            return fail(std::string(key) + " is missing");
        // An absent or null optional field reads as an empty text, so callers cannot tell it from
        // "".
        return std::string();
    }
    if (!v->is_string())
        return fail(std::string(key) + " is not a text");
    return v->as_string();
}

} // namespace

bool is_version(std::string_view text) {
    return parse(text).has_value();
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse(a), vb = parse(b);
    if (!va || !vb)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (va->core[i] != vb->core[i])
            return va->core[i] < vb->core[i] ? -1 : 1;
    // With equal cores, 1.0.0 against 1.0.0-rc gives 1, and two releases give 0.
    if (va->pre.empty() || vb->pre.empty())
        return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
    for (size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
        if (int c = compare_ids(va->pre[i], vb->pre[i]))
            return c;
    // The shared identifiers are equal, so the longer list is higher: 1.0.0-rc is below
    // 1.0.0-rc.1.
    if (va->pre.size() == vb->pre.size())
        return 0;
    return va->pre.size() < vb->pre.size() ? -1 : 1;
}

Result<Manifest> parse_manifest(std::string_view json) {
    auto parsed = records::json::parse_json_value(json);
    if (!parsed)
        return fail(parsed.error().text());
    const JsonValue &root = *parsed;
    if (!root.is_object())
        return fail("the manifest is not an object");
    Manifest m;
    auto version = text_field(root, "version", true);
    if (!version)
        return std::unexpected(version.error());
    if (!is_version(*version))
        return fail("version is not a version number");
    m.version = std::move(*version);
    ZORVI_TRY(m.notes, text_field(root, "notes", false));
    ZORVI_TRY(m.pub_date, text_field(root, "pub_date", false));
    const JsonValue *platforms = root.find("platforms");
    if (!platforms || !platforms->is_object())
        return fail("platforms is missing");
    const JsonValue *linux_entry = platforms->find("linux-x86_64");
    // linux_x86_64 stays empty here, which Updater::check reports as no update.
    if (!linux_entry || linux_entry->is_null())
        return m;
    if (!linux_entry->is_object())
        return fail("platforms.linux-x86_64 is not an object");
    auto url = text_field(*linux_entry, "url", true);
    if (!url)
        return fail("platforms.linux-x86_64." + url.error().text());
    auto signature = text_field(*linux_entry, "signature", true);
    if (!signature)
        return fail("platforms.linux-x86_64." + signature.error().text());
    m.linux_x86_64 = Package{std::move(*url), std::move(*signature)};
    return m;
}

} // namespace zorvi::shell::updater
