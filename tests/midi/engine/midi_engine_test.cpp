// The MIDI service on a real station database: the restore of stored ports and mappings, what
// opening and closing ports records and saves, which messages drive which mappings, and learn
// mode with a short wait in place of its 30 seconds.
#include <gtest/gtest.h>

#include "db/settings_keys.hpp"
#include "db/station_store.hpp"
#include "midi/engine/midi_engine.hpp"
#include "platform/log.hpp"
#include "records/json/reader.hpp"
#include "support/temp_home.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace zorvi::midi {
namespace {

using namespace std::chrono_literals;
using platform::midi::Message;
using platform::midi::MessageKind;
using records::MidiMsgType;
using records::MidiTarget;

// A sequencer with fixed ports, of which those in `present` can be connected.
class FakeSequencer final : public platform::midi::MidiHost {
public:
    explicit FakeSequencer(std::set<std::string> present) : present_(std::move(present)) {}
    std::vector<std::string> list_ports() override {
        std::lock_guard lock(mutex_);
        return {present_.begin(), present_.end()};
    }
    // A name outside `present_` gives the port-not-found error and stores nothing. Otherwise the
    // callback replaces one already held for that name, so a port has at most one receiver.
    Result<void> open(std::string_view name, platform::midi::MessageCallback cb) override {
        std::lock_guard lock(mutex_);
        if (!present_.contains(std::string(name)))
            return std::unexpected(platform::midi::port_not_found(name));
        open_[std::string(name)] = std::move(cb);
        return {};
    }
    // Closing a name that is not open erases nothing. The name stays in `present_`, so the port
    // can be opened again.
    void close(std::string_view name) override {
        std::lock_guard lock(mutex_);
        open_.erase(std::string(name));
    }
    bool is_open(std::string_view name) override {
        std::lock_guard lock(mutex_);
        return open_.contains(std::string(name));
    }
    // Makes the name connectable but does not connect it: until the engine calls open() for it,
    // deliver() finds no callback.
    void plug(const std::string &name) {
        std::lock_guard lock(mutex_);
        present_.insert(name);
    }
    // Delivers as the sequencer's thread would.
    void deliver(const std::string &port, Message m) {
        // The callback is copied under the lock and called after the lock is released. It runs
        // engine code, and a call from there back into this fake would deadlock on the
        // non-recursive mutex. A port that is not open leaves `cb` empty and the message is
        // dropped.
        platform::midi::MessageCallback cb;
        {
            std::lock_guard lock(mutex_);
            if (auto it = open_.find(port); it != open_.end())
                cb = it->second;
        }
        if (cb)
            cb(m);
    }

private:
    std::mutex mutex_;
    std::set<std::string> present_;
    // An entry here means the port is open, whatever `present_` says.
    std::map<std::string, platform::midi::MessageCallback> open_;
};

// Keeps each event as one string, name, space and payload, so that a test can compare names,
// payloads and order in a single check.
class RecordingHandle final : public audio::AppHandle {
public:
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(event) + " " + payload);
        changed_.notify_all();
        return {};
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits (a hang guard) for `n` events.
    bool wait_for(size_t n) {
        // The predicate is tested before the first sleep, so events that came before the call
        // count too. `n` is a total since the handle was made: after one event, wait_for(2) waits
        // for one more. False means the time ran out.
        std::unique_lock lock(mutex_);
        // hang bound: a learn run's report from its own thread.
        return changed_.wait_for(lock, 60s, [&] { return events_.size() >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// One call of the engine's `apply`, with the arguments it was given.
struct Applied {
    MidiTarget target;
    float x;
};

class MidiEngineTest : public ::testing::Test {
protected:
    // Only opens the database. An engine does not know of it until the test passes it to
    // restore().
    void SetUp() override { ASSERT_TRUE(store->open(dir.path())); }

    // With neither a sequencer nor a test port, opening a port succeeds without connecting
    // anything and logs the no-op line. With `test_port`, tests send raw bytes through
    // virtual_port().
    std::unique_ptr<MidiEngine> make(std::unique_ptr<platform::midi::MidiHost> sequencer = {},
                                     bool test_port = false,
                                     // hang bound: the learn run's length; a message sent right
                                     // after the start comes well within it.
                                     std::chrono::milliseconds learn_wait = 30s) {
        MidiEngineOptions o;
        o.sequencer = std::move(sequencer);
        if (test_port)
            o.virtual_port = std::make_shared<platform::midi::VirtualMidiHost>();
        // The callback holds the fixture's `this`, so the engine must be gone before the fixture
        // is. The tests keep it in a local pointer, which ends with the test body.
        o.apply = [this](const MidiTarget &t, float x) {
            std::lock_guard lock(applied_mutex);
            applied.push_back({t, x});
        };
        o.learn_wait = learn_wait;
        return std::make_unique<MidiEngine>(std::move(o));
    }

    std::string stored() {
        // Pending writes are drained first; otherwise the read could still find the text from
        // before the last save.
        store->drain_writes();
        // A failed read, an absent value and a stored empty text all come back as "", so a check
        // against "" cannot tell them apart.
        return store->read_setting(db::keys::kMidiState).value_or(std::nullopt).value_or("");
    }
    // A failed ASSERT here leaves only this helper; the calling test is marked as failed but runs
    // on.
    void store_text(const std::string &text) {
        ASSERT_TRUE(store->write_setting(db::keys::kMidiState, text));
    }
    // Only the engine's own log target is kept, so lines from the database or other parts cannot
    // upset the exact comparisons.
    std::vector<std::string> midi_logs() const {
        std::vector<std::string> out;
        for (const auto &r : capture.records())
            if (r.target == "app_lib::midi::engine")
                out.push_back(r.message);
        return out;
    }
    std::vector<Applied> take_applied() {
        std::lock_guard lock(applied_mutex);
        // Leaves the list empty, so each call returns just what was applied since the previous
        // one.
        return std::exchange(applied, {});
    }

    // Declared before the store so that it is destroyed after it: the database's directory must
    // outlast the open database.
    test::TempDir dir;
    std::shared_ptr<db::StationStore> store = std::make_shared<db::StationStore>();
    log::CaptureSink capture;
    std::mutex applied_mutex;
    std::vector<Applied> applied;
};

// Text that does not parse fails the test but does not stop it; the caller then goes on with a
// default target.
MidiTarget target_of(std::string_view json) {
    auto t = records::json::parse_json<MidiTarget>(json);
    EXPECT_TRUE(t) << json;
    return t.value_or(MidiTarget{});
}

TEST_F(MidiEngineTest, RestoreReopensStoredPortsAndSavesNothing) {
    const std::string noop = "[midi] MIDI feature not compiled in; port open is a no-op";
    const struct {
        const char *name;
        const char *stored; // nullptr: no value
        std::vector<std::string> logs;
        std::vector<std::string> ports;
        size_t mappings;
    } cases[] = {
        {"object form",
         R"({"open_ports":["X"],"mappings":[{"id":"m","source":{"channel":0,"msg_type":"cc","number":7},"target":{"type":"crossfader"}}]})",
         {"[midi] restored 1 mappings from DB", noop, "[midi] Opened port: X"},
         {"X"},
         1},
        {"array form",
         R"([[],["X","X"]])",
         {"[midi] restored 0 mappings from DB", noop, "[midi] Opened port: X"},
         {"X"},
         0},
        {"no open_ports", R"({"mappings":[]})", {}, {}, 0},
        {"not JSON", "{", {}, {}, 0},
        {"trailing text", R"({"mappings":[],"open_ports":[]} x)", {}, {}, 0},
        {"absent", nullptr, {}, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so the row of the case before must go. Without this,
        // "absent" would read the text left by "trailing text".
        ASSERT_TRUE(store->delete_settings("test", std::array{db::keys::kMidiState}));
        if (c.stored)
            store_text(c.stored);
        // Cleared after the setup, so the log holds only what making the engine and restoring it
        // wrote.
        capture.clear();
        auto midi = make();
        midi->restore(store);
        // The array form is read by position, mappings first and ports second, and its repeated
        // "X" is opened and listed once. Text that is rejected gives no log line at all, not even
        // "restored 0 mappings", and a missing `open_ports` is enough to reject the whole object.
        EXPECT_EQ(midi_logs(), c.logs);
        EXPECT_EQ(midi->open_ports(), c.ports);
        EXPECT_EQ(midi->mappings().size(), c.mappings);
        // The text must be the same to the byte. A save would have turned the array form into an
        // object with a single "X", and would have replaced the unreadable texts with an empty
        // state.
        EXPECT_EQ(stored(), c.stored ? c.stored : "");
    }
}

TEST_F(MidiEngineTest, AbsentSequencerPortsStayRecordedAndAreRetried) {
    store_text(R"({"mappings":[],"open_ports":["Pad:ctl","Gone:ctl"]})");
    auto sequencer = std::make_unique<FakeSequencer>(std::set<std::string>{"Pad:ctl"});
    // The engine takes ownership of the sequencer, so this pointer is valid only while `midi`
    // lives.
    FakeSequencer *seq = sequencer.get();
    auto midi = make(std::move(sequencer));
    midi->restore(store);
    EXPECT_EQ(midi_logs(), (std::vector<std::string>{
                               "[midi] restored 0 mappings from DB", "[midi] Opened port: Pad:ctl",
                               "[midi] auto-reconnect 'Gone:ctl' failed (device absent?): MIDI "
                               "port not found: Gone:ctl"}));
    // The list holds the ports that are wanted, not those that are connected: "Gone:ctl" keeps its
    // place although its open failed.
    EXPECT_EQ(midi->open_ports(), (std::vector<std::string>{"Pad:ctl", "Gone:ctl"}));

    // An unknown name is refused and recorded nowhere.
    auto refused = midi->open_port("Nope:ctl");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "MIDI port not found: Nope:ctl");
    EXPECT_EQ(midi->open_ports(), (std::vector<std::string>{"Pad:ctl", "Gone:ctl"}));

    // Plugged in again, the recorded name connects on the next open.
    seq->plug("Gone:ctl");
    capture.clear();
    ASSERT_TRUE(midi->open_port("Gone:ctl"));
    EXPECT_EQ(midi_logs(), std::vector<std::string>{"[midi] Opened port: Gone:ctl"});
    // The fake is asked directly, since open_ports() listed the name even before it was connected.
    EXPECT_TRUE(seq->is_open("Gone:ctl"));
    EXPECT_EQ(midi->open_ports(), (std::vector<std::string>{"Pad:ctl", "Gone:ctl"}));
    // Open and connected: nothing at all.
    capture.clear();
    ASSERT_TRUE(midi->open_port("Gone:ctl"));
    EXPECT_TRUE(midi_logs().empty());
    // The restore saved nothing, and neither did re-opening a recorded name.
    EXPECT_EQ(stored(), R"({"mappings":[],"open_ports":["Pad:ctl","Gone:ctl"]})");

    // The first change to the recorded list since the restore, and so the first save. It writes
    // the whole state, which is why "Gone:ctl" must still be in it.
    midi->close_port("Pad:ctl");
    EXPECT_FALSE(seq->is_open("Pad:ctl"));
    EXPECT_EQ(stored(), R"({"mappings":[],"open_ports":["Gone:ctl"]})");
}

TEST_F(MidiEngineTest, PortChangesAndMappingChangesAreSaved) {
    auto midi = make();
    // Before a database is attached nothing is saved.
    ASSERT_TRUE(midi->open_port("early"));
    // "early" is now recorded in the engine's memory only.
    EXPECT_EQ(stored(), "");
    // Nothing is stored yet, so this attaches the database and leaves the list as it was. "early"
    // reaches the database with the next save, the one made when "X" is opened.
    midi->restore(store);
    ASSERT_TRUE(midi->open_port("X"));
    ASSERT_TRUE(midi->open_port("X"));
    // Three opens but two lines: one for "early" and one for the first "X". The second "X" is
    // already recorded and returns before logging.
    EXPECT_EQ(capture.count("[midi] MIDI feature not compiled in; port open is a no-op"), 2u);
    EXPECT_EQ(stored(), R"({"mappings":[],"open_ports":["early","X"]})");
    auto added = midi->add_mapping({3, MidiMsgType::Note, 60},
                                   target_of(R"({"type":"transport_play","value":"A"})"));
    ASSERT_TRUE(added);
    // The engine makes up the mapping's id, so the expected text is built around the one it
    // returned.
    EXPECT_EQ(stored(), R"({"mappings":[{"id":")" + added->id +
                            R"(","source":{"channel":3,"msg_type":"note","number":60},)"
                            R"("target":{"type":"transport_play","value":"A"}}],)"
                            R"("open_ports":["early","X"]})");
    // Saved again though nothing changed.
    store_text("overwritten");
    // An unknown id removes nothing but still writes the state, which is seen by the marker text
    // being replaced.
    midi->remove_mapping("no such id");
    EXPECT_NE(stored(), "overwritten");
    midi->remove_mapping(added->id);
    midi->close_port("early");
    // "Y" was never opened; closing it is no error and is logged like any other close.
    midi->close_port("Y");
    EXPECT_EQ(capture.count("[midi] Closed port: Y"), 1u);
    EXPECT_EQ(stored(), R"({"mappings":[],"open_ports":["X"]})");
}

TEST_F(MidiEngineTest, MessagesDriveTheMappingsThatMatch) {
    auto midi = make({}, true);
    auto *port = midi->virtual_port();
    ASSERT_TRUE(midi->open_port(platform::midi::kVirtualPortName));
    // Two sorts of target: `volume` takes a level from 0 to 1, while `play` and `pad` are
    // triggers, which fire with 1.0 or not at all.
    const MidiTarget volume = target_of(R"({"type":"master_volume"})");
    const MidiTarget play = target_of(R"({"type":"transport_play","value":"A"})");
    const MidiTarget pad = target_of(R"({"type":"pad_trigger","value":"pad2"})");
    ASSERT_TRUE(midi->add_mapping({0, MidiMsgType::Cc, 7}, volume));
    ASSERT_TRUE(midi->add_mapping({0, MidiMsgType::Note, 60}, play));
    ASSERT_TRUE(midi->add_mapping({2, MidiMsgType::Cc, 20}, pad));
    ASSERT_TRUE(midi->add_mapping({2, MidiMsgType::Note, 5}, volume));

    // The cases run in order on one engine, and the trigger cc rows depend on it because the
    // engine remembers whether the value was at 64 or above. 63 does nothing, 64 fires, 127 is
    // still above, 10 falls below and arms it again, 100 fires. In the bytes, the low half of the
    // status is the channel: 0xb2 is a control change on channel 2. Levels are the value divided
    // by 127.
    const struct {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::pair<const MidiTarget *, float>> want;
    } cases[] = {
        {"cc 7 at 0", {0xb0, 7, 0}, {{&volume, 0.0f}}},
        {"cc 7 at 127", {0xb0, 7, 127}, {{&volume, 1.0f}}},
        {"cc 7 at 64", {0xb0, 7, 64}, {{&volume, 64.0f / 127.0f}}},
        {"other channel", {0xb1, 7, 10}, {}},
        {"other controller", {0xb0, 8, 10}, {}},
        {"note of the same number", {0x90, 7, 10}, {}},
        {"note on plays", {0x90, 60, 100}, {{&play, 1.0f}}},
        {"note off", {0x80, 60, 100}, {}},
        {"note on at velocity 0", {0x90, 60, 0}, {}},
        {"note to a level: its velocity", {0x92, 5, 127}, {{&volume, 1.0f}}},
        {"trigger cc below 64", {0xb2, 20, 63}, {}},
        {"trigger cc crosses 64", {0xb2, 20, 64}, {{&pad, 1.0f}}},
        {"trigger cc stays above", {0xb2, 20, 127}, {}},
        {"trigger cc falls", {0xb2, 20, 10}, {}},
        {"trigger cc crosses again", {0xb2, 20, 100}, {{&pad, 1.0f}}},
        {"not a channel message", {0xe0, 0, 64}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(port->send(platform::midi::kVirtualPortName, c.bytes));
        // Read at once, without waiting: the test counts on send() having run the callback before
        // it returns.
        auto got = take_applied();
        // Must stop the test on a mismatch, since the loop below indexes `want` by the size of
        // `got`.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].target, *c.want[i].first);
            EXPECT_FLOAT_EQ(got[i].x, c.want[i].second);
        }
    }

    // Equal sources each drive their own mapping; a closed port drives none.
    ASSERT_TRUE(midi->add_mapping({0, MidiMsgType::Cc, 7}, volume));
    ASSERT_TRUE(
        port->send(platform::midi::kVirtualPortName, std::vector<std::uint8_t>{0xb0, 7, 1}));
    // Controller 7 on channel 0 now has two mappings, the one from the start of the test and the
    // one just added.
    EXPECT_EQ(take_applied().size(), 2u);
    midi->close_port(platform::midi::kVirtualPortName);
    // Sending to a closed port still succeeds; the message just reaches no one.
    ASSERT_TRUE(
        port->send(platform::midi::kVirtualPortName, std::vector<std::uint8_t>{0xb0, 7, 1}));
    EXPECT_TRUE(take_applied().empty());
}

TEST_F(MidiEngineTest, LearnReportsOneMessageOnlyWhileItWaits) {
    auto sequencer = std::make_unique<FakeSequencer>(std::set<std::string>{"Pad:ctl"});
    FakeSequencer *seq = sequencer.get();
    // hang bound: a short learn run, so that one can be seen to time out; the first message comes
    // microseconds after its start.
    auto midi = make(std::move(sequencer), false, 200ms);
    auto handle = std::make_shared<RecordingHandle>();
    // Set before the first start_learn(), because a run keeps the handle that is set when it
    // starts.
    midi->set_app_handle(handle);
    ASSERT_TRUE(midi->open_port("Pad:ctl"));
    const Message cc{MessageKind::ControlChange, 0, 21, 99};

    midi->start_learn();
    seq->deliver("Pad:ctl", cc);
    // The first message has ended the run, so this one finds nothing waiting. Should it be
    // reported late all the same, the comparison at the end of the test would show it.
    seq->deliver("Pad:ctl", {MessageKind::NoteOn, 1, 60, 5});
    ASSERT_TRUE(handle->wait_for(1));
    // The value is the raw 99 from the message, not the 0 to 1 level that mappings receive.
    EXPECT_EQ(handle->events(),
              std::vector<std::string>{
                  R"(midi_learn_result {"channel":0,"msg_type":"cc","number":21,"value":99})"});

    // Stopped, timed out, or a note off: nothing is reported.
    midi->start_learn();
    // Ends the run before any message, so the controller message that follows must go unreported.
    midi->stop_learn();
    seq->deliver("Pad:ctl", cc);
    midi->start_learn();
    seq->deliver("Pad:ctl", {MessageKind::NoteOff, 0, 60, 0});
    // hang bound: not a bound, outlasts the 200 ms learn run, whose worker wakes at its deadline.
    std::this_thread::sleep_for(1s); // well past the short wait
    seq->deliver("Pad:ctl", cc);
    // A second start replaces the first run; its message is reported once.
    midi->start_learn();
    midi->start_learn();
    seq->deliver("Pad:ctl", {MessageKind::NoteOn, 2, 40, 7});
    // The count includes the event from the first run, so this waits for exactly one more.
    ASSERT_TRUE(handle->wait_for(2));
    // hang bound: not a bound, the window in which a second report would come.
    std::this_thread::sleep_for(400ms);
    // Six messages were delivered and two are reported: the first of the first run and the one
    // sent after the double start.
    EXPECT_EQ(handle->events(),
              (std::vector<std::string>{
                  R"(midi_learn_result {"channel":0,"msg_type":"cc","number":21,"value":99})",
                  R"(midi_learn_result {"channel":2,"msg_type":"note","number":40,"value":7})"}));
}

TEST_F(MidiEngineTest, LearnWithoutAHandleReportsNothing) {
    // hang bound: the learn runs' length; the message comes microseconds after the start.
    auto midi = make({}, true, 2s);
    ASSERT_TRUE(midi->open_port(platform::midi::kVirtualPortName));
    midi->start_learn();
    auto handle = std::make_shared<RecordingHandle>();
    // Attached after the run started: that run keeps no handle.
    midi->set_app_handle(handle);
    // This message uses up the first run. Having no handle, that run reports nothing, and the
    // handle attached since does not change that.
    ASSERT_TRUE(midi->virtual_port()->send(platform::midi::kVirtualPortName,
                                           std::vector<std::uint8_t>{0xb0, 1, 1}));
    // A new run picks up the handle now set, so only controller 2 is reported.
    midi->start_learn();
    ASSERT_TRUE(midi->virtual_port()->send(platform::midi::kVirtualPortName,
                                           std::vector<std::uint8_t>{0xb0, 2, 2}));
    ASSERT_TRUE(handle->wait_for(1));
    // hang bound: not a bound, the window in which a second report would come.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(handle->events(),
              std::vector<std::string>{
                  R"(midi_learn_result {"channel":0,"msg_type":"cc","number":2,"value":2})"});
}

} // namespace
} // namespace zorvi::midi
