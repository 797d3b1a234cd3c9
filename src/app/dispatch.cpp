/*
 * Finds the handler for a command name and runs it, either at once or on the blocking pool. The
 * areas' rows are joined, checked and indexed on the first lookup, and lookups afterwards read
 * that index without changing it. For pool work the invocation moves into shared storage, and an
 * entry with a lane goes through SerialLanes, which keeps one drain per busy lane. The small
 * answer functions at the end serve the adapters' first and last steps.
 */
#include "app/dispatch.hpp"

#include "app/commands/command_table.hpp"
#include "app/frame.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace zorvi::app {
namespace {

// The word loads rest on this minimum: with 7 bytes, the four-byte head covers bytes 0 to 3 and
// the tail bytes 3 to 6, so no byte goes uncompared. A smaller minimum needs another width rule.
constexpr std::size_t kMinCommandName = 7;
constexpr std::size_t kMaxCommandName = 32;

// Length decides first, so names of one length stand together and can be described by a start and
// an end: get_smart_playlist (18 bytes) comes before create_smart_playlist (21) despite its later
// first letter.
bool command_order(const CommandEntry &a, const CommandEntry &b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
}

// Each name's first and last eight bytes (four for a 7-byte name), read little-endian: with
// them a lookup is two word compares per candidate, plus a compare of the middle bytes only for
// names longer than 16 bytes.
std::uint64_t name_word_at(std::string_view s, std::size_t at, std::size_t width) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < width; ++i)
        w |= std::uint64_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return w;
}
// The index builds its words by shifting while the lookup copies raw memory; the two agree only on
// a little-endian machine.
static_assert(std::endian::native == std::endian::little);
constexpr std::size_t name_word_width(std::size_t len) {
    return len >= 8 ? 8 : 4;
}

// The caller must guarantee `width` readable bytes at p. Copying with memcpy keeps the load valid
// at an unaligned address.
inline std::uint64_t load_name_word(const char *p, std::size_t width) noexcept {
    if (width == 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    // Widening fills the upper half with zeros, just as name_word_at leaves it for a width of 4.
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

struct NameWords {
    std::uint64_t head;
    std::uint64_t tail;
};

// The joined rows, ordered by length, then bytes: the lookup scans the few names of one length.
struct CommandIndex {
    std::vector<CommandEntry> entries;
    // Parallel to entries: words[i] belongs to entries[i], so neither may be reordered alone.
    std::vector<NameWords> words;
    // first[len] .. first[len + 1]: the entries of that length.
    std::array<std::size_t, kMaxCommandName + 2> first{};
};

CommandIndex make_index() {
    const std::span<const CommandEntry> areas[] = {
        commands::deck_rows(),        commands::queue_rows(),     commands::device_rows(),
        commands::mic_rows(),         commands::midi_rows(),      commands::broadcast_rows(),
        commands::dsp_rows(),         commands::library_rows(),   commands::smart_playlist_rows(),
        commands::playlist_rows(),    commands::schedule_rows(),  commands::script_rows(),
        commands::playout_log_rows(), commands::recording_rows(), commands::script_panel_rows(),
        commands::cart_rows(),
    };
    auto rows = order_command_rows(areas);
    if (!rows) {
        // A programming fault of the table: no command could be trusted to be the one named.
        std::fprintf(stderr, "zorvi: command table: %s\n", rows.error().text().c_str());
        std::abort();
    }
    CommandIndex index;
    index.entries = std::move(*rows);
    for (const CommandEntry &e : index.entries) {
        std::size_t w = name_word_width(e.name.size());
        index.words.push_back(
            NameWords{name_word_at(e.name, 0, w), name_word_at(e.name, e.name.size() - w, w)});
    }
    // Runs one past the longest name, so first[33] equals the entry count and closes the range of
    // the 32-byte names. A length without names gets equal bounds and thus an empty scan.
    for (std::size_t len = 0; len <= kMaxCommandName + 1; ++len) {
        std::size_t i = 0;
        while (i < index.entries.size() && index.entries[i].name.size() < len)
            ++i;
        index.first[len] = i;
    }
    return index;
}

// Joined once, on first use; a lookup after that allocates nothing.
const CommandIndex &command_index() {
    // Initialisation of a local static is thread-safe, so concurrent first lookups still build a
    // single index.
    static const CommandIndex index = make_index();
    return index;
}

// The key of a row's lane for this invocation: one lane per input slot (the "slotId" argument;
// slot 0 when it is missing), one for each other lane.
std::string lane_key(Lane lane, const Invocation &inv) {
    switch (lane) {
    case Lane::InputSlot: {
        // Uses the same id rule as mic_slot_index: "mic3" gives "input 2", while a missing or
        // unknown id shares "input 0" with slot 1.
        std::size_t slot = 0;
        if (!inv.args.is_bytes() && inv.args.json().is_object())
            if (const auto *id = inv.args.json().find("slotId"); id && id->is_string())
                slot = mic_slot_index(id->as_string());
        return "input " + std::to_string(slot);
    }
    case Lane::CartWall:
        return "cart wall";
    case Lane::OutputDevice:
        return "output device";
    case Lane::PflDevice:
        return "pfl device";
    case Lane::Talkback:
        return "talkback";
    case Lane::Broadcast:
        return "broadcast";
    case Lane::None:
        break;
    }
    return {};
}

void answer_not_implemented(CommandContext &, Invocation &inv) {
    inv.responder.reject(fmt::format("Command {} is not implemented yet", inv.name));
}

} // namespace

Result<std::vector<CommandEntry>>
order_command_rows(std::span<const std::span<const CommandEntry>> areas) {
    std::vector<CommandEntry> out;
    for (std::span<const CommandEntry> area : areas)
        out.insert(out.end(), area.begin(), area.end());
    std::sort(out.begin(), out.end(), command_order);
    // Names are unique, lower-case snake_case, 7 to 32 bytes: the lookup relies on it.
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::string_view n = out[i].name;
        if (n.size() < kMinCommandName || n.size() > kMaxCommandName)
            return fail(fmt::format("command name {} is not 7 to 32 bytes long", n));
        for (char c : n)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
                return fail(fmt::format("command name {} is not lower-case snake_case", n));
        // After the sort equal names are neighbours, so comparing with the previous entry finds
        // every duplicate.
        if (i > 0 && out[i - 1].name == n)
            return fail(fmt::format("command {} has two rows", n));
    }
    return out;
}

