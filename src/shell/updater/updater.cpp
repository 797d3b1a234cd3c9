/*
 * Takes a release from the manifest to the program's own path in three steps that may run at
 * different times. check fetches the manifest and remembers a newer release as pending;
 * download_and_install streams its package to disk, checks the signature and writes a record that
 * marks it as staged. swap_staged reads that record, copies the package beside the program, checks
 * the copy and renames it over the program. The mutex guards the configuration, the pending
 * release and the download flag, and is not held during network or file work.
 */
#include "shell/updater/updater.hpp"

#include "platform/http/http_get.hpp"
#include "platform/log.hpp"
#include "platform/signature/minisign.hpp"
#include "records/json/reader.hpp"
#include "records/json/writer.hpp"
#include "shell/updater/manifest.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zorvi::shell::updater {
namespace {

namespace json = records::json;
namespace sig = platform::signature;
using Clock = std::chrono::steady_clock;

constexpr const char *kUpdaterLog = "app_lib::shell";
constexpr std::string_view kNotConfigured = "Updates are not configured in this build";
// Also the last word of the signed comment that judge expects, so changing it refuses packages
// signed with the old text. The manifest parser spells the same name on its own.
constexpr std::string_view kPlatform = "linux-x86_64";
// The error texts in check and download spell out both size limits (64 KiB and 256 MiB), so they
// have to change together with these values.
constexpr std::uint64_t kManifestMax = 64 * 1024;
constexpr std::uint64_t kPackageMax = 256ull * 1024 * 1024;
constexpr auto kManifestLimit = std::chrono::seconds(30);
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
constexpr std::string_view kStaged = "staged.json";

bool is_https(std::string_view url) {
    // The length must exceed the eight characters of the prefix, so an address with nothing after
    // it is refused.
    return url.size() > 8 && (url.substr(0, 8) == "https://" || url.substr(0, 8) == "HTTPS://");
}

// Download and swap both derive the file name from the version here, so the staged record needs no
// path.
std::string package_name(std::string_view version) {
    return fmt::format("zorvi-{}", version);
}

// An empty key makes data null; otherwise data holds that one key, with null as its value when
// number is absent. "Progress", 4096 and "chunkLength" give
// {"event":"Progress","data":{"chunkLength":4096}}.
std::string progress_payload(std::string_view event, std::optional<std::uint64_t> number,
                             std::string_view key) {
    json::JsonWriter w;
    auto o = json::json_begin_object(w);
    json::json_write_field(o, "event", event);
    json::json_write_key(o, "data");
    if (key.empty()) {
        w.null();
    } else {
        auto d = json::json_begin_object(w);
        json::json_write_key(d, key);
        if (number)
            w.u64(*number);
        else
            w.null();
        json::json_end_object(d);
    }
    json::json_end_object(o);
    return std::move(w).finish().value_or("null");
}

// Used on folders after a rename, because the new directory entry is durable only once the folder
// itself is synced. Callers ignore the result: the rename has already taken effect by then.
int fsync_path(const std::filesystem::path &p, int flags) {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = ::fsync(fd);
    ::close(fd);
    return rc;
}

// Writes `text` to `path` through a temporary file renamed over it.
Result<void> write_file_atomically(const std::filesystem::path &path, std::string_view text) {
    // The temporary file lies in the same folder because rename works only within one filesystem.
    // A reader finds the old content or the new, not a half-written file.
    auto tmp = path;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(std::strerror(errno));
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    // Saved at once, since close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // A failed rename sets errno after the value was saved, so it is read afresh; for a failed
        // write or sync the saved value counts.
        err = ok ? errno : err;
        ::unlink(tmp.c_str());
        return fail(std::strerror(err));
    }
    fsync_path(path.parent_path(), O_RDONLY | O_DIRECTORY);
    return {};
}

