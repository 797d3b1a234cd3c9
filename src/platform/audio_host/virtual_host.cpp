/*
 * Acts as an audio system made of software: each started stream owns a clock thread that calls its
 * data callback once per period and can record output to a WAV file. A stream is checked against
 * its device description when built and joins the host's running list when started. While the
 * clock runs, periods follow steady-clock deadlines; while it is stopped, advance_periods() hands
 * out periods and waits until they are rendered. The host mutex guards the running list and the
 * capture counters, and each stream's core has its own mutex for pending periods and stop flags.
 */
#include "platform/audio_host/virtual_host.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/thread.hpp"

namespace zorvi::platform::audio_host {

namespace {

constexpr std::string_view kVirtualHostLog = "app_lib::platform::audio_host";
// Late wakes and dropped time of a virtual device clock: a test reading audio across two devices
// needs to know when the machine, not the code, moved them apart.
constexpr std::string_view kClockTarget = "app_lib::platform::audio_host::virtual_clock";

// Answers every query from its description, which does not change after construction, so no lock
// is needed here.
class VirtualDevice final : public Device {
public:
    explicit VirtualDevice(VirtualDeviceDesc desc) : desc_(std::move(desc)) {}

    Result<std::string> name() const override {
        if (!desc_.name_readable)
            return fail("device name unavailable");
        return desc_.name;
    }
    // Asking for the other direction is no error and gives an empty list. Failure is kept for a
    // device whose ranges are set to unknown.
    Result<std::vector<ConfigRange>> supported_configs(Direction direction) const override {
        if (direction != desc_.direction)
            return std::vector<ConfigRange>{};
        if (!desc_.ranges)
            return fail("configuration ranges unavailable");
        return *desc_.ranges;
    }
    // Here the other direction does fail, since there is no empty configuration to return.
    Result<StreamConfig> default_config(Direction direction) const override {
        if (direction != desc_.direction || !desc_.default_config)
            return fail("default configuration unavailable");
        return *desc_.default_config;
    }
    // Streams take a copy of this when they are built.
    const VirtualDeviceDesc &desc() const { return desc_; }

private:
    VirtualDeviceDesc desc_;
};

// 32-bit float WAV whose size fields are rewritten after every period, so the file is
// complete on disk even when the process ends without running destructors.
class CaptureWav {
public:
    ~CaptureWav() { close(); }

