/*
 * Reads a track's length and embedded pictures through TagLib, and writes text fields and a front
 * cover back into the file. Each public function first rejects paths that are not regular files
 * and turns standard exceptions into an empty result or a failure code. Reading and writing
 * dispatch on the concrete file class: pictures_of finds the tag that counts, write_into the tag
 * kind to change. In write_into the order matters: a tag new to the file is filled from the older
 * one, then the given fields are set, then the picture, and the save comes last.
 */
#include "platform/tags/tag_editor.hpp"

#include "platform/log.hpp"

#include <aifffile.h>
#include <apetag.h>
#include <attachedpictureframe.h>
#include <fileref.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <infotag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <oggfile.h>
#include <tag.h>
#include <tfilestream.h>
#include <tpropertymap.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <sys/stat.h>

#include <exception>
#include <memory>

namespace zorvi::platform::tags {

namespace {

constexpr const char *kTagEditorLog = "app_lib::platform::tags";

// TagLib opens with a blocking fopen: only regular files are handed to it.
bool is_regular_file(const std::string &path) {
    struct stat st {};
    // c_str() ends at the first NUL, so a path with one inside would name a different, shorter
    // path. stat follows links, so a link to a regular file passes.
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

std::vector<std::uint8_t> bytes_of(const TagLib::ByteVector &v) {
    // Copies the bytes, so the result outlives the TagLib file they came from.
    return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t *>(v.data()),
                                     reinterpret_cast<const std::uint8_t *>(v.data()) + v.size());
}

TagLib::ByteVector byte_vector(const std::vector<std::uint8_t> &v) {
    return TagLib::ByteVector(reinterpret_cast<const char *>(v.data()),
                              static_cast<unsigned int>(v.size()));
}

TagLib::String utf8(const std::string &s) {
    // Without the explicit encoding TagLib would read the bytes as Latin-1.
    return TagLib::String(s, TagLib::String::UTF8);
}

void add_id3v2_pictures(TagLib::ID3v2::Tag *tag, std::vector<TagPicture> &out, size_t max) {
    for (auto *frame : tag->frameList("APIC")) {
        auto *pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame);
        // The cast gives null for a frame that TagLib did not build as an attached picture. The
        // limit is inclusive: a picture of exactly max bytes is kept.
        if (!pic || pic->picture().size() > max)
            continue;
        out.push_back({static_cast<int>(pic->type()), pic->mimeType().to8Bit(true),
                       bytes_of(pic->picture())});
    }
}

// Serves both picture sources: the picture blocks of a FLAC file and the pictures held inside a
// Xiph comment.
void add_flac_pictures(const TagLib::List<TagLib::FLAC::Picture *> &list,
                       std::vector<TagPicture> &out, size_t max) {
    for (auto *pic : list) {
        if (!pic || pic->data().size() > max)
            continue;
        out.push_back(
            {static_cast<int>(pic->type()), pic->mimeType().to8Bit(true), bytes_of(pic->data())});
    }
}

std::string mp4_mime(TagLib::MP4::CoverArt::Format f) {
    switch (f) {
    case TagLib::MP4::CoverArt::JPEG:
        return "image/jpeg";
    case TagLib::MP4::CoverArt::PNG:
        return "image/png";
    case TagLib::MP4::CoverArt::BMP:
        return "image/bmp";
    case TagLib::MP4::CoverArt::GIF:
        return "image/gif";
    default:
        // A format outside the four gives an empty type; the picture itself is still returned.
        return "";
    }
}

// Pictures of the chosen tag (the same choice as the text items); none without a tag.
std::optional<std::vector<TagPicture>> pictures_of(TagLib::File *file, size_t max) {
    // An empty list and nullopt mean different things here: a tag without usable pictures gives
    // the empty list, a file without a tag gives nullopt.
    std::vector<TagPicture> out;
    if (auto *f = dynamic_cast<TagLib::MPEG::File *>(file)) {
        if (f->hasID3v2Tag())
            add_id3v2_pictures(f->ID3v2Tag(), out, max);
        else if (!f->hasID3v1Tag() && !f->hasAPETag())
            return std::nullopt;
        // With just an ID3v1 or APE tag the list is empty, as pictures are taken from ID3v2 alone
        // in this branch.
        return out;
    }
    if (auto *f = dynamic_cast<TagLib::FLAC::File *>(file)) {
        if (f->hasXiphComment()) {
            // The file's own picture blocks come before those in the comment. A cover written by
            // write_into goes into the blocks, so it is read back at position 0.
            add_flac_pictures(f->pictureList(), out, max);
            add_flac_pictures(f->xiphComment()->pictureList(), out, max);
        } else if (f->hasID3v2Tag()) {
            add_id3v2_pictures(f->ID3v2Tag(), out, max);
        } else if (!f->hasID3v1Tag()) {
            // Picture blocks alone still belong with the (absent) comment block.
            add_flac_pictures(f->pictureList(), out, max);
            if (out.empty())
                return std::nullopt;
        }
        return out;
    }
    if (auto *f = dynamic_cast<TagLib::MP4::File *>(file)) {
        if (!f->hasMP4Tag())
            return std::nullopt;
        auto *tag = f->tag();
        if (tag->contains("covr")) {
            for (const auto &art : tag->item("covr").toCoverArtList()) {
                if (art.data().size() > max)
                    continue;
                out.push_back({0, mp4_mime(art.format()), bytes_of(art.data())});
            }
        }
        return out;
    }
    if (auto *f = dynamic_cast<TagLib::Ogg::File *>(file)) {
        auto *x = dynamic_cast<TagLib::Ogg::XiphComment *>(f->tag());
        // Any other tag class counts as no tag, as in the reader's choice for Ogg files.
        if (!x)
            return std::nullopt;
        add_flac_pictures(x->pictureList(), out, max);
        return out;
    }
    if (auto *f = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        if (f->hasID3v2Tag())
            add_id3v2_pictures(f->ID3v2Tag(), out, max);
        else if (!f->hasInfoTag())
            return std::nullopt;
        return out;
    }
    if (auto *f = dynamic_cast<TagLib::RIFF::AIFF::File *>(file)) {
        if (!f->hasID3v2Tag())
            return std::nullopt;
        add_id3v2_pictures(f->tag(), out, max);
        return out;
    }
    // File types without a branch above, such as APE and WavPack, report no pictures: an empty
    // list if they have a tag with content, nullopt otherwise.
    if (!file->tag() || file->tag()->isEmpty())
        return std::nullopt;
    return out;
}

// An absent optional leaves that field as the tag has it, so callers can change one field and keep
// the rest.
void set_fields(TagLib::Tag *tag, const TagWrite &v) {
    if (v.title)
        tag->setTitle(utf8(*v.title));
    if (v.artist)
        tag->setArtist(utf8(*v.artist));
    if (v.album)
        tag->setAlbum(utf8(*v.album));
    if (v.genre)
        tag->setGenre(utf8(*v.genre));
    if (v.year)
        tag->setYear(*v.year);
}

// A primary tag the file did not have yet starts as a copy of the tag that was shown until now,
// or the fields it did not set would vanish behind it.
void fill_new(TagLib::Tag *fresh, const TagLib::Tag *shown) {
    // setProperties replaces the properties of the fresh tag, so this has to run before set_fields
    // or it would overwrite the new values with the old ones.
    if (shown && !shown->isEmpty())
        fresh->setProperties(shown->properties());
}

const char *mime_of(const TagWrite &v) {
    return v.picture_png ? "image/png" : "image/jpeg";
}

void put_id3v2_picture(TagLib::ID3v2::Tag *tag, const TagWrite &v) {
    // This is a copy of the list, so the loop below can remove and add frames in the tag while
    // walking it.
    auto frames = tag->frameList("APIC");
    TagLib::ID3v2::AttachedPictureFrame *pic = nullptr;
    // An existing first picture frame is changed in place, which keeps its position and leaves the
    // later pictures alone.
    if (!frames.isEmpty())
        pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frames.front());
    if (!pic) {
        pic = new TagLib::ID3v2::AttachedPictureFrame;
        tag->addFrame(pic); // the tag owns it
        // addFrame appends: move it to the front of the picture frames.
        if (!frames.isEmpty()) {
            // Each old frame is taken out and appended again, which leaves the new one in front:
            // [a, b, new] becomes [b, new, a], then [new, a, b]. The false keeps removeFrame from
            // deleting the frame that is added back on the next line.
            for (auto *f : frames) {
                tag->removeFrame(f, false);
                tag->addFrame(f);
            }
        }
    }
    pic->setMimeType(mime_of(v));
    pic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    // Clears the text left from the replaced picture, since the frame may be a reused one.
    pic->setDescription(TagLib::String());
    pic->setPicture(byte_vector(*v.picture));
}

