/*
 * Checks how cover pictures and tags are read from and written to real audio files, which ffmpeg
 * makes in a temporary folder. The cover tests plant ID3v2 pictures through TagLib and compare the
 * library's answer with a data URL rebuilt from the same image bytes. The writer tests call
 * write_audio_tags() and then read the file back through the field, cover and picture readers, or
 * as raw bytes. Tests that touch the disk own their TempDir, so no state passes from one test to
 * the next. They need ffmpeg on the machine, and metaflac for the FLAC check.
 */
#include "library/metadata/cover_art.hpp"
#include "library/metadata/tag_fields.hpp"
#include "library/metadata/tag_writer.hpp"
#include "platform/tags/tag_editor.hpp"

#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <attachedpictureframe.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mpegfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace zorvi::library {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that can't be opened gives an empty vector, not an error, because the stream iterator
// then starts at its end.
Bytes read_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ASSERT_TRUE returns from this function only, so after a failed command the failure is recorded
// but the caller still goes on.
void run(const std::vector<std::string> &argv) {
    auto r = test::run_process(argv);
    ASSERT_TRUE(r.ok()) << argv[0] << ": " << r.err;
}

// An 8x8 image in the format its extension names.
Bytes image(const test::TempDir &dir, const std::string &name) {
    const fs::path out = dir.path() / name;
    // The lavfi colour source has no end of its own, so `-frames:v 1` is what makes ffmpeg stop.
    run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=8x8",
         "-frames:v", "1", out.string()});
    return read_bytes(out);
}

// A short tone with artist Ann in `name`'s container; `extra` goes before the output name.
fs::path audio(const test::TempDir &dir, const std::string &name,
               const std::vector<std::string> &extra = {}) {
    const fs::path out = dir.path() / name;
    std::vector<std::string> argv = {"ffmpeg",     "-nostdin",  "-v",        "error",
                                     "-y",         "-f",        "lavfi",     "-i",
                                     "sine=d=0.3", "-metadata", "artist=Ann"};
    // An MP3 gets an ID3v1 tag besides its ID3v2 tag;
    // Mp3KeepsId3v1AndLaterPicturesAndWritesVersion4 later looks for that tag at the end of the
    // file.
    if (name.ends_with(".mp3"))
        argv.insert(argv.end(), {"-write_id3v1", "1"});
    // These must follow the defaults above: ffmpeg takes the last value of a repeated option, so a
    // caller can pass `-write_id3v1 0` to undo the 1.
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (name.ends_with(".m4a"))
        argv.insert(argv.end(), {"-c:a", "aac"});
    argv.push_back(out.string());
    run(argv);
    return out;
}

// Adds one picture frame beside those already there. `type` is the ID3v2 picture type (3 is the
// front cover, 4 the back cover), and `mime` is stored as given, so a test can store a text that
// does not match the data.
void add_apic(const fs::path &mp3, int type, const std::string &mime, const Bytes &data) {
    TagLib::MPEG::File f(mp3.c_str());
    auto *pic = new TagLib::ID3v2::AttachedPictureFrame;
    pic->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(type));
    pic->setMimeType(mime);
    pic->setPicture(TagLib::ByteVector(reinterpret_cast<const char *>(data.data()),
                                       static_cast<unsigned>(data.size())));
    // Passing true creates the ID3v2 tag if the file has none. The tag takes ownership of the
    // frame, so `pic` must not be deleted here.
    f.ID3v2Tag(true)->addFrame(pic);
    // StripNone leaves an ID3v1 tag in place, and DoNotDuplicate stops TagLib from copying values
    // between the two tags, so the picture is the only intended change.
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                       TagLib::File::DoNotDuplicate));
}

// The expected URL is built with the library's own encoder, whose output the next test checks
// against fixed texts.
std::string data_url(const std::string &mime, const Bytes &b) {
    return "data:" + mime + ";base64," + base64_encode(b);
}

