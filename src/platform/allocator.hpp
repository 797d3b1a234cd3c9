#pragma once
// The process-wide allocator setting the studio runs under, shared with the benchmarks so they
// can measure under it too.

namespace zorvi::platform {

// Decoded tracks are buffers of tens of megabytes, allocated on the loader thread and freed
// wherever the deck lets go of them. With glibc's sliding mmap threshold they land in the heap
// after the first free and the studio's memory creeps up track after track; a fixed threshold
// maps each one and hands it back on free, while the heap keeps its free top for the next
// command. Call once, first thing in main.
void use_studio_allocator();

} // namespace zorvi::platform
