#pragma once
// A station database in a fresh temporary folder, removed at the end of the benchmark.
#include "db/station_db.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvi::bench {

struct TempStation {
    std::filesystem::path dir;
    std::optional<db::StationDb> db;
    TempStation() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "zorvi-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        dir = templ;
        auto opened = db::StationDb::open(dir);
        if (!opened)
            std::abort();
        db.emplace(std::move(*opened));
    }
    ~TempStation() {
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace zorvi::bench
