/*
 * Turns the page's JSON description of its menus into a MenuModel, or into an error that names the
 * first fault found. read_menu_model walks the top menus, and read_items and read_entry call each
 * other for what is inside them, passing along a depth that bounds the recursion and a text that
 * tells where the fault lies. The model is returned only after all entries have passed, so a
 * caller does not get half a menu. menu_has_item later searches such a model by id.
 */
#include "shell/menu_model.hpp"

#include "platform/text/utf8.hpp"

#include <array>
#include <fmt/format.h>

namespace zorvi::shell {
namespace {

using records::json::JsonValue;

constexpr std::array<std::string_view, 8> kPredefined = {"quit", "undo",  "redo",       "cut",
                                                         "copy", "paste", "select_all", "about"};

// Nesting bound: a submenu inside a submenu is allowed, a deeper chain is a page fault.
constexpr int kMaxDepth = 4;

std::unexpected<Error> invalid(std::string_view reason) {
    return fail(fmt::format("Invalid menu: {}", reason));
}

bool id_valid(std::string_view id) {
    // The limit is in bytes, which equals characters here because the accepted ones are all ASCII.
    if (id.empty() || id.size() > 64)
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

// Counts UTF-8 sequences instead of bytes, so "é" is one character although it takes two bytes.
// The loop relies on each sequence length being at least 1.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size(); at += platform::text::utf8_sequence_length(text, at))
        ++n;
    return n;
}

// A missing key and a JSON null are treated alike: an error if the text is required, otherwise an
// empty string. An empty string that is present passes even where text is required. where serves
// the error message alone.
Result<std::string> read_text(const JsonValue &o, std::string_view key, std::string_view where,
                              bool required) {
    const JsonValue *v = o.find(key);
    if (!v || v->is_null()) {
        if (required)
            return invalid(fmt::format("{} has no {}", where, key));
        return std::string();
    }
    if (!v->is_string())
        return invalid(fmt::format("{} of {} must be a string", key, where));
    if (characters(v->as_string()) > kMaxMenuText)
        return invalid(
            fmt::format("{} of {} is longer than {} characters", key, where, kMaxMenuText));
    return v->as_string();
}

Result<std::vector<MenuEntry>> read_items(const JsonValue *items, std::string_view where,
                                          int depth);

// Reads just the keys its kind uses and ignores the rest, so a separator that carries a text is
// still accepted.
Result<MenuEntry> read_entry(const JsonValue &v, std::string_view where, int depth) {
    if (!v.is_object())
        return invalid(fmt::format("an entry of {} is not an object", where));
    const JsonValue *kind = v.find("kind");
    if (!kind || !kind->is_string())
        return invalid(fmt::format("an entry of {} has no kind", where));
    const std::string &k = kind->as_string();
    MenuEntry e;
    if (k == "separator") {
        e.kind = MenuEntry::Kind::Separator;
        return e;
    }
    if (k == "predefined") {
        e.kind = MenuEntry::Kind::Predefined;
        const JsonValue *item = v.find("item");
        if (!item || !item->is_string())
            return invalid(fmt::format("a predefined entry of {} has no item", where));
        bool known = false;
        for (auto p : kPredefined)
            known = known || p == item->as_string();
        if (!known)
            return invalid(fmt::format("unknown predefined item \"{}\"", item->as_string()));
        e.predefined = item->as_string();
        return e;
    }
    if (k == "item") {
        e.kind = MenuEntry::Kind::Item;
        const JsonValue *id = v.find("id");
        if (!id || !id->is_string() || !id_valid(id->as_string()))
            return invalid(fmt::format("an item of {} has an id outside [a-z0-9-]{{1,64}}", where));
        // Stored before the texts are read, so that their errors can name the item by its id.
        e.id = id->as_string();
        ZORVI_TRY(e.text, read_text(v, "text", fmt::format("item \"{}\"", e.id), true));
        ZORVI_TRY(e.accelerator,
                  read_text(v, "accelerator", fmt::format("item \"{}\"", e.id), false));
        // A missing or null enabled leaves the default, true.
        if (const JsonValue *en = v.find("enabled"); en && !en->is_null()) {
            if (!en->is_bool())
                return invalid(fmt::format("enabled of item \"{}\" must be a boolean", e.id));
            e.enabled = en->as_bool();
        }
        return e;
    }
    if (k == "submenu") {
        // Entries of a top menu have depth 1, and each submenu reads its own entries one deeper.
        // Submenus are therefore accepted at depths 1, 2 and 3, and one found at depth 4 is
        // refused before its items are read, which bounds the recursion.
        if (depth >= kMaxDepth)
            return invalid("submenus are nested too deeply");
        e.kind = MenuEntry::Kind::Submenu;
        ZORVI_TRY(e.text, read_text(v, "text", fmt::format("a submenu of {}", where), true));
        ZORVI_TRY(e.items,
                  read_items(v.find("items"), fmt::format("submenu \"{}\"", e.text), depth + 1));
        return e;
    }
    return invalid(fmt::format("unknown kind \"{}\"", k));
}

Result<std::vector<MenuEntry>> read_items(const JsonValue *items, std::string_view where,
                                          int depth) {
    if (!items || !items->is_array())
        return invalid(fmt::format("{} has no item list", where));
    // The limit holds for one list, not for the whole menu: a submenu counts as one entry here and
    // its own items are counted separately. An empty list is accepted, a missing one is not.
    if (items->size() > kMaxMenuItems)
        return invalid(fmt::format("{} has more than {} items", where, kMaxMenuItems));
    std::vector<MenuEntry> out;
    for (const JsonValue &v : items->as_array()) {
        auto e = read_entry(v, where, depth);
        if (!e)
            return std::unexpected(e.error());
        out.push_back(std::move(*e));
    }
    return out;
}

// The kind is tested along with the id because separators, predefined entries and submenus leave
// id empty, and a search for an empty id would otherwise match them. Submenus are searched to
// their full depth.
bool has_item(const std::vector<MenuEntry> &items, std::string_view id) {
    for (const auto &e : items)
        if ((e.kind == MenuEntry::Kind::Item && e.id == id) ||
            (e.kind == MenuEntry::Kind::Submenu && has_item(e.items, id)))
            return true;
    return false;
}

} // namespace

Result<MenuModel> read_menu_model(const JsonValue &args) {
    const JsonValue *menus = args.is_object() ? args.find("menus") : nullptr;
    if (!menus || !menus->is_array())
        return invalid("expected an object with a list of menus");
    if (menus->size() > kMaxMenus)
        return invalid(fmt::format("more than {} menus", kMaxMenus));
    MenuModel model;
    for (const JsonValue &m : menus->as_array()) {
        if (!m.is_object())
            return invalid("a menu is not an object");
        auto text = read_text(m, "text", "a menu", true);
        if (!text)
            return std::unexpected(text.error());
        auto items = read_items(m.find("items"), fmt::format("menu \"{}\"", *text), 1);
        if (!items)
            return std::unexpected(items.error());
        model.menus.push_back(MenuTop{std::move(*text), std::move(*items)});
    }
    return model;
}

bool menu_has_item(const MenuModel &model, std::string_view id) {
    for (const auto &m : model.menus)
        if (has_item(m.items, id))
            return true;
    return false;
}

} // namespace zorvi::shell
