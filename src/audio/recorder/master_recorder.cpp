/*
 * Takes commands and rendered audio blocks on one thread and turns them into programme files and
 * the compliance log. MasterRecorder is the callers' side: it queues commands, waits for replies
 * and owns the thread, while RecorderCore does the work and holds the recording state. Shared
 * cells carry the status back. A programme's writer goes from start_program through write_program,
 * perhaps with a change of file in continue_program, and leaves in a FinishJob. The end has a
 * fixed order: the block senders go, the thread ends and hands over its last file, then the
 * finisher is shut down.
 */
#include "audio/recorder/master_recorder.hpp"

#include "library/metadata/cover_art.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <variant>

namespace zorvi::audio {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMasterRecorderLog = "app_lib::audio::recorder";

// Returns a view into the caller's text, so it lives no longer than that text. For "  News \n" the
// first kept index is 2 and the last is 5, which gives 5 - 2 + 1 = 4 characters. Text of blanks
// alone gives an empty view.
std::string_view trim_space(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

} // namespace

// The monotonic clock shares its offset with whoever holds the pointer, so a later change shows in
// the next reading. A null pointer means no offset, and the calendar clock is not moved by it at
// all.
RecorderClock RecorderClock::system(std::shared_ptr<const std::atomic<int64_t>> offset_ns) {
    RecorderClock c;
    c.monotonic = [offset = std::move(offset_ns)] {
        auto now = std::chrono::steady_clock::now();
        if (offset)
            now += std::chrono::nanoseconds(offset->load(std::memory_order_relaxed));
        return now;
    };
    c.calendar = [] { return std::chrono::system_clock::now(); };
    return c;
}

// Two sources end in the same test: the bytes must be recognised as an image, and the type stored
// is the recognised one. A refusal at any step gives no cover and no error, so bad artwork does
// not stop the other tags from being written.
std::optional<library::CoverPicture> cover_from_artwork(std::string_view url) {
    if (url.starts_with("data:")) {
        if (url.size() <= 10 || !url.starts_with("data:image/") ||
            url.find(";base64,") == std::string_view::npos)
            return std::nullopt;
        auto picture = library::parse_cover_art_argument(url);
        if (!picture)
            return std::nullopt;
        // The type the text claims counts for nothing: the bytes say what they are.
        auto mime = library::sniff_image_mime(picture->bytes);
        if (!mime)
            return std::nullopt;
        picture->mime = std::string(*mime);
        return picture;
    }
    if (!platform::validate_user_path(url))
        return std::nullopt;
    const fs::path path{std::string(url)};
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    // The size is asked before reading, so an oversized file is turned away without loading it
    // into memory.
    const auto size = fs::file_size(path, ec);
    if (ec || size > library::kMaxPictureBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // The buffer iterators bypass the stream's own flags, so what shows here is a file that could
    // not be opened.
    if (!in.eof() && in.fail())
        return std::nullopt;
    // The file may have grown since its size was asked, so the limit is applied again to what was
    // really read.
    if (bytes.size() > library::kMaxPictureBytes)
        return std::nullopt;
    auto mime = library::sniff_image_mime(bytes);
    if (!mime)
        return std::nullopt;
    return library::CoverPicture{std::move(bytes), std::string(*mime)};
}

// A blank subtitle counts as none: title "Morning" with subtitle " Jazz " becomes "Morning -
// Jazz", with "  " it stays "Morning". The album takes the title without the subtitle.
library::AudioTagValues master_recording_tags(const StartProgram &p, const std::tm &local) {
    library::AudioTagValues v;
    const std::string_view subtitle = p.subtitle ? trim_space(*p.subtitle) : std::string_view();
    v.title = subtitle.empty() ? p.title : fmt::format("{} - {}", p.title, subtitle);
    v.artist = p.host_name;
    v.album = p.title;
    v.genre = "Broadcast Master";
    char year[8];
    // strftime returns 0 when the text does not fit the buffer, and the year is then left unset. A
    // tm_year of 124 is printed as "2024" and stored as 2024.
    if (std::strftime(year, sizeof year, "%Y", &local) > 0) {
        char *end = nullptr;
        const unsigned long y = std::strtoul(year, &end, 10);
        if (end && *end == '\0')
            v.year = static_cast<uint32_t>(y);
    }
    if (p.artwork_url)
        v.picture = cover_from_artwork(*p.artwork_url);
    return v;
}

// compliance_ is built from cells_ because the parameter has been moved from by then. That relies
// on cells_ being declared before compliance_ in the class, and on a non-null pointer.
RecorderCore::RecorderCore(std::shared_ptr<RecorderCells> cells, RecorderClock clock,
                           RecorderEnvironment env, std::shared_ptr<ProgramFinisher> finisher)
    : cells_(std::move(cells)), clock_(clock), env_(env), finisher_(std::move(finisher)),
      compliance_(*cells_, clock, env) {}

// Reads program_active, so callers must store that cell first. The flag stays up after a programme
// stops if the compliance logger is still configured.
void RecorderCore::refresh_recording_active() {
    cells_->recording_active->store(cells_->program_active.load() || compliance_.configured());
}

// A non-zero hint wins, then the rate of the last block, then 48000. With a hint of 0 and a last
// block at 44100, the file is opened at 44100.
uint32_t RecorderCore::rate_for_open() const {
    if (env_.rate_hint)
        if (uint32_t hint = env_.rate_hint())
            return hint;
    return last_rate_ ? last_rate_ : 48000;
}

// What is neither a start nor a stop is taken as ConfigureCompliance. std::get throws for another
// alternative, so a new command type needs its own branch before this one.
void RecorderCore::handle(RecorderCommand command) {
    if (auto *start = std::get_if<StartProgram>(&command))
        start_program(std::move(*start));
    else if (auto *stop = std::get_if<StopProgram>(&command))
        stop_program(std::move(*stop));
    else
        compliance_.configure(std::get<ConfigureCompliance>(command));
}

// Moves the writer and fields out of `program`, which must not be used as a recording afterwards.
// With a finisher the call only queues the job; without one it returns when the file has been
// tagged.
void RecorderCore::finish_program(
    Program &program, std::optional<platform::Sender<std::optional<std::string>>> reply) {
    FinishJob job{std::move(program.writer), std::move(program.fields), std::move(reply)};
    // Only the reply passed in may answer for this job, so a sender still sitting in the
    // programme's fields is dropped.
    job.fields.reply.reset();
    if (finisher_)
        finisher_->submit(std::move(job));
    else
        finish_and_tag(job, clock_);
}

// Leaves the sample, byte and rate cells as they are; the next start sets them afresh. Callers
// follow it with refresh_recording_active, which depends on program_active.
void RecorderCore::clear_program_cells() {
    cells_->program_active.store(false);
    cells_->program_title.set(std::nullopt);
    cells_->program_file_path.set(std::nullopt);
    cells_->program_error.set(std::nullopt);
}

// A running programme is finished before the new file is opened, so it ends even when that open
// fails. The reply carries the error text, or nothing when the recording has started.
void RecorderCore::start_program(StartProgram command) {
    const bool replaced = program_.has_value();
    if (program_) {
        Program old = std::move(*program_);
        // Moving out of an optional leaves it engaged, so it has to be reset for program_ to read
        // as not recording. The other places that move a Program out do the same.
        program_.reset();
        finish_program(old, std::nullopt);
    }
    auto reply = std::move(command.reply);
    // The sender is taken out of the fields and the optional emptied, because the fields are kept
    // and copied for as long as the programme runs.
    command.reply.reset();
    const fs::path wanted = fs::path(command.folder) /
                            program_file_name(command.title, command.format, clock_.local_now());
    const fs::path path = free_recording_path(wanted);
    auto opened = RecordingWriter::open(path, command.format, rate_for_open(), command.bitrate_kbps,
                                        env_.wav_size_field_max);
    if (!opened) {
        log::error(kMasterRecorderLog, "[recorder] Failed to start program recording: {}",
                   opened.error().text());
        // Nothing records now: the status must not name the file just finished.
        if (replaced) {
            clear_program_cells();
            refresh_recording_active();
        }
        // The caller may have given up waiting by now, so the result of the send is ignored.
        if (reply)
            (void)reply->try_send(opened.error().text());
        return;
    }
    cells_->program_title.set(command.title);
    cells_->program_file_path.set(path.string());
    cells_->program_samples.store(0);
    cells_->program_bytes.store(0);
    cells_->program_rate.store(opened->sample_rate());
    // Set after the name, counts and rate, so that when nothing was recording before, a reader who
    // sees it set finds the values of this file.
    cells_->program_active.store(true);
    // `wanted` is kept beside the path really used, since later files of the same programme are
    // named from it.
    program_.emplace(Program{std::move(*opened), std::move(command), wanted});
    program_failing_ = false;
    cells_->program_error.set(std::nullopt);
    refresh_recording_active();
    log::info(kMasterRecorderLog, "[recorder] Started program recording: {}", path.string());
    if (reply)
        (void)reply->try_send(std::nullopt);
}

// The cells are cleared first, so the status shows no programme while its file may still be in the
// finisher's queue. With nothing recording the reply is empty, the same answer as for a finish
// that failed.
void RecorderCore::stop_program(StopProgram command) {
    clear_program_cells();
    refresh_recording_active();
    if (!program_) {
        (void)command.reply.try_send(std::nullopt);
        return;
    }
    Program current = std::move(*program_);
    program_.reset();
    // The finisher replies once the file is finished and tagged.
    finish_program(current, std::move(command.reply));
}

// Needs a running programme. Closes its file and goes on in a new one with the same fields. After
// false program_ is empty, so the caller must return without touching it.
bool RecorderCore::continue_program(uint32_t rate) {
    Program &p = *program_;
    {
        // The next file takes the programme's fields; the finished one keeps a copy.
        Program done{std::move(p.writer), p.fields, p.wanted};
        finish_program(done, std::nullopt);
    }
    // Starts again from the wanted name, not from the last file's path, so suffixes do not pile up
    // over several files.
    const fs::path path = free_recording_path(p.wanted);
    auto opened = RecordingWriter::open(path, p.fields.format, rate, p.fields.bitrate_kbps,
                                        env_.wav_size_field_max);
    if (!opened) {
        log::error(kMasterRecorderLog, "[recorder] Failed to start program recording: {}",
                   opened.error().text());
        // The old writer has already gone to be finished, so the programme ends here and the
        // status is cleared with it.
        program_.reset();
        clear_program_cells();
        refresh_recording_active();
        return false;
    }
    p.writer = std::move(*opened);
    cells_->program_file_path.set(path.string());
    cells_->program_samples.store(0);
    cells_->program_bytes.store(0);
    cells_->program_rate.store(rate);
    log::info(kMasterRecorderLog, "[recorder] Program recording continues in {}", path.string());
    return true;
}

// Splits a block over as many files as it needs. With 1024 samples and room for 600, the first
// pass writes 600, a new file is opened, and the next pass writes the other 424 there if it has
// the room.
void RecorderCore::write_program(std::span<const float> samples, uint32_t rate) {
    // A file has one sample rate, so a change of rate starts a new file before any sample of this
    // block is written.
    if (program_->writer.sample_rate() != rate && !continue_program(rate))
        return;
    size_t done = 0;
    while (done < samples.size()) {
        RecordingWriter &w = program_->writer;
        const size_t take =
            static_cast<size_t>(std::min<uint64_t>(samples.size() - done, w.samples_left()));
        // A block that ends exactly at the limit opens no new file. The next block then finds no
        // room, takes 0 samples and falls through to continue_program below.
        if (take > 0) {
            auto r = w.write_block(samples.subspan(done, take));
            // Only what the file holds (or its buffer, at most one) is counted.
            cells_->program_samples.store(w.samples_written());
            cells_->program_bytes.store(w.bytes_written());
            if (!r) {
                // A full disk fails every block until space returns: said once, and shown in
                // the status until a write succeeds.
                if (!program_failing_) {
                    log::warn(kMasterRecorderLog, "[recorder] Error writing program samples: {}",
                              r.error().text());
                    cells_->program_error.set(r.error().text());
                }
                program_failing_ = true;
                return; // the next block is tried again
            }
            // The writer's own state is asked as well as the result of this write, so the error
            // stays in the status until both are good.
            if (program_failing_ && !w.failing()) {
                program_failing_ = false;
                cells_->program_error.set(std::nullopt);
                log::info(kMasterRecorderLog, "[recorder] Program recording writes again: {}",
                          w.final_path().string());
            }
            done += take;
        } else if (w.bytes_written() == 0) {
            return; // a fresh file with no room: nothing more fits anywhere
        }
        if (done < samples.size()) {
            log::info(kMasterRecorderLog, "[recorder] WAV size limit reached in {}",
                      w.final_path().string());
            if (!continue_program(rate))
                return;
        }
    }
}

// A block without a rate gets the one a new file would be opened with, and that is remembered as
// the last rate. The compliance logger is called for empty blocks too, the programme only for
// blocks with samples.
void RecorderCore::on_block(const TapBlock &block) {
    const uint32_t rate = block.sample_rate ? block.sample_rate : rate_for_open();
    last_rate_ = rate;
    std::span<const float> samples(block.samples);
    if (program_ && !samples.empty())
        write_program(samples, rate);
    compliance_.on_block(samples, rate);
}

// Returning early leaves drops_logged_ alone, so drops inside the interval add up for a later
// line. With 10 logged and a total of 14, the next line says 4, and 14 in total.
void RecorderCore::log_drops() {
    const uint64_t total = cells_->dropped_blocks->load(std::memory_order_relaxed);
    if (total == drops_logged_)
        return;
    const auto now = clock_.monotonic();
    if (last_drop_log_ && now - *last_drop_log_ < kDropLogInterval)
        return;
    last_drop_log_ = now;
    log::warn(kMasterRecorderLog,
              "[recorder] Dropped {} block(s) the recorder could not take ({} in total)",
              total - drops_logged_, total);
    drops_logged_ = total;
}

void RecorderCore::tick() {
    log_drops();
    compliance_.tick();
}

// No caller waits for this last programme, so it is finished without a reply. The finisher must
// still be running or able to do the job in the call, which is why it is shut down after this
// thread.
void RecorderCore::end() {
    if (program_) {
        Program last = std::move(*program_);
        program_.reset();
        finish_program(last, std::nullopt);
    }
    compliance_.finish();
    log_drops();
}

// Defined only here, so other code cannot make one. That keeps the constructor public for
// make_shared while create stays the way to get a recorder.
struct MasterRecorder::Private {};

MasterRecorder::MasterRecorder(Private)
    : cells_(std::make_shared<RecorderCells>()),
      clock_offset_ns_(std::make_shared<std::atomic<int64_t>>(0)),
      done_(std::make_shared<ThreadDone>()) {}

std::shared_ptr<MasterRecorder> MasterRecorder::create(std::function<uint32_t()> rate_hint) {
    auto recorder = std::make_shared<MasterRecorder>(Private{});
    auto [command_tx, command_rx] = platform::bounded_channel<RecorderCommand>(kCommandCapacity);
    auto [block_tx, block_rx] = tap_channel(kBlockCapacity);
    recorder->commands_ = std::move(command_tx);
    recorder->block_sender_ = std::move(block_tx);
    // Copies of this clock go to the finisher and the core, and all of them share the one offset.
    const RecorderClock clock = RecorderClock::system(recorder->clock_offset_ns_);
    recorder->finisher_ = std::make_shared<ProgramFinisher>(clock);

    RecorderEnvironment env;
    env.disk_free = measure_disk_free;
    // Called on the recorder thread, so it must be fit for that and stay valid until the thread
    // has ended.
    env.rate_hint = std::move(rate_hint);
    struct Loop {
        platform::Receiver<RecorderCommand> commands;
        TapReceiver blocks;
        RecorderCore core;
    };
    // The thread holds this object and `done`, not the MasterRecorder. It can therefore run on
    // after a shutdown that timed out, and it does not keep its owner alive.
    auto loop = std::make_shared<Loop>(
        Loop{std::move(command_rx), std::move(block_rx),
             RecorderCore(recorder->cells_, clock, std::move(env), recorder->finisher_)});
    auto done = recorder->done_;
    recorder->thread_ = platform::spawn_named(
        "zorvi-master-recorder",
        [loop, done] {
            for (;;) {
                loop->core.tick();
                // A queued command always goes before the next block.
                auto [status, command] = loop->commands.try_recv();
                if (status == platform::RecvStatus::Ok) {
                    loop->core.handle(std::move(*command));
                    continue;
                }
                // Bounds the wait for a command while no blocks arrive: one queued just after the
                // check above is seen about 50 ms later at most.
                auto block = loop->blocks.recv_timeout(std::chrono::milliseconds(50));
                if (!block) {
                    // The closed block channel is the only way out of the loop; a closed command
                    // channel just reads as no command.
                    if (loop->blocks.closed())
                        break;
                    continue;
                }
                loop->core.on_block(**block);
                // The core reads the samples in place through a span, so the block is released
                // only after on_block has returned.
                block->release();
            }
            loop->core.end();
            // Free the channels before telling the owner we are done.
            loop->blocks = TapReceiver();
            loop->commands = platform::Receiver<RecorderCommand>();
            {
                // Set under the lock, so shutdown cannot test the flag, miss the change and then
                // sleep through the notify.
                std::lock_guard lock(done->mutex);
                done->done = true;
            }
            done->cv.notify_all();
        },
        "failed to spawn thread");
    return recorder;
}

MasterRecorder::~MasterRecorder() {
    shutdown(std::chrono::milliseconds(2000));
}

// The lock keeps the copy from racing with shutdown, which resets the sender. A clone that is kept
// holds the channel open and so keeps the thread from ending.
TapSender MasterRecorder::clone_block_sender() {
    std::lock_guard lock(block_sender_mutex_);
    return block_sender_;
}

Result<void> MasterRecorder::start_program_recording(StartProgram command) {
    // Room for one answer lets the recorder thread leave it there without waiting, even if this
    // caller is not receiving yet.
    auto [reply_tx, reply_rx] = platform::bounded_channel<std::optional<std::string>>(1);
    command.reply = std::move(reply_tx);
    platform::Sender<RecorderCommand> sender = commands_;
    if (sender.send(RecorderCommand{std::move(command)}) != platform::SendStatus::Ok)
        return fail("Failed to send StartProgram: sending on a disconnected channel");
    auto [status, reply] = reply_rx.recv_timeout(std::chrono::seconds(5));
    // The outer optional says whether an answer came, the inner one whether it holds an error
    // text. Only that text is reported as a failed start.
    if (status == platform::RecvStatus::Ok && reply && *reply)
        return fail(fmt::format("Failed to start program recording: {}", **reply));
    return {};
}

// An empty result can mean no programme, a failed finish or no answer in time. After a timeout a
// queued stop still takes effect.
std::optional<std::string> MasterRecorder::stop_program_recording() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto [reply_tx, reply_rx] = platform::bounded_channel<std::optional<std::string>>(1);
    platform::Sender<RecorderCommand> sender = commands_;
    if (sender.send_timeout(RecorderCommand{StopProgram{std::move(reply_tx)}},
                            std::chrono::seconds(5)) != platform::SendStatus::Ok)
        return std::nullopt;
    // The 5 seconds cover both steps: if queueing took 2, about 3 are left for the reply. The
    // lower bound of zero keeps a passed deadline from giving a negative wait.
    auto [status, reply] = reply_rx.recv_timeout(std::max(
        deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    if (status != platform::RecvStatus::Ok || !reply)
        return std::nullopt;
    return *reply;
}

MasterRecorderStatus MasterRecorder::status(const fs::path &default_folder) const {
    return cells_->status(default_folder);
}

// One deadline covers every step, and `left` works out anew what remains of it. False means a step
// was not confirmed in time, though commands already queued are still carried out.
bool MasterRecorder::finish_recordings(std::chrono::steady_clock::time_point deadline) {
    auto left = [&] {
        return std::max(deadline - std::chrono::steady_clock::now(),
                        std::chrono::steady_clock::duration::zero());
    };
    platform::Sender<RecorderCommand> sender = commands_;
    ConfigureCompliance off;
    off.enabled = false;
    if (sender.send_timeout(RecorderCommand{std::move(off)}, left()) != platform::SendStatus::Ok)
        return false;
    // Commands are served in order: the reply to this one means both are done.
    auto [reply_tx, reply_rx] = platform::bounded_channel<std::optional<std::string>>(1);
    if (sender.send_timeout(RecorderCommand{StopProgram{std::move(reply_tx)}}, left()) !=
        platform::SendStatus::Ok)
        return false;
    auto [status, reply] = reply_rx.recv_timeout(left());
    // Only the arrival of the reply counts. An empty one, from no programme or a failed finish,
    // does not make the close fail.
    if (status != platform::RecvStatus::Ok)
        return false;
    // Files handed over before (a replaced programme) are done too.
    return !finisher_ || finisher_->wait_idle(deadline);
}

void MasterRecorder::set_tag_delay(std::chrono::milliseconds delay) {
    if (finisher_)
        finisher_->set_tag_delay(delay);
}

void MasterRecorder::advance_clock(std::chrono::seconds by) {
    clock_offset_ns_->fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count());
}

// `bound` is for the thread and the finisher together. Calling it again after both have ended
// returns true at once.
bool MasterRecorder::shutdown(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    {
        std::lock_guard lock(block_sender_mutex_);
        block_sender_.reset();
    }
    // The recorder thread hands its last files to the finisher, which ends after them.
    auto finish_then = [&](bool thread_ended) {
        if (!finisher_)
            return thread_ended;
        // With a bound of 2000 ms and a thread that took 1500, the finisher gets the remaining
        // 500.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - std::chrono::steady_clock::now(),
                     std::chrono::steady_clock::duration::zero()));
        const bool finished = finisher_->shutdown(left);
        return thread_ended && finished;
    };
    if (!thread_.joinable())
        return finish_then(true);
    bool ended;
    {
        std::unique_lock lock(done_->mutex);
        // The predicate is tested before sleeping, so a thread that ended earlier is noticed at
        // once.
        ended = done_->cv.wait_for(lock, bound, [&] { return done_->done; });
    }
    if (ended) {
        thread_.join();
    } else {
        log::warn(kMasterRecorderLog,
                  "[recorder] zorvi-master-recorder did not end in time; leaving it running");
        platform::let_go(thread_, platform::Unjoined::BoundedStop);
        // The finisher stays for the files the thread may still hand over.
        return false;
    }
    return finish_then(ended);
}

// A thread that has ended but was not yet joined is still joinable, so the done flag is needed to
// tell the two apart.
bool MasterRecorder::thread_running() const {
    std::lock_guard lock(done_->mutex);
    return thread_.joinable() && !done_->done;
}

} // namespace zorvi::audio