TEST(CoverArt, Base64AndImageTypes) {
    // `want` is empty for text the decoder must refuse. That differs from the first case, where
    // empty text is valid and decodes to zero bytes.
    struct Case {
        const char *text;
        std::optional<Bytes> want;
    } cases[] = {
        {"", Bytes{}},
        {"Zg==", Bytes{'f'}},
        {"Zm8=", Bytes{'f', 'o'}},
        {"Zm9v", Bytes{'f', 'o', 'o'}},
        {"Zg", std::nullopt},       // padding is required
        {"Zg=a", std::nullopt},     // data after padding
        {"Z!==", std::nullopt},     // outside the alphabet
        {"Zm9v====", std::nullopt}, // padding only at the end of a final group
    };
    for (const auto &c : cases) {
        EXPECT_EQ(base64_decode(c.text), c.want) << c.text;
        // Only valid text can make the round trip: "Zg==" decodes to 'f', and 'f' must encode to
        // "Zg==" again, padding included.
        if (c.want) {
            EXPECT_EQ(base64_encode(*c.want), c.text);
        }
    }
    using namespace std::string_view_literals;
    struct Magic {
        const char *name;
        // Entries with zero bytes need the `sv` suffix. Built from a plain literal, the view would
        // end at the first zero, and "RIFF\0\0\0\0WEBPVP8L" would shrink to "RIFF".
        std::string_view bytes;
        std::optional<std::string_view> mime;
    } magics[] = {
        {"jpeg", "\xFF\xD8\xFF\xE0"sv, "image/jpeg"},
        {"png", "\x89PNG\r\n\x1A\n\0"sv, "image/png"},
        {"gif89a", "GIF89a", "image/gif"},
        {"gif87a", "GIF87a", "image/gif"},
        {"webp", "RIFF\0\0\0\0WEBPVP8L"sv, "image/webp"},
        {"RIFF but WAVE", "RIFF\0\0\0\0WAVE"sv, std::nullopt},
        {"WEBP with no image chunk", "RIFF\0\0\0\0WEBP"sv, std::nullopt},
        {"bmp", "BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"sv, "image/bmp"},
        {"text starting BM", "BMW is a car maker", std::nullopt},
        {"BM alone", "BM\x01\x02", std::nullopt},
        {"svg", "<svg", std::nullopt},
        {"jpeg cut short", "\xFF\xD8", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto &m : magics)
        EXPECT_EQ(sniff_image_mime(Bytes(m.bytes.begin(), m.bytes.end())), m.mime) << m.name;
}

TEST(CoverArt, CoverArgumentForms) {
    // A text without a usable type falls back to image/jpeg. In "ab;base64,Zm9v" the marker starts
    // at offset 2, which leaves no room for "data:" before it, yet the payload after the marker is
    // still decoded to "foo".
    struct Case {
        const char *name;
        std::string text;
        std::optional<std::string> mime;
    } cases[] = {
        {"data URL", "data:image/png;base64,Zm9v", "image/png"},
        {"bare Base64", "Zm9v", "image/jpeg"},
        {"marker in the first five bytes", "ab;base64,Zm9v", "image/jpeg"},
        {"invalid Base64", "data:image/png;base64,Zm9", std::nullopt},
    };
    for (const auto &c : cases) {
        auto p = parse_cover_art_argument(c.text);
        // Stops the test on a mismatch, so that below this line an empty `p` means an expected
        // refusal and `*c.mime` is present.
        ASSERT_EQ(p.has_value(), c.mime.has_value()) << c.name;
        if (!p)
            continue;
        EXPECT_EQ(p->mime, *c.mime) << c.name;
        EXPECT_EQ(p->bytes, (Bytes{'f', 'o', 'o'})) << c.name;
    }
    // One byte over the cap. The text is valid Base64, so the size is the reason for the refusal.
    EXPECT_FALSE(parse_cover_art_argument(base64_encode(Bytes(kMaxPictureBytes + 1, 0))));
}

TEST(CoverArt, FrontCoverTypedByItsOwnBytes) {
    test::TempDir dir("zorvi-cover");
    const Bytes png = image(dir, "cover.png");
    const Bytes jpg = image(dir, "back.jpg");
    const auto mp3 = audio(dir, "a.mp3");
    // ffmpeg stored no picture, so there is no URL yet.
    EXPECT_FALSE(cover_art_data_url(mp3.string()));
    // The stored MIME texts lie; the URL follows the bytes.
    add_apic(mp3, 4, "image/png", jpg);
    // With no front cover in the file, the back cover (type 4) is used.
    EXPECT_EQ(cover_art_data_url(mp3.string()), data_url("image/jpeg", jpg));
    add_apic(mp3, 3, "text/html", png);
    // The front cover wins although it was added after the back cover, so the choice goes by type
    // and not by order.
    EXPECT_EQ(cover_art_data_url(mp3.string()), data_url("image/png", png));

    // A front cover over the size cap is passed over.
    const auto big = audio(dir, "big.mp3");
    add_apic(big, 3, "image/jpeg", Bytes(kMaxPictureBytes + 1, 0xFF));
    add_apic(big, 4, "image/jpeg", jpg);
    EXPECT_EQ(cover_art_data_url(big.string()), data_url("image/jpeg", jpg));

    // A file that is not audio and a path that does not exist both give an empty result.
    EXPECT_FALSE(cover_art_data_url(dir.write_file("bad.mp3", "not audio").string()));
    EXPECT_FALSE(cover_art_data_url((dir.path() / "missing.mp3").string()));
}

// Real pictures of each format as a file's only (front) cover: the five known ones are sent
// with their own type, anything else is refused rather than labelled as a JPEG. With a known
// picture beside it, the unknown front cover is passed over.
TEST(CoverArt, OnlyWhitelistedMediaTypesAreSent) {
    test::TempDir dir("zorvi-cover");
    const Bytes jpg = image(dir, "back.jpg");
    struct Case {
        const char *file;
        std::optional<std::string> mime;
    } cases[] = {
        {"c.jpg", "image/jpeg"},  {"c.png", "image/png"}, {"c.gif", "image/gif"},
        {"c.webp", "image/webp"}, {"c.bmp", "image/bmp"}, {"c.tiff", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes picture = image(dir, c.file);
        // Without this, a failed ffmpeg run would carry on with a picture of no bytes.
        ASSERT_FALSE(picture.empty());
        // The image name stays in front, as in "c.png.mp3", which keeps the files apart while
        // audio() still sees the .mp3 ending.
        const auto only = audio(dir, std::string(c.file) + ".mp3");
        // Each picture is stored as image/jpeg, so a right answer for the PNG, GIF, WebP and BMP
        // cases can come only from the bytes.
        add_apic(only, 3, "image/jpeg", picture);
        const auto beside = audio(dir, std::string(c.file) + ".beside.mp3");
        add_apic(beside, 3, "image/jpeg", picture);
        add_apic(beside, 4, "image/jpeg", jpg);
        if (c.mime) {
            EXPECT_EQ(cover_art_data_url(only.string()), data_url(*c.mime, picture));
            EXPECT_EQ(cover_art_data_url(beside.string()), data_url(*c.mime, picture));
        } else {
            EXPECT_EQ(cover_art_data_url(only.string()), std::nullopt);
            // The TIFF front cover does not block the search: the JPEG back cover behind it is
            // returned.
            EXPECT_EQ(cover_art_data_url(beside.string()), data_url("image/jpeg", jpg));
        }
    }
    const auto svg = audio(dir, "svg.mp3");
    const std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    // Here the stored MIME text is true, but it does not help, since the type is not one that may
    // be sent.
    add_apic(svg, 3, "image/svg+xml", Bytes(text.begin(), text.end()));
    EXPECT_EQ(cover_art_data_url(svg.string()), std::nullopt);
}

TEST(TagWriter, WritesThePrimaryTagKindOfEachTypeAndKeepsTheRest) {
    test::TempDir dir("zorvi-tagwrite");
    const Bytes png = image(dir, "cover.png");
    const Bytes jpg = image(dir, "back.jpg");
    for (const char *name : {"a.mp3", "b.flac", "c.ogg", "d.opus", "e.m4a", "f.wav"}) {
        SCOPED_TRACE(name);
        const auto file = audio(dir, name);
        // The artist stays unset in `v`. An unset field means "leave as it is", which is why Ann
        // is still expected after the write.
        AudioTagValues v;
        v.title = "T";
        v.year = 2001;
        // The MIME text carries a "data:" prefix, yet the FLAC block below must hold plain
        // image/png.
        v.picture = CoverPicture{png, "data:image/png"};
        auto r = write_audio_tags(file.string(), v);
        ASSERT_TRUE(r) << r.error().message;
        const TagFields t = read_tag_fields(file.string());
        EXPECT_EQ(t.title, "T");
        EXPECT_EQ(t.year, 2001u);
        EXPECT_EQ(t.artist, "Ann");
        EXPECT_EQ(cover_art_data_url(file.string()), data_url("image/png", png));
        if (std::string_view(name).ends_with(".flac")) {
            // A FLAC cover is a picture block of its own, as other tools expect it.
            auto list =
                test::run_process({"metaflac", "--list", "--block-type=PICTURE", file.string()});
            ASSERT_TRUE(list.ok()) << list.err;
            // Picture type 3 is the front cover in FLAC as in ID3v2.
            EXPECT_NE(list.out.find("type: 3"), std::string::npos) << list.out;
            EXPECT_NE(list.out.find("MIME type: image/png"), std::string::npos) << list.out;
        }

        // A second write with only a JPEG replaces the first picture and nothing else.
        AudioTagValues again;
        again.picture = CoverPicture{jpg, "image/jpeg"};
        ASSERT_TRUE(write_audio_tags(file.string(), again));
        EXPECT_EQ(read_tag_fields(file.string()).title, "T");
        auto pics = platform::tags::read_pictures(file.string(), kMaxPictureBytes);
        ASSERT_TRUE(pics);
        // Exactly one picture shows that the JPEG took the place of the PNG and was not added
        // beside it.
        ASSERT_EQ(pics->size(), 1u);
        EXPECT_EQ(pics->front().data, jpg);
    }
}

// An MP3 whose only tag is ID3v1, with title Song and artist Ann.
fs::path mp3_with_only_id3v1(const test::TempDir &dir, const std::string &name) {
    // Version 0 keeps ffmpeg from writing ID3v2, and the second option overrides the ID3v1 default
    // in audio(). TagLib then adds the ID3v1 tag by itself.
    const auto file = audio(dir, name, {"-id3v2_version", "0", "-write_id3v1", "0"});
    TagLib::MPEG::File f(file.c_str());
    f.ID3v1Tag(true)->setTitle("Song");
    f.ID3v1Tag()->setArtist("Ann");
    // StripOthers removes other tag kinds on saving. EXPECT is used because ASSERT can't return
    // from a function that has a result.
    EXPECT_TRUE(f.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers));
    return file;
}

TEST(TagWriter, ANewPrimaryTagStartsFromTheTagShownBefore) {
    struct Case {
        const char *name;
        // Holds either a plain function or a lambda, so both ways of making a file fit in one
        // table.
        std::function<fs::path(const test::TempDir &, const std::string &)> make;
    };
    const Case cases[] = {
        {"v1-only.mp3", mp3_with_only_id3v1},
        // ffmpeg writes a WAV file's tags as RIFF INFO; the primary kind is ID3v2.
        {"info-only.wav",
         [](const test::TempDir &d, const std::string &n) {
             return audio(d, n, {"-metadata", "title=Song"});
         }},
    };
    test::TempDir dir("zorvi-tagwrite");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = c.make(dir, c.name);
        // Confirms the starting point: the title is readable from the older tag before a primary
        // tag exists.
        ASSERT_EQ(read_tag_fields(file.string()).title, "Song");
        AudioTagValues v;
        // Only the album is set. Title and artist can appear in the new primary tag's view only if
        // they were carried over from the old tag.
        v.album = "Alb";
        auto r = write_audio_tags(file.string(), v);
        ASSERT_TRUE(r) << r.error().message;
        const TagFields t = read_tag_fields(file.string());
        EXPECT_EQ(t.title, "Song");
        EXPECT_EQ(t.artist, "Ann");
        EXPECT_EQ(t.album, "Alb");
    }
}

