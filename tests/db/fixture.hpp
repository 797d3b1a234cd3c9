#pragma once
// A temp folder per test and a second, independent SQLite connection to inspect (or lock) the
// file the way another process would.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvi::db::testing {

class TempFolder {
public:
    TempFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "zorvi-db-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Raw connection for checks and for setting up files as other tools would.
class Peek {
public:
    explicit Peek(const std::filesystem::path &file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << file;
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Peek() { sqlite3_close_v2(db_); }
    Peek(const Peek &) = delete;
    Peek &operator=(const Peek &) = delete;

    // Runs a batch; returns the error text or "".
    std::string exec(const std::string &sql) {
        char *err = nullptr;
        std::string out;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
            out = err ? err : "error";
        sqlite3_free(err);
        return out;
    }
    // Rows of a query, columns joined by "|" (NULL as "NULL"), as the sqlite3 shell lists them.
    std::vector<std::string> rows(const std::string &sql) {
        std::vector<std::string> out;
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i)
                    line += '|';
                const auto *t = sqlite3_column_text(stmt, i);
                line += t ? reinterpret_cast<const char *>(t) : "NULL";
            }
            out.push_back(line);
        }
        sqlite3_finalize(stmt);
        return out;
    }
    std::string one(const std::string &sql) {
        auto r = rows(sql);
        return r.empty() ? std::string("<none>") : r.front();
    }

private:
    sqlite3 *db_ = nullptr;
};

} // namespace zorvi::db::testing
