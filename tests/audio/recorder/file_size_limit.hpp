#pragma once
// A full disk as a write sees it: while set, the process may grow files only up to `limit`
// bytes (the write past it fails); SIGXFSZ is ignored meanwhile.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace zorvi::test {

class FileSizeLimit {
public:
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    void set(rlim_t limit) {
        rlimit l = old_;
        l.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &l), 0);
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
    void (*old_signal_)(int) = nullptr;
};

} // namespace zorvi::test