const CommandEntry *find_command(std::string_view name) noexcept {
    std::size_t len = name.size();
    // Must come before the loads and the first[] access, as both are in bounds only for lengths 7
    // to 32.
    if (len < kMinCommandName || len > kMaxCommandName)
        return nullptr;
    const CommandIndex &index = command_index();
    std::size_t width = name_word_width(len);
    std::uint64_t head = load_name_word(name.data(), width);
    std::uint64_t tail = load_name_word(name.data() + len - width, width);
    for (std::size_t i = index.first[len]; i < index.first[len + 1]; ++i) {
        if (index.words[i].head != head || index.words[i].tail != tail)
            continue;
        // Up to 16 bytes, head and tail together cover the whole name, overlapping when it is
        // shorter. A 20-byte name leaves bytes 8 to 11, which the memcmp of 20 - 16 = 4 bytes
        // settles.
        if (len <= 16 ||
            std::memcmp(index.entries[i].name.data() + 8, name.data() + 8, len - 16) == 0)
            return &index.entries[i];
    }
    return nullptr;
}

std::span<const CommandEntry> command_set() noexcept {
    return command_index().entries;
}

bool dispatch_command(CommandContext &ctx, Invocation &inv) {
    const CommandEntry *entry = find_command(inv.name);
    if (!entry)
        return false;
    Handler handler = entry->handler ? entry->handler : &answer_not_implemented;
    if (!entry->async) {
        handler(ctx, inv);
        return true;
    }
    // The key is read from the arguments, so it has to be built before the next step moves them
    // out of inv.
    std::string lane = lane_key(entry->lane, inv);
    // std::function needs a copyable callable and Invocation is move-only because of its
    // Responder; the shared pointer bridges that. The context is captured by reference and must
    // outlive the queued work.
    auto moved = std::make_shared<Invocation>(std::move(inv));
    auto work = [&ctx, handler, moved] { handler(ctx, *moved); };
    if (entry->lane != Lane::None && ctx.lanes)
        SerialLanes::post(ctx.lanes, ctx.post_blocking, std::move(lane), std::move(work));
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
        // Taken before the push: only the post that finds the queue empty starts a drain, which
        // keeps a lane to one drain at a time.
        idle = queue.empty();
        queue.push_back(std::move(work));
    }
    // Called with the mutex released, so a pool that runs its work on the spot can take the lock
    // again in drain.
    if (idle)
        pool([self, pool, lane = std::move(lane)] { drain(self, pool, lane); });
}

void SerialLanes::drain(const std::shared_ptr<SerialLanes> &self, const Pool &pool,
                        const std::string &lane) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(self->mutex_);
            // Only the callable is moved out; its slot stays at the front while it runs, so a post
            // arriving meanwhile sees a busy lane and just queues.
            work = std::move(self->lanes_.find(lane)->second.front());
        }
        bool more = false;
        // Popping and erasing share one lock, so a concurrent post either lands in a queue this
        // drain goes on with or finds no lane and starts a new drain.
        auto finish = [&] {
            std::lock_guard lock(self->mutex_);
            auto it = self->lanes_.find(lane);
            it->second.pop_front();
            more = !it->second.empty();
            if (!more)
                self->lanes_.erase(it);
        };
        try {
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

studio::AudioEngine *engine_of(CommandContext &ctx, Invocation &inv) {
    // On nullptr the invocation is already answered, so the caller should simply return.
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

} // namespace zorvi::app