// A new front cover first, then copies of the other pictures in their order.
std::vector<std::unique_ptr<TagLib::FLAC::Picture>>
rebuilt_pictures(const TagLib::List<TagLib::FLAC::Picture *> &old, const TagWrite &v) {
    // The unique_ptrs own the pictures until the caller hands each one to TagLib, so an exception
    // on the way leaks nothing.
    std::vector<std::unique_ptr<TagLib::FLAC::Picture>> out;
    auto first = std::make_unique<TagLib::FLAC::Picture>();
    first->setType(TagLib::FLAC::Picture::FrontCover);
    first->setMimeType(mime_of(v));
    first->setDescription(TagLib::String());
    first->setData(byte_vector(*v.picture));
    out.push_back(std::move(first));
    bool skipped = false;
    for (auto *p : old) {
        // Drops the old picture at position 0, whatever its type: [a, b, c] becomes [new, b, c],
        // and an empty list becomes [new].
        if (!skipped) {
            skipped = true; // the first one is replaced
            continue;
        }
        // Real copies are needed because the caller then removes the old pictures from the file or
        // comment, which deletes the objects in the old list.
        auto copy = std::make_unique<TagLib::FLAC::Picture>();
        copy->setType(p->type());
        copy->setMimeType(p->mimeType());
        copy->setDescription(p->description());
        copy->setWidth(p->width());
        copy->setHeight(p->height());
        copy->setColorDepth(p->colorDepth());
        copy->setNumColors(p->numColors());
        copy->setData(p->data());
        out.push_back(std::move(copy));
    }
    return out;
}

