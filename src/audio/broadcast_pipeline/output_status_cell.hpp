#pragma once
// An output's status record behind its own mutex, shared by the pipeline's entry for the
// output, its worker and nothing else. Hold the mutex only for a few field reads and writes.
#include "records/output_status.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace zorvi::audio {

using records::OutputState;
using records::OutputStatus;

struct OutputStatusCell {
    mutable std::mutex mutex;
    OutputStatus status;

    OutputState state() const {
        std::lock_guard lock(mutex);
        return status.state;
    }
    void set_state(OutputState state) {
        std::lock_guard lock(mutex);
        status.state = state;
    }
    OutputStatus snapshot() const {
        std::lock_guard lock(mutex);
        return status;
    }
};

using SharedOutputStatus = std::shared_ptr<OutputStatusCell>;

inline SharedOutputStatus make_output_status(std::string id, std::string label,
                                             std::string output_type) {
    auto cell = std::make_shared<OutputStatusCell>();
    cell->status.id = std::move(id);
    cell->status.label = std::move(label);
    cell->status.output_type = std::move(output_type);
    return cell;
}

} // namespace zorvi::audio