TEST(TagWriter, Mp3KeepsId3v1AndLaterPicturesAndWritesVersion4) {
    test::TempDir dir("zorvi-tagwrite");
    const Bytes png = image(dir, "cover.png");
    const Bytes jpg = image(dir, "back.jpg");
    const auto mp3 = audio(dir, "a.mp3");
    add_apic(mp3, 4, "image/jpeg", jpg);
    // The frames now stand as back cover (JPEG), then front cover (PNG).
    add_apic(mp3, 3, "image/png", png);
    AudioTagValues v;
    v.title = "T";
    v.picture = CoverPicture{png, "image/png"};
    // The new picture replaces the first one, whatever its type. The list [JPEG back, PNG front]
    // becomes [new PNG front, old PNG front], so the JPEG is the one that goes.
    ASSERT_TRUE(write_audio_tags(mp3.string(), v));
    const Bytes bytes = read_bytes(mp3);
    // Guards the iterator arithmetic below, which reaches 128 bytes back from the end.
    ASSERT_GT(bytes.size(), 200u);
    // An ID3v2 header starts with "ID3" followed by the major version, here 4.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{'I', 'D', '3', 4}));
    // An ID3v1 tag fills the last 128 bytes of a file and starts with "TAG".
    EXPECT_EQ(Bytes(bytes.end() - 128, bytes.end() - 125), (Bytes{'T', 'A', 'G'}));
    auto pics = platform::tags::read_pictures(mp3.string(), kMaxPictureBytes).value();
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_EQ(pics[0].type, 3);
    EXPECT_EQ(pics[0].mime, "image/png");
    EXPECT_EQ(pics[0].data, png);
    EXPECT_EQ(pics[1].data, png); // the old front cover, now second, is kept
}

