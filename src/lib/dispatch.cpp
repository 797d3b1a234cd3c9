/*
 * Finds a command by name and runs its handler, either at once or on the blocking pool. The name
 * table is sorted, indexed by length and reduced to word pairs at compile time, and find_command
 * reads those tables. dispatch_command runs a synchronous handler in place; for an asynchronous
 * one it moves the invocation into a work item. Work that needs its arrival order goes through
 * SerialLanes, which keeps one queue per lane name and lets a single drain run each queue.
 */
#include "lib/dispatch.hpp"

#include "lib/commands/command_table.hpp"
#include "lib/frame.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <string>

namespace zorvi::lib {
namespace {

constexpr std::size_t kCount = std::size(commands::kCommandTable);

constexpr bool length_then_bytes(const CommandEntry &a, const CommandEntry &b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
}

// The table's rows by length, then bytes: the lookup scans the few names of one length.
constexpr auto make_entries() {
    std::array<CommandEntry, kCount> out{};
    std::copy(std::begin(commands::kCommandTable), std::end(commands::kCommandTable), out.begin());
    std::sort(out.begin(), out.end(), length_then_bytes);
    return out;
}
constexpr auto kEntries = make_entries();

constexpr std::size_t kMinLen = 7;
constexpr std::size_t kMaxLen = 32;

// kFirst[len] .. kFirst[len + 1]: the entries of that length (the entries are ordered by length).
constexpr auto make_length_index() {
    // first[len] is the number of names shorter than len. The lookup also reads slot len + 1, so
    // length 32 needs slot 33, which holds kCount; that is why the array has kMaxLen + 2 slots.
    std::array<std::size_t, kMaxLen + 2> first{};
    for (std::size_t len = 0; len <= kMaxLen + 1; ++len) {
        std::size_t i = 0;
        while (i < kCount && kEntries[i].name.size() < len)
            ++i;
        first[len] = i;
    }
    return first;
}
constexpr auto kFirst = make_length_index();

// Each name's first and last eight bytes (four for the one 7-byte name), read little-endian:
// with them a lookup is two word compares per candidate, plus a compare of the middle bytes
// only for names longer than 16 bytes.
constexpr std::uint64_t word_at(std::string_view s, std::size_t at, std::size_t width) {
    // The first character lands in the lowest byte: "ab" with width 2 gives 0x6261. load_word gets
    // the same number from a memcpy only on a little-endian machine, hence the assertion below.
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < width; ++i)
        w |= std::uint64_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return w;
}
static_assert(std::endian::native == std::endian::little);
constexpr std::size_t word_width(std::size_t len) {
    return len >= 8 ? 8 : 4;
}

struct Words {
    std::uint64_t head;
    std::uint64_t tail;
};
constexpr auto make_words() {
    std::array<Words, kCount> out{};
    for (std::size_t i = 0; i < kCount; ++i) {
        std::string_view n = kEntries[i].name;
        std::size_t w = word_width(n.size());
        // The two words may overlap, which does no harm: an 11-byte name has its head in bytes 0
        // to 7 and its tail in bytes 3 to 10. The 7-byte case uses bytes 0 to 3 and 3 to 6.
        out[i] = Words{word_at(n, 0, w), word_at(n, n.size() - w, w)};
    }
    return out;
}
constexpr auto kWords = make_words();

inline std::uint64_t load_word(const char *p, std::size_t width) noexcept {
    if (width == 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Names are unique, lower-case snake_case, 7 to 32 bytes: the lookup relies on it.
constexpr bool names_are_well_formed() {
    for (std::size_t i = 0; i < kCount; ++i) {
        std::string_view n = kEntries[i].name;
        if (n.size() < kMinLen || n.size() > kMaxLen)
            return false;
        for (char c : n)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
                return false;
        // Sorting puts equal names next to each other, so comparing neighbours finds every
        // duplicate.
        if (i > 0 && kEntries[i - 1].name == n)
            return false;
    }
    return true;
}
static_assert(names_are_well_formed());

// The lane of pool work that must keep its arrival order: opening and closing one input slot
// (a close sent during a slow open acts after it), loads of the cart wall, and each device
// stream's changes. None: any order.
std::optional<std::string> lane_of(const Invocation &inv) {
    const std::string_view name = inv.name;
    if (name == "open_mic" || name == "close_mic") {
        // A missing or non-string slotId falls back to slot 0. Opening and closing must arrive at
        // the same lane text, such as "input 1", or they could overtake each other.
        std::size_t slot = 0;
        if (!inv.args.is_bytes() && inv.args.json().is_object())
            if (const auto *id = inv.args.json().find("slotId"); id && id->is_string())
                slot = mic_slot_index(id->as_string());
        return "input " + std::to_string(slot);
    }
    if (name == "load_soundboard")
        return std::string("cart wall");
    if (name == "select_output_device" || name == "set_mon_device")
        return std::string("output device");
    if (name == "select_pfl_device")
        return std::string("pfl device");
    if (name == "open_talkback" || name == "close_talkback")
        return std::string("talkback");
    return std::nullopt;
}

void not_implemented(CommandContext &, Invocation &inv) {
    inv.responder.reject(fmt::format("Command {} is not implemented yet", inv.name));
}

} // namespace

const CommandEntry *find_command(std::string_view name) noexcept {
    std::size_t len = name.size();
    // This test comes before the loads: it keeps them inside the name's bytes and the index inside
    // kFirst.
    if (len < kMinLen || len > kMaxLen)
        return nullptr;
    std::size_t width = word_width(len);
    std::uint64_t head = load_word(name.data(), width);
    std::uint64_t tail = load_word(name.data() + len - width, width);
    for (std::size_t i = kFirst[len]; i < kFirst[len + 1]; ++i) {
        if (kWords[i].head != head || kWords[i].tail != tail)
            continue;
        // Up to 16 bytes the two words cover the whole name. At 20 bytes they leave bytes 8 to 11,
        // so 20 - 16 = 4 bytes are compared from offset 8.
        if (len <= 16 || std::memcmp(kEntries[i].name.data() + 8, name.data() + 8, len - 16) == 0)
            return &kEntries[i];
    }
    return nullptr;
}

// Covers every name that lane_of gives a lane, plus two folder commands and two device listings.
bool pool_command_keeps_arrival_order(std::string_view name) noexcept {
    static constexpr std::string_view kOrdered[] = {"open_mic",
                                                    "close_mic",
                                                    "load_soundboard",
                                                    "open_recordings_folder",
                                                    "reveal_library_folder",
                                                    "list_audio_devices",
                                                    "list_input_devices",
                                                    "select_output_device",
                                                    "set_mon_device",
                                                    "select_pfl_device",
                                                    "open_talkback",
                                                    "close_talkback"};
    return std::find(std::begin(kOrdered), std::end(kOrdered), name) != std::end(kOrdered);
}

std::span<const CommandEntry> command_set() noexcept {
    return kEntries;
}

bool dispatch_command(CommandContext &ctx, Invocation &inv) {
    const CommandEntry *entry = find_command(inv.name);
    if (!entry)
        return false;
    Handler handler = entry->handler ? entry->handler : &not_implemented;
    if (!entry->async) {
        handler(ctx, inv);
        return true;
    }
    // The lane is read before the next line moves the invocation away; afterwards only *moved can
    // be answered. A shared_ptr holds it because std::function needs a copyable callable. The work
    // keeps a reference to ctx, so ctx has to outlive it.
    auto lane = lane_of(inv);
    auto moved = std::make_shared<Invocation>(std::move(inv));
    auto work = [&ctx, handler, moved] { handler(ctx, *moved); };
    if (lane && ctx.lanes)
        SerialLanes::post(ctx.lanes, ctx.post_blocking, std::move(*lane), std::move(work));
    else
        ctx.post_blocking(std::move(work));
    return true;
}

void SerialLanes::post(const std::shared_ptr<SerialLanes> &self, const Pool &pool, std::string lane,
                       std::function<void()> work) {
    bool idle = false;
    {
        std::lock_guard lock(self->mutex_);
        auto &queue = self->lanes_[lane];
        // Running work stays at the front of its queue until it is done, so an empty queue means
        // that no drain is active. Only the post that finds it empty starts one; with A running, B
        // is just queued and the same drain takes it next.
        idle = queue.empty();
        queue.push_back(std::move(work));
    }
    if (idle)
        pool([self, pool, lane = std::move(lane)] { drain(self, pool, lane); });
}

void SerialLanes::drain(const std::shared_ptr<SerialLanes> &self, const Pool &pool,
                        const std::string &lane) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(self->mutex_);
            // Only the function is moved out. Its emptied slot stays in the queue and marks the
            // lane as busy.
            work = std::move(self->lanes_.find(lane)->second.front());
        }
        bool more = false;
        // The pop, the empty test and the erase share one lock. A post therefore either lands
        // before the test and is drained here, or finds no lane and starts a new drain.
        auto finish = [&] {
            std::lock_guard lock(self->mutex_);
            auto it = self->lanes_.find(lane);
            it->second.pop_front();
            more = !it->second.empty();
            if (!more)
                self->lanes_.erase(it);
        };
        try {
            // Runs without the mutex, so slow work does not hold up posts or other lanes.
            work();
        } catch (...) {
            // The lane goes on without this work: what is queued behind it still runs.
            finish();
            if (more)
                pool([self, pool, lane] { drain(self, pool, lane); });
            throw;
        }
        finish();
        if (!more)
            return;
    }
}

// The pointer is borrowed from ctx. On nullptr the invocation is already answered and the caller
// just returns.
audio::AudioEngine *engine_of(CommandContext &ctx, Invocation &inv) {
    if (!ctx.engine) {
        inv.responder.reject(state_not_managed_text(inv.name));
        return nullptr;
    }
    return ctx.engine.get();
}

void respond_null(Invocation &inv) {
    inv.responder.resolve("null");
}

void respond_body(Invocation &inv, Result<std::string> body) {
    if (body)
        inv.responder.resolve(std::move(*body));
    else
        inv.responder.reject(fmt::format("JSON error: {}", body.error().text()));
}

void respond_error(Invocation &inv, std::string_view text) {
    inv.responder.reject(text);
}

} // namespace zorvi::lib