    // Creates or empties the file and writes a 44-byte header for zero samples. On failure it only
    // logs and the descriptor stays closed, so later appends do nothing and the stream plays on
    // without a recording.
    bool open(const std::string &path, uint32_t rate, uint16_t channels) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            log::warn(kVirtualHostLog, "[audio] Cannot write virtual capture {}: {}", path,
                      std::strerror(errno));
            return false;
        }
        unsigned char h[44] = {};
        // WAV fields are little-endian. Shifting out single bytes gives that order on any machine:
        // 48000 is 0xBB80 and is stored as 80 BB 00 00.
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                h[at + i] = static_cast<unsigned char>(v >> (8 * i));
        };
        auto put16 = [&](size_t at, uint16_t v) {
            h[at] = static_cast<unsigned char>(v);
            h[at + 1] = static_cast<unsigned char>(v >> 8);
        };
        std::memcpy(h, "RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 while there is no data.
        put32(4, 36);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 3); // IEEE float
        put16(22, channels);
        put32(24, rate);
        // Bytes per second: 48000 Hz stereo gives 48000 * 2 * 4 = 384000.
        put32(28, rate * channels * 4u);
        put16(32, static_cast<uint16_t>(channels * 4));
        put16(34, 32);
        std::memcpy(h + 36, "data", 4);
        put32(40, 0);
        return write_all(h, sizeof h);
    }

    // count is in samples over all channels, not in frames.
    void append(const float *samples, size_t count) {
        if (fd_ < 0)
            return;
        size_t bytes = count * sizeof(float);
        if (data_bytes_ + bytes > 0xFFFFFFFFull - 36)
            return; // the size fields would wrap
        if (!write_all(samples, bytes))
            return;
        // Counted and put in the header only after the samples are written, so the sizes do not
        // claim data that is missing. pwrite leaves the file position at the end, where the next
        // append continues.
        data_bytes_ += bytes;
        unsigned char v[4];
        auto put = [&](uint64_t x, off_t at) {
            for (int i = 0; i < 4; ++i)
                v[i] = static_cast<unsigned char>(x >> (8 * i));
            return ::pwrite(fd_, v, 4, at) == 4;
        };
        // After one stereo period of 480 frames the data is 3840 bytes, so 3876 goes to offset 4
        // and 3840 to offset 40.
        put(36 + data_bytes_, 4);
        put(data_bytes_, 40);
    }

    // May be called repeatedly. The -1 also switches append() off.
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    // write() may take only part of the data, so it loops until all is out. A failure closes the
    // file, which limits it to one warning instead of one per period.
    bool write_all(const void *data, size_t bytes) {
        auto p = static_cast<const char *>(data);
        while (bytes > 0) {
            ssize_t n = ::write(fd_, p, bytes);
            // Interrupted by a signal before anything was written: try again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                log::warn(kVirtualHostLog, "[audio] Virtual capture write failed: {}",
                          std::strerror(errno));
                close();
                return false;
            }
            p += n;
            bytes -= size_t(n);
        }
        return true;
    }
    int fd_ = -1;
    uint64_t data_bytes_ = 0;
};

// The meeting point of a stream's clock thread, its destructor and advance_periods(). It is
// shared, so a caller still waiting on it keeps it alive after the stream is gone. The mutex
// guards all the fields.
struct StreamCore {
    std::mutex mutex;
    // Serves both sides: it wakes the clock thread for work and the caller of advance_periods()
    // when the work is done. Hence notify_all at each use.
    std::condition_variable cv;
    // Periods asked for but not yet rendered; used only while the clock is stopped.
    uint64_t pending = 0;
    bool stop = false;
    bool halted = false; // stopped by the device: renders nothing more
};

} // namespace

// Held by the host and by each of its streams, so a stream can still leave the running list after
// the host object is destroyed.
struct VirtualHost::Impl {
    std::mutex mutex;
    std::vector<std::shared_ptr<VirtualDevice>> devices;
    std::optional<std::string> capture_dir;
    // Captures so far for each device name; the number goes into the file name.
    std::map<std::string, uint64_t> capture_counts;
    std::vector<std::shared_ptr<StreamCore>> running;
    // Atomic because clock threads read it while holding their own core's mutex, not this one.
    std::atomic<bool> clock_stopped{false};
};

namespace {

// One stream and its clock thread. The builders set either out_ or in_, and which one is set
// decides whether a period is rendered or captured.
class VirtualStream final : public Stream {
public:
    VirtualStream(std::shared_ptr<VirtualHost::Impl> host, VirtualDeviceDesc desc,
                  StreamConfig config, OutputCallback out, InputCallback in, ErrorCallback error)
        : host_(std::move(host)), desc_(std::move(desc)), config_(config), out_(std::move(out)),
          in_(std::move(in)), error_(std::move(error)), core_(std::make_shared<StreamCore>()) {}

    // Sets stop, joins, then cleans up. The stream must not be destroyed from one of its own
    // callbacks, since the thread would then wait for itself.
    ~VirtualStream() override {
        if (thread_.joinable()) {
            {
                // The flag changes under the lock so the thread cannot miss it between its check
                // and its sleep. The lock ends before join() because the thread needs it to leave
                // its loop.
                std::lock_guard lock(core_->mutex);
                core_->stop = true;
                core_->cv.notify_all();
            }
            thread_.join();
            // Only after the join: no callback runs any more and nothing writes to the capture.
            std::lock_guard lock(host_->mutex);
            std::erase(host_->running, core_);
        }
        capture_.close();
    }