TEST(TagWriter, FailedWriteLeavesTheFileAndNoCopyBehind) {
    test::TempDir dir("zorvi-tagwrite");
    // The quote in the name tests the escaping in the message: x"y.flac must be shown as
    // x\"y.flac.
    const auto bad = dir.write_file("sub/x\"y.flac", "definitely not flac");
    AudioTagValues v;
    v.title = "T";
    auto r = write_audio_tags(bad.string(), v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Cannot read tags: \"" + (dir.path() / "sub").string() + "/x\\\"y.flac\"");
    EXPECT_EQ(read_bytes(bad), Bytes(std::string_view("definitely not flac").begin(),
                                     std::string_view("definitely not flac").end()));
    // One entry means that only the original is in the folder and no working copy was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "sub"), fs::directory_iterator{}),
              1);
    // A missing file adds the system's reason to the message, while the unparsable file above has
    // no such ending.
    auto missing = write_audio_tags((dir.path() / "none.mp3").string(), v);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Cannot read tags: \"" + (dir.path() / "none.mp3").string() +
                                           "\": No such file or directory");
}

TEST(TagWriter, ReadOnlyFileIsRefusedUntouched) {
    // Root passes permission checks, so the write would succeed and the test would prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write a read-only file";
    test::TempDir dir("zorvi-tagwrite");
    const auto mp3 = audio(dir, "a.mp3");
    // This replaces the whole mode, leaving 0400. The folder stays writable, so swapping in a new
    // file by rename would still be possible; the refusal has to come from the file's own mode.
    fs::permissions(mp3, fs::perms::owner_read);
    const Bytes before = read_bytes(mp3);
    AudioTagValues v;
    v.title = "T";
    auto r = write_audio_tags(mp3.string(), v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Cannot save tags: \"" + mp3.string() + "\": Permission denied");
    EXPECT_EQ(read_bytes(mp3), before);
}

TEST(TagWriter, KeepsModeLinksAndHardLinks) {
    test::TempDir dir("zorvi-tagwrite");
    const auto real = audio(dir, "real.mp3");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, dir.path() / "link.mp3");
    AudioTagValues v;
    v.title = "Via link";
    ASSERT_TRUE(write_audio_tags((dir.path() / "link.mp3").string(), v));
    // The link must still be a link and its target must hold the new title. Replacing the path
    // itself would turn the link into a regular file.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.mp3"));
    EXPECT_EQ(read_tag_fields(real.string()).title, "Via link");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // 0640 is the mode set above, and the mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    const auto other = audio(dir, "other.mp3");
    fs::create_hard_link(other, dir.path() / "twin.mp3");
    v.title = "Both names";
    ASSERT_TRUE(write_audio_tags(other.string(), v));
    // Both names must still reach the same data. A new file renamed over one name would leave the
    // old title under the other and lower the link count to 1.
    EXPECT_EQ(read_tag_fields((dir.path() / "twin.mp3").string()).title, "Both names");
    EXPECT_EQ(fs::hard_link_count(other), 2u);
}

} // namespace
} // namespace zorvi::library
