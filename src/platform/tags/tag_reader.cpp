/*
 * Reads the text items of one tag from an audio file through TagLib. read_tag_items opens the
 * file, choose_tag picks one tag by file class and a fixed order of preference, and read_items
 * copies its values out. Values from different tags are not merged: a field missing in the chosen
 * tag stays empty even if another tag has it. The chosen tag belongs to the open file, so the
 * copying is done before the FileRef goes away.
 */
#include "platform/tags/tag_reader.hpp"

#include "platform/log.hpp"

#include <aifffile.h>
#include <apefile.h>
#include <apetag.h>
#include <fileref.h>
#include <flacfile.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <infotag.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <oggfile.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <tpropertymap.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <wavpackfile.h>
#include <xiphcomment.h>

#include <sys/stat.h>

#include <exception>

namespace zorvi::platform::tags {

namespace {

constexpr const char *kTagReaderLog = "app_lib::platform::tags";

// A borrowed tag with its kind. The kind must match the tag's real class, since read_items relies
// on it for its static_casts; a null tag means none was found.
struct Chosen {
    TagLib::Tag *tag = nullptr;
    TagKind kind = TagKind::Other;
};

Chosen choose_tag(TagLib::File *file) {
    if (auto *f = dynamic_cast<TagLib::MPEG::File *>(file)) {
        // The first tag present wins, even if it holds few fields. pictures_of and write_into in
        // the tag editor follow the same order, so a change here has to be made there too.
        if (f->hasID3v2Tag())
            return {f->ID3v2Tag(), TagKind::Id3v2};
        if (f->hasID3v1Tag())
            return {f->ID3v1Tag(), TagKind::Id3v1};
        if (f->hasAPETag())
            return {f->APETag(), TagKind::Ape};
        return {};
    }
    if (auto *f = dynamic_cast<TagLib::FLAC::File *>(file)) {
        if (f->hasXiphComment())
            return {f->xiphComment(), TagKind::Xiph};
        if (f->hasID3v2Tag())
            return {f->ID3v2Tag(), TagKind::Id3v2};
        if (f->hasID3v1Tag())
            return {f->ID3v1Tag(), TagKind::Id3v1};
        return {};
    }
    if (auto *f = dynamic_cast<TagLib::MP4::File *>(file)) {
        if (f->hasMP4Tag())
            return {f->tag(), TagKind::Mp4};
        return {};
    }
    if (auto *f = dynamic_cast<TagLib::Ogg::File *>(file)) {
        // The shared Ogg base class covers the Ogg codecs in one branch, as long as their tag is a
        // Xiph comment.
        if (auto *x = dynamic_cast<TagLib::Ogg::XiphComment *>(f->tag()))
            return {x, TagKind::Xiph};
        return {};
    }
    if (auto *f = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        if (f->hasID3v2Tag())
            return {f->ID3v2Tag(), TagKind::Id3v2};
        if (f->hasInfoTag())
            return {f->InfoTag(), TagKind::RiffInfo};
        return {};
    }
    if (auto *f = dynamic_cast<TagLib::RIFF::AIFF::File *>(file)) {
        if (f->hasID3v2Tag())
            return {f->tag(), TagKind::Id3v2};
        return {};
    }
    if (auto *f = dynamic_cast<TagLib::APE::File *>(file)) {
        if (f->hasAPETag())
            return {f->APETag(), TagKind::Ape};
        if (f->hasID3v1Tag())
            return {f->ID3v1Tag(), TagKind::Id3v1};
        return {};
    }
    if (auto *f = dynamic_cast<TagLib::WavPack::File *>(file)) {
        if (f->hasAPETag())
            return {f->APETag(), TagKind::Ape};
        if (f->hasID3v1Tag())
            return {f->ID3v1Tag(), TagKind::Id3v1};
        return {};
    }
    // TagLib may return a tag object for a file that has none, so an empty one counts as no tag.
    if (file->tag() && !file->tag()->isEmpty())
        return {file->tag(), TagKind::Other};
    return {};
}

std::string tag_reader_utf8(const TagLib::String &s) {
    return s.to8Bit(true);
}

// With several values the first one is taken: ARTIST with "A" and "B" gives "A". A value that is
// present but empty gives an empty string, not nullopt.
std::optional<std::string> first(const TagLib::PropertyMap &map, const char *key) {
    auto it = map.find(key);
    if (it == map.end() || it->second.isEmpty())
        return std::nullopt;
    return tag_reader_utf8(it->second.front());
}

std::optional<std::string> xiph_field(TagLib::Ogg::XiphComment *x, const char *key) {
    // TagLib stores Xiph field names in upper case, so keys must be passed that way.
    const auto &fields = x->fieldListMap();
    auto it = fields.find(key);
    if (it == fields.end() || it->second.isEmpty())
        return std::nullopt;
    return tag_reader_utf8(it->second.front());
}

std::optional<std::string> mp4_freeform(TagLib::MP4::Tag *t, const char *name) {
    // The full atom name is prefix plus name, for example "----:com.apple.iTunes:BPM". The lookup
    // is case-sensitive.
    const std::string key = std::string("----:com.apple.iTunes:") + name;
    if (!t->contains(key))
        return std::nullopt;
    auto list = t->item(key).toStringList();
    if (list.isEmpty())
        return std::nullopt;
    return tag_reader_utf8(list.front());
}

// The plain tag accessors return an empty string for a missing field, so empty is taken as absent
// here.
std::optional<std::string> nonempty(const TagLib::String &s) {
    if (s.isEmpty())
        return std::nullopt;
    return tag_reader_utf8(s);
}

RawTagItems read_items(const Chosen &chosen) {
    RawTagItems out;
    out.kind = chosen.kind;
    TagLib::Tag *tag = chosen.tag;
    // These two kinds use the accessors shared by all tags; the others go through the property
    // map, where several values stay separate.
    if (chosen.kind == TagKind::RiffInfo || chosen.kind == TagKind::Other) {
        out.title = nonempty(tag->title());
        out.artist = nonempty(tag->artist());
        out.album = nonempty(tag->album());
        out.genre = nonempty(tag->genre());
    } else {
        const TagLib::PropertyMap props = tag->properties();
        out.title = first(props, "TITLE");
        out.artist = first(props, "ARTIST");
        out.album = first(props, "ALBUM");
        out.genre = first(props, "GENRE");
    }
    // TagLib gives 0 when there is no year, so 0 leaves the field unset.
    if (unsigned y = tag->year(); y != 0)
        out.year = y;

    switch (chosen.kind) {
    case TagKind::Id3v2: {
        // The cast relies on choose_tag pairing this kind with an ID3v2 tag.
        auto *t = static_cast<TagLib::ID3v2::Tag *>(tag);
        const auto &frames = t->frameListMap();
        // The musical key is read straight from its ID3v2 frame. No decimal BPM is set for this
        // kind.
        auto it = frames.find("TKEY");
        if (it != frames.end() && !it->second.isEmpty())
            out.initial_key = tag_reader_utf8(it->second.front()->toString());
        break;
    }
    case TagKind::Xiph: {
        auto *x = static_cast<TagLib::Ogg::XiphComment *>(tag);
        // Both values stay as text; nothing is parsed or checked here.
        out.initial_key = xiph_field(x, "INITIALKEY");
        out.decimal_bpm = xiph_field(x, "BPM");
        break;
    }
    case TagKind::Mp4: {
        auto *t = static_cast<TagLib::MP4::Tag *>(tag);
        out.initial_key = mp4_freeform(t, "initialkey");
        out.decimal_bpm = mp4_freeform(t, "BPM");
        break;
    }
    default:
        break;
    }
    return out;
}

} // namespace

std::optional<RawTagItems> read_tag_items(const std::string &path) {
    // TagLib opens with a blocking fopen: a FIFO or device would stall the caller.
    struct stat st {};
    // A NUL inside the path would cut it short at c_str(), so such a path is refused before stat.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    try {
        TagLib::FileRef ref(path.c_str(), /*readAudioProperties=*/false);
        if (ref.isNull() || !ref.file() || !ref.file()->isValid())
            return std::nullopt;
        Chosen chosen = choose_tag(ref.file());
        if (!chosen.tag)
            return std::nullopt;
        // Returns copied strings, which stay valid after ref has closed the file.
        return read_items(chosen);
    } catch (const std::exception &e) {
        log::debug(kTagReaderLog, "[tags] reading '{}' failed: {}", path, e.what());
        return std::nullopt;
    }
}

} // namespace zorvi::platform::tags