    Result<void> start() override {
        // A second start is a no-op that reports success.
        if (thread_.joinable())
            return {};
        // Tested before a file is created or the core is listed, so a refused start leaves nothing
        // behind.
        if (desc_.fail_start)
            return fail(*desc_.fail_start);
        if (out_ && host_->capture_dir) {
            uint64_t n;
            {
                std::lock_guard lock(host_->mutex);
                // Raised before use, so files count from 1 and a later stream on the same device
                // gets a new one. The first capture of "My Out" is My_Out-1.wav.
                n = ++host_->capture_counts[desc_.name];
            }
            std::string path =
                fmt::format("{}/{}-{}.wav", *host_->capture_dir, capture_file_stem(desc_.name), n);
            capture_.open(path, config_.sample_rate, config_.channels);
        }
        {
            // Listed before the thread exists, so an advance_periods() call right after start()
            // already includes this stream; its periods wait in pending until the thread gets to
            // them.
            std::lock_guard lock(host_->mutex);
            host_->running.push_back(core_);
        }
        thread_ = spawn_named(
            "zorvi-virtual-clock", [this] { run(); }, "failed to spawn virtual audio clock thread");
        return {};
    }

    size_t nominal_period_frames() const override { return desc_.period_frames; }

private:
    // Runs one period. run() calls it without the core's mutex, so a slow callback does not block
    // a stop request or advance_periods() handing out more.
    void render_one(std::vector<float> &buffer) {
        if (out_) {
            // Zeroed each time, so samples the callback leaves untouched are silence and not the
            // previous period.
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            out_(buffer.data(), buffer.size());
            capture_.append(buffer.data(), buffer.size());
        } else {
            fill_input(buffer);
            in_(buffer.data(), buffer.size());
        }
        ++periods_;
        // Equality makes the error fire once, right after the chosen period; the stream keeps
        // running afterwards.
        if (desc_.error_after_periods != 0 && periods_ == desc_.error_after_periods && error_)
            error_(desc_.error_text);
    }

    bool device_stopped() const {
        // With a value of 5 this turns true once the fifth period has been rendered; 0 means
        // never.
        return desc_.stop_after_periods != 0 && periods_ >= desc_.stop_after_periods;
    }

    // As a device that stops under its stream: the callback is not called again, the error
    // callback hears of it, and the stream stays built until it is released.
    void halt(std::unique_lock<std::mutex> &lock) {
        // The error callback runs without the lock, as the data callback does.
        lock.unlock();
        if (error_)
            error_(std::string(kStreamStoppedText));
        lock.lock();
        // Dropping the rest frees a waiting advance_periods(): with 10 periods asked for and a
        // stop after 4, the other 6 are never rendered.
        core_->halted = true;
        core_->pending = 0;
        core_->cv.notify_all();
        // The thread stays here until the destructor sets stop, so it is still there to be joined.
        core_->cv.wait(lock, [&] { return core_->stop; });
    }

