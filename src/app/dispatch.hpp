#pragma once
// The command dispatcher: selects one of the command set (the areas' rows, joined once; see
// app/commands/command_table.hpp) by its exact name and runs its adapter. Selection is one
// length test and a few fixed-width compares; it allocates nothing.
#include "app/invocation.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app {

// Pool work in lanes: the work of one lane runs one at a time in the order it was posted, so
// commands that change one thing (an input slot, the cart wall) keep their arrival order once
// they leave the command thread; work of different lanes runs side by side.
class SerialLanes {
public:
    using Pool = std::function<void(std::function<void()>)>;
    // Queues `work` on `lane`; when the lane was idle, `pool` gets the run that drains it.
    static void post(const std::shared_ptr<SerialLanes> &self, const Pool &pool, std::string lane,
                     std::function<void()> work);

private:
    static void drain(const std::shared_ptr<SerialLanes> &self, const Pool &pool,
                      const std::string &lane);
    std::mutex mutex_;
    // A lane is present while its drain is posted or running; the front is the running work.
    std::map<std::string, std::deque<std::function<void()>>, std::less<>> lanes_;
};

struct CommandContext {
    // The shell's one managed state; empty only in a program assembled wrongly.
    std::shared_ptr<studio::AudioEngine> engine;
    // Runs work on the blocking pool (file-work commands answer from there).
    std::function<void(std::function<void()>)> post_blocking;
    // The ordered lanes of the pool work that needs them.
    std::shared_ptr<SerialLanes> lanes = std::make_shared<SerialLanes>();
    // The shell's restart: takes over the invocation (answered only when the restart fails).
    std::function<void(Invocation &)> restart = nullptr;
};

using Handler = void (*)(CommandContext &ctx, Invocation &inv);

// The lane of pool work that must keep its arrival order: opening and closing one input slot
// (a close sent during a slow open acts after it; one lane per slot), loads of the cart wall,
// each device stream's changes, and the starts and stops of the broadcast, its outputs and the
// programme recording (a start sent after a stop acts after it). None: any order.
enum class Lane : std::uint8_t {
    None,
    InputSlot,
    CartWall,
    OutputDevice,
    PflDevice,
    Talkback,
    Broadcast
};

struct CommandEntry {
    std::string_view name;
    bool async;      // file work: runs on the blocking pool
    Handler handler; // nullptr: not built yet, answers "Command {} is not implemented yet"
    // A pool command that must follow the commands sent before it (one that changes what they
    // change, or reads what they wrote): the shell hands it to the command thread, whose
    // dispatch passes it on to the pool once those have run. The file-work commands go straight.
    bool keeps_order = false;
    Lane lane = Lane::None;
};

// The entry of exactly this name, or nullptr.
const CommandEntry *find_command(std::string_view name) noexcept;
// Every command, ordered by name length, then bytes.
std::span<const CommandEntry> command_set() noexcept;
// The areas' rows as one set in that order; refused when a name is there twice or is not
// 7 to 32 bytes of lower-case snake_case (the lookup relies on both).
Result<std::vector<CommandEntry>>
order_command_rows(std::span<const std::span<const CommandEntry>> areas);

// Runs the named command; false (the invocation untouched) when the name is not in the set,
// so the shell answers "Command {} not found". A command that may wait (a file, a server, a
// device) is handed to the blocking pool and answered from there; those that change one input
// slot or the cart wall go through that thing's lane.
bool dispatch_command(CommandContext &ctx, Invocation &inv);

// The frame's first step: the engine, or nullptr after answering the state-not-managed text.
studio::AudioEngine *engine_of(CommandContext &ctx, Invocation &inv);

// Answers of the frame's last step.
void respond_null(Invocation &inv);
// A written body, or "JSON error: {}" when its writer failed.
void respond_body(Invocation &inv, Result<std::string> body);
void respond_error(Invocation &inv, std::string_view text);

} // namespace zorvi::app
