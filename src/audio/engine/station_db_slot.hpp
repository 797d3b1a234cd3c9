#pragma once
// The content of the engine's station-database slot once zorvi.db is open. Live settings go
// through the writer, which holds its own database reference and never takes this slot.
#include "audio/engine/audio_engine.hpp"
#include "db/settings_writer.hpp"
#include "db/station_db.hpp"

#include <memory>

namespace zorvi::audio {

struct StationDbSlot {
    db::StationDb db;
    std::shared_ptr<db::SettingsWriter> writer;
};

} // namespace zorvi::audio