    // Writes interleaved samples, one channel at a time: channel c of frame f is at f * ch + c.
    void fill_input(std::vector<float> &buffer) {
        const size_t ch = std::max<size_t>(1, config_.channels);
        const size_t frames = buffer.size() / ch;
        if (phases_.size() < ch)
            phases_.resize(ch, 0.0);
        for (size_t c = 0; c < ch; ++c) {
            const VirtualSignal *sig = &desc_.signal;
            // A channel list replaces the common signal entirely; channels beyond its end are
            // silent. Two entries on a 4-channel stream leave channels 2 and 3 at zero.
            if (!desc_.channel_signals.empty())
                sig = c < desc_.channel_signals.size() ? &desc_.channel_signals[c] : nullptr;
            double &phase = phases_[c];
            if (!sig || (!sig->tone && !sig->dc)) {
                for (size_t f = 0; f < frames; ++f)
                    buffer[f * ch + c] = 0.0f;
            } else if (sig->dc) {
                for (size_t f = 0; f < frames; ++f)
                    buffer[f * ch + c] = *sig->dc;
            } else {
                // Phase step per frame: 1000 Hz at 48000 Hz is 2 pi / 48, so a cycle takes 48
                // frames.
                const double step = 2.0 * M_PI * sig->tone_hz / config_.sample_rate;
                for (size_t f = 0; f < frames; ++f) {
                    buffer[f * ch + c] = sig->level * float(std::sin(phase));
                    // The phase lives on between periods, so the tone has no jump where two
                    // buffers meet. Wrapping it keeps the value small and the sine exact over long
                    // runs.
                    phase = std::fmod(phase + step, 2.0 * M_PI);
                }
            }
        }
    }

    // Body of the clock thread. It holds the core's mutex except while waiting or inside a
    // callback, and looks at the stopped flag anew on each pass.
    void run() {
        using clock = std::chrono::steady_clock;
        const uint64_t frames = desc_.period_frames;
        const uint64_t rate = std::max<uint32_t>(1, config_.sample_rate);
        std::vector<float> buffer(frames * std::max<uint16_t>(1, config_.channels));
        // Time of period k after the anchor, multiplied before dividing so rounding does not add
        // up. 480 frames at 48000 Hz give 10 ms; for 512 frames at 44100 Hz, adding a rounded
        // period 100 times would already be 32 ns short.
        auto offset = [&](uint64_t k) {
            return std::chrono::nanoseconds(k * frames * 1000000000ull / rate);
        };
        auto anchor = clock::now();
        uint64_t k = 0;
        std::unique_lock lock(core_->mutex);
        while (!core_->stop) {
            if (host_->clock_stopped.load()) {
                core_->cv.wait(lock, [&] {
                    return core_->stop || core_->pending > 0 || !host_->clock_stopped.load();
                });
                if (core_->stop)
                    break;
                if (core_->pending > 0) {
                    lock.unlock();
                    render_one(buffer);
                    lock.lock();
                    // Lowered after rendering, not before, so zero means the periods are finished
                    // and their callbacks have returned.
                    --core_->pending;
                    core_->cv.notify_all();
                    if (device_stopped())
                        return halt(lock);
                    continue;
                }
                // The clock is no longer stopped: deadlines count from now, so the time spent
                // stopped is not made up.
                anchor = clock::now();
                k = 0;
                continue;
            }
            // The first period is due one full period after the anchor, not at once.
            auto deadline = anchor + offset(k + 1);
            core_->cv.wait_until(lock, deadline,
                                 [&] { return core_->stop || host_->clock_stopped.load(); });
            if (core_->stop)
                break;
            if (host_->clock_stopped.load())
                continue;
            // Only a wake later than a quarter period is logged, which is 2.5 ms for a 10 ms
            // period.
            if (auto late = clock::now() - deadline; late > offset(1) / 4)
                log::debug(kClockTarget, "[audio] Virtual device '{}' woke {:.1f} ms late",
                           desc_.name, std::chrono::duration<double, std::milli>(late).count());
            lock.unlock();
            render_one(buffer);
            lock.lock();
            if (device_stopped())
                return halt(lock);
            ++k;
            // Past the next deadline (a late wake, a slow render or both): start counting again
            // from now instead of catching up. That time is lost to the device, so it is logged.
            if (auto now = clock::now(); now > anchor + offset(k + 1)) {
                // The loss is how far the next deadline moves. With 10 ms periods, a next deadline
                // at 20 ms and the time now 27 ms, the new deadline is 37 ms and 17 ms are logged.
                log::debug(kClockTarget, "[audio] Virtual device '{}' dropped {:.1f} ms",
                           desc_.name,
                           std::chrono::duration<double, std::milli>(now + offset(1) -
                                                                     (anchor + offset(k + 1)))
                               .count());
                anchor = now;
                k = 0;
            }
        }
    }

