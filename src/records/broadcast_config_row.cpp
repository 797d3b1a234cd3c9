/*
 * Writes a stored row by handing it to its record codec.
 */
#include "records/broadcast_config_row.hpp"

namespace zorvi::records {

void BroadcastConfigRow::serialize_json(json::JsonWriter &w) const {
    json::JsonCodec<BroadcastConfigRow>::write(w, *this);
}

} // namespace zorvi::records
