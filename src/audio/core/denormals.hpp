#pragma once
// Filter memories and envelopes decaying after silence pass through subnormal floats, which
// cost many times a normal operation. The audio thread flushes them to zero while it renders
// and gives the thread its previous mode back afterwards.
#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace zorvi::audio {

class ScopedFlushDenormals {
public:
#if defined(__SSE__)
    ScopedFlushDenormals() noexcept : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | k_ftz | k_daz);
    }
    ~ScopedFlushDenormals() {
        _mm_setcsr(saved_);
    }

private:
    static constexpr unsigned k_ftz = 0x8000; // results flushed to zero
    static constexpr unsigned k_daz = 0x0040; // inputs read as zero
    unsigned saved_;
#elif defined(__aarch64__)
    ScopedFlushDenormals() noexcept : saved_(__builtin_aarch64_get_fpcr64()) {
        __builtin_aarch64_set_fpcr64(saved_ | (uint64_t(1) << 24));
    }
    ~ScopedFlushDenormals() {
        __builtin_aarch64_set_fpcr64(saved_);
    }

private:
    uint64_t saved_;
#endif
    ScopedFlushDenormals(const ScopedFlushDenormals &) = delete;
    ScopedFlushDenormals &operator=(const ScopedFlushDenormals &) = delete;
};

} // namespace zorvi::audio
