/*
 * Builds menu descriptions as JSON text, parses them and hands them to the menu reader, then
 * checks the resulting model or the exact error text. The small helpers produce oversized lists
 * and wrap items in a menu. The refusal cases go one past a limit or break one rule, and the last
 * test sits exactly on the limits, so the two together fix each boundary.
 */
#include "records/json/reader.hpp"
#include "shell/menu_model.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zorvi::shell {
namespace {

// Malformed test input is reported here, and a default value is returned so that the caller never
// dereferences an empty result.
records::json::JsonValue parse(std::string_view text) {
    auto v = records::json::parse_json_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : records::json::JsonValue();
}

// Puts the separator between pieces only, as a trailing comma would be invalid JSON: repeating "x"
// twice gives "x,x". An empty separator builds long texts instead of lists.
std::string repeat(std::string_view piece, std::size_t n, std::string_view sep = ",") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            out += sep;
        out += piece;
    }
    return out;
}

// Doubled braces are literal braces to fmt; only the single pair takes the items. The menu is
// titled File, which is the name the expected errors quote.
std::string menu_with(std::string_view items) {
    return fmt::format(R"({{"menus":[{{"text":"File","items":[{}]}}]}})", items);
}

TEST(MenuModel, ReadsEveryKindInOrder) {
    auto model = read_menu_model(parse(R"({"menus":[
        {"text":"File","items":[
            {"kind":"item","id":"new-playlist","text":"New Playlist…","accelerator":"Ctrl+N","enabled":true},
            {"kind":"separator"},
            {"kind":"predefined","item":"quit"}]},
        {"text":"Help","items":[
            {"kind":"submenu","text":"More","items":[{"kind":"item","id":"help-eula","text":"Terms","enabled":false}]}]}]})"));
    ASSERT_TRUE(model) << model.error().text();
    ASSERT_EQ(model->menus.size(), 2u);
    const auto &file = model->menus[0];
    EXPECT_EQ(file.text, "File");
    ASSERT_EQ(file.items.size(), 3u);
    EXPECT_EQ(file.items[0].id, "new-playlist");
    EXPECT_EQ(file.items[0].accelerator, "Ctrl+N");
    EXPECT_EQ(file.items[1].kind, MenuEntry::Kind::Separator);
    EXPECT_EQ(file.items[2].predefined, "quit");
    const auto &sub = model->menus[1].items[0];
    EXPECT_EQ(sub.kind, MenuEntry::Kind::Submenu);
    EXPECT_FALSE(sub.items[0].enabled);
    // The lookup descends into submenus, since help-eula sits inside More. It matches the ids of
    // ordinary items only: the predefined quit item is present but not found.
    EXPECT_TRUE(menu_has_item(*model, "help-eula"));
    EXPECT_TRUE(menu_has_item(*model, "new-playlist"));
    EXPECT_FALSE(menu_has_item(*model, "quit"));
}

TEST(MenuModel, RefusesWhatTheWindowCannotShow) {
    const std::string item = R"({"kind":"item","id":"a","text":"A"})";
    const std::string menu = R"({"text":"M","items":[]})";
    struct Case {
        const char *name;
        std::string args;
        std::string error;
    };
    // The full message is compared, including which element it names: 65 entries inside a submenu
    // blame "S", not the File menu around it. A change of wording in the reader has to be repeated
    // here.
    const Case cases[] = {
        {"not an object", "[]", "Invalid menu: expected an object with a list of menus"},
        {"nine menus", fmt::format(R"({{"menus":[{}]}})", repeat(menu, 9)),
         "Invalid menu: more than 8 menus"},
        {"65 items", menu_with(repeat(R"({"kind":"separator"})", 65)),
         "Invalid menu: menu \"File\" has more than 64 items"},
        {"65 items in a submenu",
         menu_with(
             fmt::format(R"({{"kind":"submenu","text":"S","items":[{}]}})", repeat(item, 65))),
         "Invalid menu: submenu \"S\" has more than 64 items"},
        {"text of 129 characters",
         menu_with(fmt::format(R"({{"kind":"item","id":"a","text":"{}"}})", repeat("é", 129, ""))),
         "Invalid menu: text of item \"a\" is longer than 128 characters"},
        {"menu title of 129 characters",
         fmt::format(R"({{"menus":[{{"text":"{}","items":[]}}]}})", std::string(129, 'x')),
         "Invalid menu: text of a menu is longer than 128 characters"},
        {"upper-case id", menu_with(R"({"kind":"item","id":"New","text":"N"})"),
         "Invalid menu: an item of menu \"File\" has an id outside [a-z0-9-]{1,64}"},
        {"empty id", menu_with(R"({"kind":"item","id":"","text":"N"})"),
         "Invalid menu: an item of menu \"File\" has an id outside [a-z0-9-]{1,64}"},
        {"id of 65",
         menu_with(fmt::format(R"({{"kind":"item","id":"{}","text":"N"}})", std::string(65, 'a'))),
         "Invalid menu: an item of menu \"File\" has an id outside [a-z0-9-]{1,64}"},
        {"unknown kind", menu_with(R"({"kind":"checkbox","id":"a","text":"A"})"),
         "Invalid menu: unknown kind \"checkbox\""},
        {"unknown platform item", menu_with(R"({"kind":"predefined","item":"hide"})"),
         "Invalid menu: unknown predefined item \"hide\""},
        {"item without text", menu_with(R"({"kind":"item","id":"a"})"),
         "Invalid menu: item \"a\" has no text"},
        {"enabled not a boolean", menu_with(R"({"kind":"item","id":"a","text":"A","enabled":1})"),
         "Invalid menu: enabled of item \"a\" must be a boolean"},
        {"menu without items", R"({"menus":[{"text":"File"}]})",
         "Invalid menu: menu \"File\" has no item list"},
    };
    for (const auto &c : cases) {
        auto model = read_menu_model(parse(c.args));
        // Fatal, because the error read on the next line exists only when the model was refused.
        ASSERT_FALSE(model) << c.name;
        EXPECT_EQ(model.error().text(), c.error) << c.name;
    }
}

TEST(MenuModel, TheLimitsThemselvesAreAllowed) {
    // The accepted sizes are 8 menus, 64 items, an id of 64 characters and a text of 128. Each "é"
    // takes two bytes in UTF-8, so the text is 256 bytes long and passes only if characters are
    // counted, not bytes.
    const std::string menu = R"({"text":"M","items":[]})";
    std::string full_menus = fmt::format(R"({{"menus":[{}]}})", repeat(menu, 8));
    std::string full_items = menu_with(repeat(R"({"kind":"separator"})", 64));
    std::string long_text = menu_with(fmt::format(R"({{"kind":"item","id":"{}","text":"{}"}})",
                                                  std::string(64, 'z'), repeat("é", 128, "")));
    for (const auto &args : {full_menus, full_items, long_text}) {
        auto model = read_menu_model(parse(args));
        EXPECT_TRUE(model) << model.error().text();
    }
}

} // namespace
} // namespace zorvi::shell