    std::shared_ptr<VirtualHost::Impl> host_;
    VirtualDeviceDesc desc_;
    StreamConfig config_;
    OutputCallback out_;
    InputCallback in_;
    ErrorCallback error_;
    std::shared_ptr<StreamCore> core_;
    std::thread thread_;
    CaptureWav capture_;
    uint64_t periods_ = 0;
    std::vector<double> phases_; // per channel
};

// The tests run in a fixed order and the first failure gives the text, so a device with fail_build
// reports that before any complaint about the format or rate.
Result<void> check_buildable(const VirtualDeviceDesc &desc, Direction direction,
                             const StreamConfig &config) {
    if (desc.direction != direction)
        return fail(direction == Direction::Output ? "device has no output"
                                                   : "device has no input");
    if (desc.fail_build)
        return fail(*desc.fail_build);
    // The callbacks exchange float samples, so no other format can be served.
    if (config.format != SampleFormat::F32)
        return fail(fmt::format("unsupported sample format {}", sample_format_name(config.format)));
    if (config.channels == 0)
        return fail("unsupported channel count 0");
    for (uint32_t r : desc.refuse_rates)
        if (r == config.sample_rate)
            return fail(fmt::format("sample rate {} Hz refused", config.sample_rate));
    // Unknown or empty ranges put no limit on the rate or channels. Otherwise one range must match
    // the channel count exactly and include the rate: a stereo range refuses mono at 48000 Hz.
    if (desc.ranges && !desc.ranges->empty()) {
        bool inside = false;
        for (const auto &range : *desc.ranges)
            if (range.channels == config.channels && range.min_rate <= config.sample_rate &&
                config.sample_rate <= range.max_rate)
                inside = true;
        if (!inside)
            return fail(fmt::format("unsupported configuration: {} Hz, {} ch", config.sample_rate,
                                    config.channels));
    }
    return {};
}

} // namespace

// Two outputs and one input, with one default in each direction.
std::vector<VirtualDeviceDesc> default_virtual_devices() {
    auto make = [](std::string name, Direction direction, bool is_default) {
        VirtualDeviceDesc d;
        d.name = std::move(name);
        d.direction = direction;
        d.is_default = is_default;
        d.ranges = std::vector<ConfigRange>{{2, 8000, 192000, SampleFormat::F32}};
        d.default_config = StreamConfig{2, 48000, 0, SampleFormat::F32};
        return d;
    };
    return {make("zorvi-virtual-out", Direction::Output, true),
            make("zorvi-virtual-mon", Direction::Output, false),
            make("zorvi-virtual-in", Direction::Input, true)};
}

// Works on bytes, so a two-byte UTF-8 letter becomes two underscores. Slashes are replaced as
// well, which keeps the name a single path component.
std::string capture_file_stem(std::string_view device_name) {
    std::string out(device_name);
    for (char &c : out) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
        if (!keep)
            c = '_';
    }
    return out;
}

// A variable that is unset or empty leaves the option as the struct has it. A device file that
// cannot be read or parsed is a failure, not a fallback to other devices.
Result<VirtualHostOptions> VirtualHost::options_from_env() {
    VirtualHostOptions options;
    if (const char *file = std::getenv("ZORVI_VIRTUAL_DEVICES"); file && *file) {
        ZORVI_TRY(options.devices, load_virtual_devices_file(file));
    }
    if (const char *dir = std::getenv("ZORVI_VIRTUAL_CAPTURE"); dir && *dir)
        options.capture_dir = dir;
    return options;
}

std::shared_ptr<VirtualHost> VirtualHost::create(VirtualHostOptions options) {
    return std::shared_ptr<VirtualHost>(new VirtualHost(std::move(options)));
}

