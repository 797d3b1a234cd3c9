// Reference for the scan benchmark: a plain tag-library pass over files (open, tags, audio
// properties), with no database and no audio analysis. Prints the files read and the elapsed
// milliseconds. Usage: taglib_loop FILE...
#include <fileref.h>
#include <tag.h>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv) {
    auto start = std::chrono::steady_clock::now();
    int read = 0;
    unsigned long sink = 0;
    for (int i = 1; i < argc; ++i) {
        TagLib::FileRef ref(argv[i], true, TagLib::AudioProperties::Average);
        if (ref.isNull() || !ref.tag())
            continue;
        sink += ref.tag()->title().size() + ref.tag()->artist().size() + ref.tag()->year();
        if (auto *p = ref.audioProperties())
            sink += static_cast<unsigned long>(p->lengthInMilliseconds() + p->sampleRate());
        ++read;
    }
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::printf("%d files in %.1f ms (%lu)\n", read, ms.count(), sink);
    return 0;
}
