/*
 * Creates scratch folders and swaps environment variables, undoing both on destruction. TempHome
 * joins the two: it builds its folders inside a TempDir and points the process at them through an
 * EnvGuard.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvi::test {
namespace fs = std::filesystem;

TempDir::TempDir(const std::string &prefix) {
    // mkdtemp overwrites the six X characters in place, so the string must be writable and
    // afterwards holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The rights are added before the iterator steps into the folder, so it can be entered.
        // Links are left out because permissions follows them and would change their target.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

fs::path TempDir::write_file(const fs::path &relative, const std::string &text) const {
    fs::path full = path_ / relative;
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + full.string());
    return full;
}

EnvGuard::~EnvGuard() {
    for (const auto &[name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // The C library caches the time zone, so it has to read the restored TZ again.
    tzset();
}

void EnvGuard::set(const std::string &name, const std::optional<std::string> &value) {
    // Only the first change of a name is remembered: going from A to B to C still restores A.
    // Nullopt records that the variable was unset.
    if (!saved_.contains(name)) {
        const char *old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
    if (name == "TZ")
        tzset();
}

// env_ is declared after dir_ and so destroyed first: the old environment is back before the
// folders go.
TempHome::TempHome() : dir_("zorvi-home") {
    fs::create_directories(home());
    fs::create_directories(data_home());
    fs::create_directories(config_home());
    fs::create_directories(runtime_dir());
    fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
    for (const auto &[name, value] : environment())
        env_.set(name, value);
}

std::map<std::string, std::string> TempHome::environment() const {
    return {
        {"HOME", home().string()},
        {"XDG_DATA_HOME", data_home().string()},
        {"XDG_CONFIG_HOME", config_home().string()},
        {"XDG_RUNTIME_DIR", runtime_dir().string()},
        {"TZ", "UTC"},
    };
}

} // namespace zorvi::test