VirtualHost::VirtualHost(VirtualHostOptions options) : impl_(std::make_shared<Impl>()) {
    for (auto &desc : options.devices)
        impl_->devices.push_back(std::make_shared<VirtualDevice>(std::move(desc)));
    impl_->capture_dir = std::move(options.capture_dir);
    impl_->clock_stopped = options.clock_stopped;
}

VirtualHost::~VirtualHost() = default;

// Returns a copy of the list, so the caller can go through it without the lock.
std::vector<std::shared_ptr<Device>> VirtualHost::devices() {
    std::lock_guard lock(impl_->mutex);
    return {impl_->devices.begin(), impl_->devices.end()};
}

// The first match in list order wins if several are marked default; null if none is.
std::shared_ptr<Device> VirtualHost::default_output_device() {
    std::lock_guard lock(impl_->mutex);
    for (auto &d : impl_->devices)
        if (d->desc().direction == Direction::Output && d->desc().is_default)
            return d;
    return nullptr;
}

std::shared_ptr<Device> VirtualHost::default_input_device() {
    std::lock_guard lock(impl_->mutex);
    for (auto &d : impl_->devices)
        if (d->desc().direction == Direction::Input && d->desc().is_default)
            return d;
    return nullptr;
}

Result<std::unique_ptr<Stream>> VirtualHost::build_output_stream(Device &device,
                                                                 const StreamConfig &config,
                                                                 OutputCallback data,
                                                                 ErrorCallback error) {
    // A device made by another host has a different type and is turned away here.
    auto *vd = dynamic_cast<VirtualDevice *>(&device);
    if (!vd)
        return fail("not a device of this host");
    if (auto ok = check_buildable(vd->desc(), Direction::Output, config); !ok)
        return std::unexpected(ok.error());
    // The null input callback marks this as an output stream. Nothing runs until start() is
    // called.
    return std::unique_ptr<Stream>(std::make_unique<VirtualStream>(
        impl_, vd->desc(), config, std::move(data), nullptr, std::move(error)));
}

Result<std::unique_ptr<Stream>> VirtualHost::build_input_stream(Device &device,
                                                                const StreamConfig &config,
                                                                InputCallback data,
                                                                ErrorCallback error) {
    auto *vd = dynamic_cast<VirtualDevice *>(&device);
    if (!vd)
        return fail("not a device of this host");
    if (auto ok = check_buildable(vd->desc(), Direction::Input, config); !ok)
        return std::unexpected(ok.error());
    return std::unique_ptr<Stream>(std::make_unique<VirtualStream>(
        impl_, vd->desc(), config, nullptr, std::move(data), std::move(error)));
}

// Renders the given number of periods on each running stream and returns when they are done. It
// does nothing while the clock runs by itself. A data callback must not call it: its own stream's
// pending count could not fall while the callback waits.
void VirtualHost::advance_periods(uint64_t periods) {
    if (!impl_->clock_stopped.load() || periods == 0)
        return;
    std::vector<std::shared_ptr<StreamCore>> cores;
    {
        std::lock_guard lock(impl_->mutex);
        // Copied so the host's mutex is free during the wait; streams need it to start and to be
        // destroyed.
        cores = impl_->running;
    }
    // All streams get their periods before any is waited for, so they render side by side and not
    // one after the other.
    for (auto &c : cores) {
        std::lock_guard lock(c->mutex);
        // A halted stream would never work the count off, so it gets none.
        if (!c->halted)
            c->pending += periods;
        c->cv.notify_all();
    }
    for (auto &c : cores) {
        std::unique_lock lock(c->mutex);
        // The stop and halted cases end the wait for a stream that is destroyed or stops partway.
        c->cv.wait(lock, [&] { return c->pending == 0 || c->stop || c->halted; });
    }
}

// Counts streams from start() until destruction, including one whose device has stopped.
size_t VirtualHost::running_streams() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->running.size();
}

} // namespace zorvi::platform::audio_host
