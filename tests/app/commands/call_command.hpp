#pragma once
// One command run through the dispatcher as a test sees it.
#include "app/dispatch.hpp"
#include "app/invocation.hpp"
#include "records/json/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zorvi::test {

// The answer as "<body>" or "!<error text>".
inline std::string call_command(app::CommandContext &ctx, const std::string &name,
                                std::string_view args_json = "{}") {
    auto args = records::json::parse_json_value(args_json);
    EXPECT_TRUE(args) << args_json;
    std::string out = "<no answer>";
    app::Responder responder(name, [&](app::Answer a) {
        out = a.ok ? a.body : "!" + records::json::parse_json_value(a.body)->as_string();
    });
    app::Invocation inv{name, app::Payload(std::move(*args)), std::move(responder)};
    EXPECT_TRUE(app::dispatch_command(ctx, inv)) << name;
    return out;
}

} // namespace zorvi::test
