#pragma once
// The application's configuration record: identity, the one window, the page's content
// security policy and what the page may call of the shell's plugins. Built once at start-up.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::app {

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";
    std::string title = "zorvi";
    int width = 1440;
    int height = 900;
    int min_width = 1280;
    int min_height = 768;
};

struct PluginGrant {
    std::string_view plugin;
    std::vector<std::string_view> commands;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string description;
    std::string package_name;
    std::string identifier;
    WindowConfig window;
    std::vector<PluginGrant> grant;

    // Whether the page may call `plugin:<plugin>|<command>`.
    bool granted(std::string_view plugin, std::string_view command) const;
};

AppConfig build_app_config();

// The policy sent with every page file; the page may open sockets only to the studio itself.
std::string content_security_policy(std::uint16_t port);

} // namespace zorvi::app
