#pragma once
// One command run through the dispatcher as a test sees it.
#include "lib/dispatch.hpp"
#include "lib/invocation.hpp"
#include "records/json/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zorvi::test {

// The answer as "<body>" or "!<error text>".
inline std::string call_command(lib::CommandContext &ctx, const std::string &name,
                                std::string_view args_json = "{}") {
    auto args = records::json::parse_json_value(args_json);
    EXPECT_TRUE(args) << args_json;
    std::string out = "<no answer>";
    lib::Responder responder(name, [&](lib::Answer a) {
        out = a.ok ? a.body : "!" + records::json::parse_json_value(a.body)->as_string();
    });
    lib::Invocation inv{name, lib::Payload(std::move(*args)), std::move(responder)};
    EXPECT_TRUE(lib::dispatch_command(ctx, inv)) << name;
    return out;
}

} // namespace zorvi::test
