#pragma once
// Programme recording, the recorder's status and the compliance logger switch.
#include "app/commands/adapter.hpp"
#include "app/results.hpp"
#include "platform/error.hpp"

#include <optional>
#include <string>

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app::commands {

struct StartProgramArgs {
    std::string program_id;
    std::string title;
    std::optional<std::string> host_name;
    std::optional<std::string> subtitle;
    std::optional<std::string> artwork_url;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = StartProgramArgs;
        return j::record<A>("StartProgramArgs", j::field("programId", &A::program_id),
                            j::field("title", &A::title), j::field("hostName", &A::host_name),
                            j::field("subtitle", &A::subtitle),
                            j::field("artworkUrl", &A::artwork_url));
    }
};

// Sends StartProgram with the folder, format and bit rate of the settings; "started" once the
// recorder has opened the file (or not answered within 5 s), else the error of its open.
Result<std::string> begin_program_recording(studio::AudioEngine &e, StartProgramArgs a);
// The finished file's path, or none (no recording, a failed finish, or no answer in 5 s).
std::optional<std::string> stop_program_recording(studio::AudioEngine &e);
// Creates the default compliance folder on every call.
MasterRecorderStatus get_master_recorder_status(studio::AudioEngine &e);
// Stored settings with `complianceLoggerEnabled` changed, saved and applied. Settings that are
// there but cannot be read are not replaced by defaults: the command fails, nothing changes.
Result<void> set_compliance_logger(studio::AudioEngine &e, const EnabledArg &a);

} // namespace zorvi::app::commands
