#pragma once
// The page's application menu as the shell keeps it: read and checked once when the page sets
// it, then shown by the window's menu bar. A model that fails a check changes nothing.
#include "platform/error.hpp"
#include "records/json/value.hpp"

#include <string>
#include <vector>

namespace zorvi::shell {

struct MenuEntry {
    enum class Kind { Item, Separator, Predefined, Submenu };
    Kind kind = Kind::Item;
    std::string id;          // Item
    std::string text;        // Item, Submenu
    std::string accelerator; // Item; shown only, the page handles the keys
    bool enabled = true;     // Item
    std::string predefined;  // Predefined: quit, undo, redo, cut, copy, paste, select_all, about
    std::vector<MenuEntry> items; // Submenu
};

struct MenuTop {
    std::string text;
    std::vector<MenuEntry> items;
};

struct MenuModel {
    std::vector<MenuTop> menus;
};

inline constexpr std::size_t kMaxMenus = 8;
inline constexpr std::size_t kMaxMenuItems = 64;
inline constexpr std::size_t kMaxMenuText = 128;

// `{"menus":[{"text","items":[…]}]}`; errors read "Invalid menu: {reason}".
Result<MenuModel> read_menu_model(const records::json::JsonValue &args);

// Whether `id` names an item of the model.
bool menu_has_item(const MenuModel &model, std::string_view id);

} // namespace zorvi::shell
