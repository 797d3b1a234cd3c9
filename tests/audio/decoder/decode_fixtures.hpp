#pragma once
// Helpers shared by the decoding suites: files made by sox/ffmpeg in a test's folder, and the
// ffmpeg tool's own decode of a file as the reference.
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvi::test {

// Runs a tool and fails the test (with its error output) when it does not succeed.
inline bool run_tool(const std::vector<std::string> &argv) {
    ProcessResult r = run_process(argv);
    EXPECT_TRUE(r.ok()) << argv[0] << " failed: " << r.err;
    return r.ok();
}

// ffmpeg -i FILE -f f32le - with the given options before -i.
inline std::vector<float> ffmpeg_decode_f32(const std::filesystem::path &file,
                                            const std::vector<std::string> &input_options = {}) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
    argv.insert(argv.end(), input_options.begin(), input_options.end());
    for (const char *a : {"-i"})
        argv.push_back(a);
    argv.push_back(file.string());
    for (const char *a : {"-f", "f32le", "-"})
        argv.push_back(a);
    ProcessResult r = run_process(argv);
    EXPECT_TRUE(r.ok()) << r.err;
    std::vector<float> out(r.out.size() / 4);
    std::memcpy(out.data(), r.out.data(), out.size() * 4);
    return out;
}

// ffprobe's duration of the first audio stream in seconds (the container's when the stream has
// none).
inline double ffprobe_duration(const std::filesystem::path &file) {
    ProcessResult r =
        run_process({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                     "stream=duration:format=duration", "-of", "default=nw=1:nk=1", file.string()});
    EXPECT_TRUE(r.ok()) << r.err;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        std::string line =
            r.out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && line != "N/A")
            return std::stod(line);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return -1.0;
}

} // namespace zorvi::test
