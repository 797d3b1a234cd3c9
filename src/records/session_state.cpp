/*
 * Connects the session records to the generic JSON codec, which follows their json_record tables.
 * Whole states go out through to_json_text and come back through visit_json_map; single decks are
 * read at a reader's cursor.
 */
#include "records/session_state.hpp"

namespace zorvi::records {

void DeckSessionState::serialize_json(json::JsonWriter &w) const {
    json::JsonCodec<DeckSessionState>::write(w, *this);
}

Result<DeckSessionState> DeckSessionState::from_json_text(json::TextReader &r) {
    return json::read_json_text<DeckSessionState>(r);
}

void SessionState::serialize_json(json::JsonWriter &w) const {
    json::JsonCodec<SessionState>::write(w, *this);
}

std::string SessionState::to_json_text() const {
    json::JsonWriter w;
    serialize_json(w);
    // The writer is local, so its buffer can be moved out.
    return std::move(w.buffer());
}

Result<SessionState> SessionState::visit_json_map(std::string_view text) {
    return json::parse_json<SessionState>(text);
}

} // namespace zorvi::records