// TagLib's save gives just a bool, so each failed save maps to the same code.
std::expected<void, TagWriteFailure> saved(bool ok) {
    if (!ok)
        return std::unexpected(TagWriteFailure::Save);
    return {};
}

std::expected<void, TagWriteFailure> write_into(TagLib::File *file, const TagWrite &v) {
    if (auto *f = dynamic_cast<TagLib::MPEG::File *>(file)) {
        // Asked before the tag is created, so it tells whether the file itself came with an ID3v2
        // tag.
        const bool fresh = !f->hasID3v2Tag();
        auto *tag = f->ID3v2Tag(true);
        if (!tag)
            return std::unexpected(TagWriteFailure::NoTag);
        // The source follows the order used for reading, ID3v1 before APE, so the copied values
        // are the ones shown until now.
        if (fresh)
            fill_new(tag, f->hasID3v1Tag() ? static_cast<TagLib::Tag *>(f->ID3v1Tag())
                          : f->hasAPETag() ? static_cast<TagLib::Tag *>(f->APETag())
                                           : nullptr);
        set_fields(tag, v);
        if (v.picture)
            put_id3v2_picture(tag, v);
        // StripNone keeps the other tags in the file, and DoNotDuplicate stops TagLib from copying
        // values between the ID3v1 and ID3v2 tags on save.
        return saved(f->save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone,
                             TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate));
    }
    if (auto *f = dynamic_cast<TagLib::FLAC::File *>(file)) {
        const bool fresh = !f->hasXiphComment();
        auto *tag = f->xiphComment(true);
        if (!tag)
            return std::unexpected(TagWriteFailure::NoTag);
        // For FLAC the order for reading is ID3v2 before ID3v1, and the fill follows it. Without
        // either the new comment starts empty.
        if (fresh)
            fill_new(tag, f->hasID3v2Tag()   ? static_cast<TagLib::Tag *>(f->ID3v2Tag())
                          : f->hasID3v1Tag() ? static_cast<TagLib::Tag *>(f->ID3v1Tag())
                                             : nullptr);
        set_fields(tag, v);
        if (v.picture) {
            // The copies must be complete before removePictures, which destroys the pictures they
            // are made from.
            auto pictures = rebuilt_pictures(f->pictureList(), v);
            f->removePictures();
            // release() gives up ownership, as the file deletes the pictures added to it.
            for (auto &p : pictures)
                f->addPicture(p.release());
        }
        return saved(f->save());
    }
    if (auto *f = dynamic_cast<TagLib::MP4::File *>(file)) {
        // MP4 has a single tag kind, so there is no older tag to fill from.
        auto *tag = f->tag();
        if (!tag)
            return std::unexpected(TagWriteFailure::NoTag);
        set_fields(tag, v);
        if (v.picture) {
            TagLib::MP4::CoverArtList list;
            if (tag->contains("covr"))
                list = tag->item("covr").toCoverArtList();
            TagLib::MP4::CoverArt art(v.picture_png ? TagLib::MP4::CoverArt::PNG
                                                    : TagLib::MP4::CoverArt::JPEG,
                                      byte_vector(*v.picture));
            // Builds the same order as rebuilt_pictures, but with values instead of pointers:
            // covers [a, b] become [new, b].
            TagLib::MP4::CoverArtList next;
            next.append(art);
            bool first = true;
            for (const auto &old : list) {
                if (first) {
                    first = false;
                    continue;
                }
                next.append(old);
            }
            // Replaces the whole cover item; the list in the tag is not changed in place.
            tag->setItem("covr", TagLib::MP4::Item(next));
        }
        return saved(f->save());
    }
    if (auto *f = dynamic_cast<TagLib::Ogg::File *>(file)) {
        auto *tag = dynamic_cast<TagLib::Ogg::XiphComment *>(f->tag());
        if (!tag)
            return std::unexpected(TagWriteFailure::NoTag);
        set_fields(tag, v);
        if (v.picture) {
            // Ogg files keep their pictures inside the comment, so the rebuilt list goes back to
            // the tag and not to the file.
            auto pictures = rebuilt_pictures(tag->pictureList(), v);
            tag->removeAllPictures();
            for (auto &p : pictures)
                tag->addPicture(p.release());
        }
        return saved(f->save());
    }
    if (auto *f = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        auto *tag = f->ID3v2Tag();
        if (!tag)
            return std::unexpected(TagWriteFailure::NoTag);
        // The ID3v2 tag object exists even when the file had no such tag, so the has-checks decide
        // whether the INFO values must be carried over.
        if (!f->hasID3v2Tag() && f->hasInfoTag())
            fill_new(tag, f->InfoTag());
        set_fields(tag, v);
        if (v.picture)
            put_id3v2_picture(tag, v);
        return saved(
            f->save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v4));
    }
    if (auto *f = dynamic_cast<TagLib::RIFF::AIFF::File *>(file)) {
        // The ID3v2 tag is the one kind handled for AIFF, so nothing is filled in from another
        // tag.
        auto *tag = f->tag();
        if (!tag)
            return std::unexpected(TagWriteFailure::NoTag);
        set_fields(tag, v);
        if (v.picture)
            put_id3v2_picture(tag, v);
        return saved(f->save(TagLib::ID3v2::v4));
    }
    // For the remaining types the fields go through the generic tag interface, which has no
    // pictures here: a given picture is not written and causes no failure.
    auto *tag = file->tag();
    if (!tag)
        return std::unexpected(TagWriteFailure::NoTag);
    set_fields(tag, v);
    return saved(file->save());
}

