#pragma once
// Temporary folders for tests: a scratch folder removed afterwards, and a whole temporary home
// (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR, TZ=UTC) set in the environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zorvi::test {

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "zorvi-test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // Writes `text` to `relative` (parents created) and returns the full path.
    std::filesystem::path write_file(const std::filesystem::path &relative,
                                     const std::string &text) const;

private:
    std::filesystem::path path_;
};

// Sets (or with nullopt, unsets) environment variables and restores the old values on
// destruction.
class EnvGuard {
public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

    void set(const std::string &name, const std::optional<std::string> &value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A temporary home. The folders exist (the runtime folder with mode 0700), so code under test
// sees a plausible desktop session of its own.
class TempHome {
public:
    TempHome();

    const std::filesystem::path &root() const { return dir_.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path data_home() const { return root() / "data"; }
    std::filesystem::path config_home() const { return root() / "config"; }
    std::filesystem::path runtime_dir() const { return root() / "run"; }
    // The environment entries this home sets, e.g. for a child process.
    std::map<std::string, std::string> environment() const;
    // Sets or unsets one more variable for the lifetime of this home.
    void set_env(const std::string &name, const std::optional<std::string> &value) {
        env_.set(name, value);
    }
    std::filesystem::path write_file(const std::filesystem::path &relative,
                                     const std::string &text) const {
        return dir_.write_file(relative, text);
    }

private:
    TempDir dir_;
    EnvGuard env_;
};

// GoogleTest fixture with its own temporary home.
class TempHomeTest : public ::testing::Test {
protected:
    TempHome home_;
};

} // namespace zorvi::test
