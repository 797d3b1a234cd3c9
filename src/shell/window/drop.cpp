#include "shell/native_window.hpp"

#include "records/json/writer.hpp"

namespace zorvi::shell {

std::string drop_payload(const std::vector<std::string> &paths, double x, double y) {
    records::json::JsonWriter w;
    auto o = records::json::json_begin_object(w);
    records::json::json_write_key(o, "paths");
    records::json::json_write_string_array(w, paths);
    records::json::json_write_key(o, "position");
    auto p = records::json::json_begin_object(w);
    records::json::json_write_field(p, "x", x);
    records::json::json_write_field(p, "y", y);
    records::json::json_end_object(p);
    records::json::json_end_object(o);
    // A path that is not UTF-8 cannot be named to the page: such a drop carries none.
    return std::move(w).finish().value_or(R"({"paths":[],"position":{"x":0,"y":0}})");
}

} // namespace zorvi::shell