// Copies `from` into a synced temporary file beside `to`; its path.
Result<std::filesystem::path> copy_beside(const std::filesystem::path &from,
                                          const std::filesystem::path &to) {
    // Being in the target's folder keeps the later rename within one filesystem, and the process
    // id keeps two running processes off each other's file. For a program file "zorvi" and process
    // 42 the name is ".zorvi.update-42".
    auto tmp = to.parent_path() / fmt::format(".{}.update-{}", to.filename().string(), ::getpid());
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(std::strerror(errno));
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return fail(std::strerror(err));
    }
    std::vector<char> buf(1 << 20);
    bool ok = true;
    int err = 0;
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file and a negative count a failure; only the first leaves ok
        // true.
        if (n <= 0) {
            ok = n == 0;
            err = errno;
            break;
        }
        // write may take fewer bytes than offered, so the remainder is offered again from where it
        // stopped.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                err = errno;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    // The umask can narrow the mode given to open, so the execute bits are set explicitly. The
    // sync puts the content on disk before the caller renames the file over the program.
    if (ok && (::fchmod(out, 0755) != 0 || ::fsync(out) != 0)) {
        ok = false;
        err = errno;
    }
    ::close(in);
    ::close(out);
    if (!ok) {
        ::unlink(tmp.c_str());
        // EIO stands in when no error number was recorded, so the message does not read as
        // success.
        return fail(std::strerror(err ? err : EIO));
    }
    return tmp;
}

} // namespace

namespace {

// The operator's text of a check's outcome.
Result<void> judge(const std::expected<std::string, sig::Failure> &comment,
                   std::string_view version) {
    if (!comment) {
        if (comment.error() == sig::Failure::OtherKey)
            return fail("Update refused: the package was signed with another key");
        return fail("Update refused: the signature does not verify");
    }
    // The manifest is unsigned: the signed comment names the version, so an old signed package
    // cannot be served as a new one.
    constexpr std::string_view prefix = "zorvi-update ";
    const std::string suffix = fmt::format(" {}", kPlatform);
    std::string_view text = *comment;
    // The size must exceed prefix and suffix together, which leaves at least one character for the
    // version and keeps the subtraction below from wrapping. "zorvi-update 1.2.0 linux-x86_64"
    // yields "1.2.0".
    if (!text.starts_with(prefix) || !text.ends_with(suffix) ||
        text.size() <= prefix.size() + suffix.size())
        return fail("Update refused: the signature is not for a zorvi update");
    std::string_view signed_version =
        text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    // The texts must be identical; version order plays no part, so a newer signed package is
    // refused just like an older one.
    if (signed_version != version)
        return fail(fmt::format("Update refused: the signature is for version {}, not {}",
                                signed_version, version));
    return {};
}

} // namespace

// The caller decodes the signature file from Base64 first, while the key is passed as configured.
// A key that does not parse is reported as updates not being configured.
Result<void> verify_package(std::string_view public_key, std::string_view signature_file,
                            const std::filesystem::path &package, std::string_view version) {
    auto key = sig::parse_public_key(public_key);
    if (!key)
        return fail(std::string(kNotConfigured));
    auto parsed = sig::parse_signature(signature_file);
    if (!parsed)
        return fail("Update refused: the signature is malformed");
    return judge(sig::verify_file(*key, *parsed, package), version);
}

Updater::Updater(UpdaterConfig config, std::string current_version,
                 std::filesystem::path updates_dir, std::filesystem::path program)
    : config_(std::move(config)), current_(std::move(current_version)),
      updates_(std::move(updates_dir)), program_(std::move(program)) {}

void Updater::configure(UpdaterConfig config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
    // The pending release came from the previous endpoint, so a new check has to run before the
    // next download. A download already running works on its own copies and is not affected.
    pending_.reset();
}