// A file opened under another name, whose extension picks the type TagLib reads it as.
class NamedFileStream final : public TagLib::FileStream {
public:
    // The base class opens the real path; the other name is kept for name() alone.
    NamedFileStream(const std::string &path, std::string name)
        : TagLib::FileStream(path.c_str()), name_(std::move(name)) {}
    // The pointer stays valid for the life of the stream, because name_ is not changed after
    // construction.
    TagLib::FileName name() const override { return name_.c_str(); }

private:
    std::string name_;
};

} // namespace

std::optional<double> audio_length_secs(const std::string &path) {
    if (!is_regular_file(path))
        return std::nullopt;
    try {
        // Audio properties must be requested here, unlike in the tag functions, which pass false
        // to skip that work.
        TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
        if (ref.isNull() || !ref.audioProperties())
            return std::nullopt;
        // Dividing by a double keeps the fraction: 215500 ms gives 215.5 seconds.
        return ref.audioProperties()->lengthInMilliseconds() / 1000.0;
    } catch (const std::exception &e) {
        log::debug(kTagEditorLog, "[tags] reading the length of '{}' failed: {}", path, e.what());
        return std::nullopt;
    }
}

std::optional<std::vector<TagPicture>> read_pictures(const std::string &path,
                                                     std::size_t max_bytes) {
    if (!is_regular_file(path))
        return std::nullopt;
    try {
        TagLib::FileRef ref(path.c_str(), false);
        if (ref.isNull() || !ref.file() || !ref.file()->isValid())
            return std::nullopt;
        // The pictures are copied out here, before ref closes the file and frees its tags.
        return pictures_of(ref.file(), max_bytes);
    } catch (const std::exception &e) {
        log::debug(kTagEditorLog, "[tags] reading pictures of '{}' failed: {}", path, e.what());
        return std::nullopt;
    }
}

std::expected<void, TagWriteFailure> write_tags(const std::string &path, const TagWrite &values,
                                                const std::string &type_name) {
    if (!is_regular_file(path))
        return std::unexpected(TagWriteFailure::Read);
    try {
        // The name lets a file with a temporary extension be edited: path "x.part" with type name
        // "song.flac" is read as FLAC. The stream is declared before ref because it must outlive
        // the file object that uses it.
        NamedFileStream stream(path, type_name.empty() ? path : type_name);
        if (!stream.isOpen())
            return std::unexpected(TagWriteFailure::Read);
        TagLib::FileRef ref(&stream, false);
        if (ref.isNull() || !ref.file() || !ref.file()->isValid())
            return std::unexpected(TagWriteFailure::Read);
        // TagLib falls back to read-only access when it cannot open a file for writing. Checking
        // now reports that as a save failure before anything is changed.
        if (ref.file()->readOnly())
            return std::unexpected(TagWriteFailure::Save);
        return write_into(ref.file(), values);
    } catch (const std::exception &e) {
        // The caller gets just the failure code; the exception's text goes to the debug log.
        log::debug(kTagEditorLog, "[tags] writing '{}' failed: {}", path, e.what());
        return std::unexpected(TagWriteFailure::Save);
    }
}

} // namespace zorvi::platform::tags