Result<std::string> Updater::check() {
    UpdaterConfig config;
    {
        // Copied under the lock and used without it, so a slow server does not block other
        // callers.
        std::lock_guard lock(mutex_);
        config = config_;
    }
    if (config.endpoint.empty() || config.public_key.empty())
        return fail(std::string(kNotConfigured));
    if (!is_https(config.endpoint))
        return fail("Update check refused: the update address must use https");
    std::string address = config.endpoint;
    // With or without trailing slashes in the configuration, a single one ends up before the file
    // name.
    while (address.ends_with('/'))
        address.pop_back();
    address += "/latest.json";
    platform::http::GetOptions options;
    options.limit = kManifestLimit;
    options.max_bytes = kManifestMax;
    options.ca_file = config.ca_file;
    auto body = platform::http::get_text(address, options);
    if (!body) {
        if (body.error().kind == platform::http::GetError::Kind::TooLarge)
            return fail("Update manifest is invalid: it is larger than 64 KiB");
        return fail(fmt::format("Update check failed: {}", body.error().text));
    }
    auto manifest = parse_manifest(*body);
    if (!manifest)
        return fail(fmt::format("Update manifest is invalid: {}", manifest.error().text()));
    auto order = compare_versions(manifest->version, current_);
    std::lock_guard lock(mutex_);
    // An equal or older version, or a release without a package for this platform, also clears an
    // earlier pending release. A check that fails before this point leaves the earlier one in
    // place.
    if (!manifest->linux_x86_64 || !order || *order <= 0) {
        pending_.reset();
        return std::string("null");
    }
    pending_ =
        Pending{manifest->version, manifest->linux_x86_64->url, manifest->linux_x86_64->signature};
    json::JsonWriter w;
    auto o = json::json_begin_object(w);
    json::json_write_field(o, "available", true);
    json::json_write_field(o, "version", manifest->version);
    json::json_write_field(o, "currentVersion", current_);
    json::json_write_field(o, "date", manifest->pub_date);
    json::json_write_field(o, "body", manifest->notes);
    json::json_end_object(o);
    return std::move(w).finish();
}

Result<void> Updater::download_and_install(const std::function<void(std::string)> &progress) {
    UpdaterConfig config;
    Pending pending;
    {
        std::lock_guard lock(mutex_);
        if (config_.endpoint.empty() || config_.public_key.empty())
            return fail(std::string(kNotConfigured));
        if (!pending_)
            return fail("No update is pending; check for updates first");
        // The flag is tested and set under one lock, so of two simultaneous calls one proceeds and
        // the other gets this error.
        if (downloading_)
            return fail("An update download is already running");
        downloading_ = true;
        config = config_;
        pending = *pending_;
    }
    auto result = download(config, pending, progress);
    std::lock_guard lock(mutex_);
    // Reset whether download succeeded or returned an error. pending_ is kept, so a failed
    // download can be repeated without a new check.
    downloading_ = false;
    return result;
}

// Address, program folder, key and signature format are settled before a byte is fetched. Once the
// part file exists, each error return removes it or the package it was renamed to. The record
// comes last, because its presence is what makes a package staged.
Result<void> Updater::download(const UpdaterConfig &config, const Pending &pending,
                               const std::function<void(std::string)> &progress) {
    if (!is_https(pending.url))
        return fail("Update refused: the package address must use https");
    const auto program_dir = program_.parent_path();
    // The swap creates and renames a file in the program's folder, so the folder has to be
    // writable, not the program file. Asking now spares a download that could not be installed.
    if (program_.empty() || ::access(program_dir.c_str(), W_OK) != 0)
        return fail(
            fmt::format("Update cannot be installed: {} is not writable", program_dir.string()));
    auto key = sig::parse_public_key(config.public_key);
    if (!key)
        return fail(std::string(kNotConfigured));
    // The manifest carries the signature file in Base64. A decoding failure is mapped to
    // Malformed, so it shares the message of a file that does not parse.
    auto signature = sig::decode_base64(pending.signature);
    auto parsed =
        signature
            ? sig::parse_signature(*signature)
            : std::expected<sig::Signature, sig::Failure>(std::unexpected(sig::Failure::Malformed));
    if (!parsed)
        return fail("Update refused: the signature is malformed");

    std::error_code ec;
    std::filesystem::create_directories(updates_, ec);
    // create_directories leaves the mode of an existing folder alone, so chmod restricts it to the
    // owner in both cases.
    if (ec || ::chmod(updates_.c_str(), 0700) != 0)
        return fail(fmt::format("Update download failed: cannot create {}", updates_.string()));
    const auto final_path = updates_ / package_name(pending.version);
    // The bytes gather under a ".part" name, and the final name appears only after the signature
    // has passed.
    auto part = final_path;
    part += ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("Update download failed: {}", std::strerror(errno)));

    // Progress goes out at most every 100 ms; what is left is sent before Finished, so the
    // chunks add up to the download.
    std::uint64_t unsent = 0;
    // Starts at the clock's epoch, so the first chunk is normally reported at once.
    Clock::time_point last{};
    platform::http::GetOptions options;
    options.max_bytes = kPackageMax;
    options.ca_file = config.ca_file;
    options.on_start = [&](std::optional<std::uint64_t> length) {
        progress(progress_payload("Started", length, "contentLength"));
    };
    // The hashed form is checked over the bytes as they are written, so the file is read once.
    sig::StreamingCheck streaming;
    options.on_chunk = [&](std::string_view bytes) {
        // The other signature form is not fed here; verify_package reads the part file for it
        // after the download.
        if (parsed->prehashed)
            streaming.update(bytes);
        const std::size_t n = bytes.size();
        unsent += n;
        auto now = Clock::now();
        // Chunks of 10, 20 and 30 bytes at 0, 40 and 120 ms give two reports, 10 and then 50.
        if (now - last >= kProgressEvery) {
            progress(progress_payload("Progress", unsent, "chunkLength"));
            unsent = 0;
            last = now;
        }
    };
    auto got = platform::http::get_to_fd(pending.url, fd, options);
    // Not synced here: the swap checks the package again, and a torn one is discarded there.
    bool synced = got && ::close(fd) == 0;
    if (!got)
        ::close(fd);
    auto drop_part = [&] { ::unlink(part.c_str()); };
    if (!got) {
        drop_part();
        if (got.error().kind == platform::http::GetError::Kind::TooLarge)
            return fail("Update refused: the package is larger than 256 MiB");
        return fail(fmt::format("Update download failed: {}", got.error().text));
    }
    if (!synced) {
        drop_part();
        return fail("Update download failed: the download could not be written");
    }
    if (unsent > 0)
        progress(progress_payload("Progress", unsent, "chunkLength"));
    // Finished marks the end of the transfer, not of the update: the signature can still be
    // refused afterwards, and the caller learns that from the returned result.
    progress(progress_payload("Finished", std::nullopt, ""));

    auto checked = parsed->prehashed
                       ? judge(streaming.finish(*key, *parsed), pending.version)
                       : verify_package(config.public_key, *signature, part, pending.version);
    if (auto ok = checked; !ok) {
        drop_part();
        return ok;
    }
    // The part file was created without execute bits. The rename replaces a package of the same
    // version left by an earlier download.
    if (::chmod(part.c_str(), 0755) != 0 || ::rename(part.c_str(), final_path.c_str()) != 0) {
        int err = errno;
        drop_part();
        return fail(fmt::format("Update download failed: {}", std::strerror(err)));
    }
    json::JsonWriter w;
    auto o = json::json_begin_object(w);
    json::json_write_field(o, "version", pending.version);
    // Stored in Base64 as the manifest gave it; swap_staged decodes it and checks the package
    // again.
    json::json_write_field(o, "signature", pending.signature);
    json::json_end_object(o);
    auto text = std::move(w).finish();
    if (!text) {
        ::unlink(final_path.c_str());
        return fail(fmt::format("Update download failed: {}", text.error().text()));
    }
    // Written after the package has its final name, so the record does not announce a package
    // still on its way.
    if (auto ok = write_file_atomically(updates_ / kStaged, *text); !ok) {
        ::unlink(final_path.c_str());
        return fail(fmt::format("Update download failed: {}", ok.error().text()));
    }
    log::info(kUpdaterLog, "[updater] update {} staged", pending.version);
    return {};
}

// Removes the folder's entries and not just the record, so that a refused update is not tried
// again at the next start. Removal errors are ignored, and a subfolder that is not empty stays.
void Updater::discard_staged(std::string_view why) {
    log::warn(kUpdaterLog, "[updater] staged update discarded: {}", why);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(updates_, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code rm;
        std::filesystem::remove(it->path(), rm);
    }
}

// Without a record it returns false and touches nothing. Once a record is found, each later false
// return first discards the staged update.
bool Updater::swap_staged() {
    const auto staged = updates_ / kStaged;
    std::error_code ec;
    if (!std::filesystem::exists(staged, ec))
        return false;
    std::ifstream in(staged, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto record = records::json::parse_json_value(text.str());
    const json::JsonValue *version = record ? record->find("version") : nullptr;
    const json::JsonValue *signature = record ? record->find("signature") : nullptr;
    // The version becomes part of a file name below. is_version admits no slash, so the path stays
    // inside the updates folder.
    if (!version || !signature || !version->is_string() || !signature->is_string() ||
        !is_version(version->as_string())) {
        discard_staged("its record is unreadable");
        return false;
    }
    UpdaterConfig config;
    {
        std::lock_guard lock(mutex_);
        config = config_;
    }
    if (config.public_key.empty()) {
        discard_staged(kNotConfigured);
        return false;
    }
    // Compared again because the program may have changed since the download: with 1.2.0 staged
    // and 1.3.0 running the order is -1, and the package is discarded instead of downgrading the
    // program.
    auto order = compare_versions(version->as_string(), current_);
    if (!order || *order <= 0) {
        discard_staged(
            fmt::format("version {} is not newer than {}", version->as_string(), current_));
        return false;
    }
    auto sig_text = sig::decode_base64(signature->as_string());
    if (!sig_text) {
        discard_staged("Update refused: the signature is malformed");
        return false;
    }
    const auto package = updates_ / package_name(version->as_string());
    // What is renamed over the program is a copy in its own folder, checked once more there.
    auto copy = copy_beside(package, program_);
    if (!copy) {
        discard_staged(
            fmt::format("cannot write beside {}: {}", program_.string(), copy.error().text()));
        return false;
    }
    // Checking the copy means that the bytes verified are those renamed over the program, even if
    // the file in the updates folder changes meanwhile.
    if (auto ok = verify_package(config.public_key, *sig_text, *copy, version->as_string()); !ok) {
        ::unlink(copy->c_str());
        discard_staged(ok.error().text());
        return false;
    }
    // rename replaces the directory entry in one step, so the path holds either the old program or
    // the new one. A process still running the old file keeps it until it exits.
    if (::rename(copy->c_str(), program_.c_str()) != 0) {
        int err = errno;
        ::unlink(copy->c_str());
        discard_staged(fmt::format("cannot replace {}: {}", program_.string(), std::strerror(err)));
        return false;
    }
    fsync_path(program_.parent_path(), O_RDONLY | O_DIRECTORY);
    log::info(kUpdaterLog, "[updater] update {} installed", version->as_string());
    // The update is in place, so its record and package are no longer needed. Errors here do not
    // alter the result, since the program has already been replaced.
    for (std::filesystem::directory_iterator it(updates_, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code rm;
        std::filesystem::remove(it->path(), rm);
    }
    return true;
}

} // namespace zorvi::shell::updater
