/*
 * Turns a firmware image, raw or gzipped, into a folder holding the raw image, a manifest,
 * instructions and reports. prepare_flash_package validates the source, settles the label and
 * target folder, then writes every file through a PackageBuild, which collects them in a temporary
 * folder and renames that into place at commit. Until then a thrown error leaves the target as it
 * was, and the destructor clears the temporary folder. An old package is replaced only when
 * overwriting is allowed and its manifest and file names show it to be one of these packages, a
 * check made before the build and again at commit.
 */
#include "firmware/flasher/flash_package.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/gzip.hpp"
#include "common/iso_time.hpp"
#include "common/no_destructor.hpp"
#include "common/regex.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/user_path.hpp"
#include "firmware/flasher/flash_instructions.hpp"
#include "firmware/tools/firmware_reports.hpp"
#include "firmware/tools/firmware_text.hpp"
#include "firmware/tools/flash_risk.hpp"
#include "firmware/tools/kdimg_payload.hpp"
#include "platform/file_system.hpp"

namespace quillmont {

namespace fs = std::filesystem;

namespace {

// A manifest of ours is a few hundred bytes per partition; a larger file is not one.
constexpr std::uintmax_t MAX_MANIFEST_SIZE = 4u << 20;
// Together with the manifest and the raw image, these are the names _is_flash_package_folder
// accepts. A new file written by prepare_flash_package must be added here too, or the finished
// package is no longer recognised and can't be overwritten.
constexpr std::array<std::string_view, 4> PACKAGE_TEXT_FILES = {FLASH_INSTRUCTIONS_NAME, KDIMG_REPORT_NAME,
                                                                FLASH_RISK_REPORT_NAME,
                                                                RELEASE_VERIFICATION_REPORT_NAME};

// Going through u8string makes the bytes be read as UTF-8 on every platform; a path built from a
// plain string would use the native narrow encoding, which on Windows may differ.
fs::path path_of(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string file_name(const fs::path& path) { return path_text(path.filename()); }

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    // The size test must come first: for "gz" against ".kdimg.gz" the subtraction 2 - 9 would wrap
    // round and substr would throw.
    return text.size() >= suffix.size() && iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

// The name without its last extension (the part from the last dot, when that dot is neither
// the first nor the last character).
std::string without_last_extension(const fs::path& path) {
    const std::string name = file_name(path);
    return name.substr(0, name.size() - _last_extension(path).size());
}

// Text files carry the platform's line ends; manifest.json keeps bare line feeds.
std::string platform_text(std::string_view text) {
#ifdef _WIN32
    std::string out;
    // Leaves room for one added carriage return per 32 characters; text with shorter lines merely
    // grows the buffer. Input is expected to use bare line feeds, as an existing "\r\n" would come
    // out as "\r\r\n".
    out.reserve(text.size() + text.size() / 32);
    for (const char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
#else
    return std::string(text);
#endif
}

// Rebuilds the value recursively, inserting object keys in byte order, so the output is sorted
// even if the JSON type keeps insertion order. Arrays keep their order, since the position of a
// partition carries meaning; scalars are returned as they are.
Json sorted_keys(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(sorted_keys(item));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const std::string& key : keys) out[key] = sorted_keys(value.at(key));
    return out;
}

// Refuses whatever could name something other than an entry directly in the folder: separators of
// either style, the colon of Windows drive names, and the two dot entries.
bool is_plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Compares whole path components, not characters: "/out/pkg/a.kdimg" is inside "/out/pkg", while
// "/out/pkg-2/a.kdimg" is not, as "pkg" and "pkg-2" differ. A path equal to the folder counts as
// inside. Nothing is resolved here, so both arguments must already be in the same absolute form.
bool is_inside(const fs::path& path, const fs::path& folder) {
    const auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    (void)in_path;
    return in_folder == folder.end();
}

void rename_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Tried first because a plain rename may replace an empty folder at the target on POSIX
    // systems, and the caller relies on the target being free.
    if (platform::rename_no_replace(from, to, ec)) return;
    // Without an atomic no-replace rename the fallback links files only; a folder moves with a
    // plain rename once its new name is known to be free.
    if (ec != std::errc::file_exists && !fs::exists(fs::symlink_status(to))) {
        fs::rename(from, to);
        return;
    }
    throw fs::filesystem_error("could not move folder", from, to, ec);
}

// Removes the named files, then the folder if that left it empty; never anything else.
void remove_named_files(const fs::path& folder, const std::vector<std::string>& names) {
    std::error_code ignored;
    for (const std::string& name : names) {
        const fs::path file = folder / path_of(name);
        // symlink_status doesn't follow links, so a link or a folder that has taken one of the
        // names is left alone.
        if (fs::symlink_status(file, ignored).type() == fs::file_type::regular) fs::remove(file, ignored);
    }
    // remove deletes a folder only when it is empty. If something else has appeared inside, the
    // call fails, the error is dropped and the folder stays with that content.
    fs::remove(folder, ignored);
}

// What stands at the package path, as far as preparing a package may touch it.
struct ExistingPackage {
    // Kept apart from the file list because an empty folder also has no files, yet still occupies
    // the path and has to be moved aside at commit.
    bool exists = false;
    std::vector<std::string> files;  // an old package's files, all of them ours
};

// Returns what may be replaced or throws. An absent path and an empty folder are accepted with
// either setting of overwrite; a folder with content needs overwrite and must also pass
// _is_flash_package_folder. Changes nothing on disk, so it can be called before the build and
// again at commit.
ExistingPackage check_package_path(const fs::path& path, bool overwrite) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // Tested before ec, because looking up an absent path may set an error code as well, and
    // absence is the normal case. A dangling link is not absent here: the link itself is seen and
    // refused below as not a directory.
    if (status.type() == fs::file_type::not_found) return {};
    if (ec) throw fs::filesystem_error("could not read folder", path, ec);
    if (status.type() != fs::file_type::directory)
        throw FirmwarePrepError("output path exists and is not a directory: " + path_text(path));
    ExistingPackage existing{.exists = true, .files = {}};
    for (const fs::directory_entry& entry : fs::directory_iterator(path))
        existing.files.push_back(file_name(entry.path()));
    if (existing.files.empty()) return existing;
    if (!overwrite)
        throw FirmwarePrepError("output directory is not empty, pass --overwrite to replace it: " + path_text(path));
    if (!_is_flash_package_folder(path))
        throw FirmwarePrepError("output directory is not a flash package, refusing to replace it: " + path_text(path));
    return existing;
}

// The hidden folder a package is built in. Until commit, going away removes what was
// written into it, and it; commit moves it to the package path, replacing an old package.
class PackageBuild {
public:
    // Creates one folder level only, so the parent of the package path must exist by now.
    PackageBuild(fs::path package_dir, bool overwrite)
        : package_dir_(std::move(package_dir)), overwrite_(overwrite), folder_(platform::temporary_path(package_dir_)) {
        fs::create_directory(folder_);
    }
    ~PackageBuild() {
        // Works from the recorded names instead of deleting the tree, so a file that the build
        // didn't write survives, and the folder with it.
        if (!committed_) remove_named_files(folder_, written_);
    }
    PackageBuild(const PackageBuild&) = delete;
    PackageBuild& operator=(const PackageBuild&) = delete;

    // Where a file of the package is written now; it is removed again unless committed.
    fs::path file(std::string_view name) {
        // Recorded before the caller writes, so that a file left half written by a failed copy is
        // removed too.
        written_.emplace_back(name);
        return folder_ / path_of(name);
    }

    void write(std::string_view name, std::string_view bytes) { write_file_atomic(file(name), bytes); }

    void commit() {
        // Looked at again: the folder may have changed since the checks before the build.
        const ExistingPackage existing = check_package_path(package_dir_, overwrite_);
        if (!existing.exists) {
            rename_folder(folder_, package_dir_);
            committed_ = true;
            return;
        }
        // The old package is renamed, not deleted, so it can be put back if the second rename
        // fails. Between the two renames the package path is briefly free.
        const fs::path aside = platform::temporary_path(package_dir_);
        rename_folder(package_dir_, aside);
        try {
            rename_folder(folder_, package_dir_);
        } catch (...) {
            std::error_code ignored;
            // Restoring is a best effort: its own error is dropped so that the caller sees the
            // reason the new package couldn't be moved. If it fails, the old files remain under
            // the aside name. committed_ is still false, so the destructor then clears the build
            // folder.
            platform::rename_no_replace(aside, package_dir_, ignored);
            throw;
        }
        committed_ = true;
        // Deletes just the files listed by the check at the start of commit. A file added to the
        // old package since then keeps the aside folder from being removed.
        remove_named_files(aside, existing.files);
    }

private:
    // Must stay declared above folder_, whose initialiser reads it; members are initialised in
    // declaration order.
    fs::path package_dir_;
    bool overwrite_;
    fs::path folder_;
    std::vector<std::string> written_;
    bool committed_ = false;
};

const Regex& label_replaced_characters() {
    // Matches one character at a time, so a run of three unsuitable characters becomes three
    // hyphens. Letters and digits of any script are kept.
    static const NoDestructor<Regex> re("[^\\p{L}\\p{N}._-]");
    return *re;
}

void decompress_gzip(const fs::path& source, const fs::path& destination) {
    // The reader's own decoder and bound, so the raw image is exactly the payload inspected.
    std::string raw;
    // Read and decode errors, the missing file included, become a FirmwarePrepError with the cause
    // nested inside. The write comes after this block, so a failure to store the result keeps its
    // own type.
    try {
        const std::optional<std::string> compressed = read_file_bytes(source);
        if (!compressed)
            throw fs::filesystem_error("file not found", source,
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        raw = gunzip(*compressed, KDIMG_MAX_GZIP_PAYLOAD);
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the image, so it is passed on without the
        // "could not decompress" wording.
        throw;
    } catch (const std::exception& error) {
        std::throw_with_nested(FirmwarePrepError(std::string("could not decompress firmware image: ") + error.what()));
    }
    write_file_atomic(destination, raw);
}

void copy_image(const fs::path& source, const fs::path& destination) {
    // Without copy options this throws if the destination exists, so an image is never silently
    // replaced. Permissions are copied last, because a read-only mode may keep the time from being
    // set.
    fs::copy_file(source, destination);
    fs::last_write_time(destination, fs::last_write_time(source));
    fs::permissions(destination, fs::status(source).permissions());
}

// Brings an optional input path into absolute form for is_inside. weakly_canonical also accepts a
// path whose last parts don't exist, so a missing input is not reported at this point.
std::optional<fs::path> resolved(const std::optional<fs::path>& path, bool expand_home) {
    if (!path) return std::nullopt;
    return expand_home ? resolve_user_path(*path) : fs::weakly_canonical(fs::absolute(*path));
}

}  // namespace

// Throws at the first failed check: chip, board, metadata CRCs, then partition hashes. Chip and
// board match when the lower-cased text contains a marker, so the markers must be lower case
// themselves, and one board marker is enough. prepare_flash_package calls it for the source and
// again for the raw image it has written.
void _validate_nano3s_image(const KdimgInfo& info) {
    if (ascii_lower(info.chip_info).find(SUPPORTED_CHIP_MARKER) == std::string::npos)
        throw FirmwarePrepError("image chip is " + quoted_form(info.chip_info) + ", expected K230");
    const std::string board = ascii_lower(info.board_info);
    if (std::none_of(SUPPORTED_BOARD_MARKERS.begin(), SUPPORTED_BOARD_MARKERS.end(),
                     [&](std::string_view marker) { return board.find(marker) != std::string::npos; }))
        throw FirmwarePrepError("image board is " + quoted_form(info.board_info) + ", expected Nano 3S/K230_nano3");
    if (!info.header_crc32_ok() || !info.partition_table_crc32_ok())
        throw FirmwarePrepError("image metadata CRC validation failed");
    // Compared with true, so that a result which is not a definite yes is refused along with a
    // plain failure.
    if (info.all_partition_hashes_ok() != true)
        throw FirmwarePrepError("one or more image partition hashes failed validation");
}

// Derives the label from the file name: "fw.kdimg.gz" and "fw.KDIMG" both give "fw". For a stock
// restore this becomes "stock-restore-fw", unless the name already starts that way in any letter
// case. The result is raw text and still has to go through _safe_label.
std::string _default_label(const fs::path& path, std::string_view package_type) {
    const std::string name = file_name(path);
    std::string stem;
    if (ends_with_ascii_ci(name, ".kdimg.gz"))
        stem = name.substr(0, name.size() - 9);
    else if (ends_with_ascii_ci(name, ".kdimg"))
        stem = name.substr(0, name.size() - 6);
    else
        stem = without_last_extension(path);
    if (package_type == "stock_restore" && !ascii_lower(stem).starts_with("stock-restore"))
        return "stock-restore-" + stem;
    return stem;
}

// Gives the name of the decompressed image: "fw.kdimg.gz" loses its last three characters and
// becomes "fw.kdimg", a ".kdimg" name stays as it is, and "fw.img" becomes "fw.kdimg". The
// original letter case is kept.
std::string _raw_kdimg_name(const fs::path& path) {
    const std::string name = file_name(path);
    if (ends_with_ascii_ci(name, ".kdimg.gz")) return name.substr(0, name.size() - 3);
    if (ends_with_ascii_ci(name, ".kdimg")) return name;
    return without_last_extension(path) + ".kdimg";
}

// Makes a single folder name out of free text. "  My build #3! " is trimmed, becomes
// "My-build--3-" and ends as "My-build--3". Separators turn into hyphens and outer dots are
// stripped, so the result can't be ".." or lead out of the output folder. Text with nothing left,
// such as "...", throws.
std::string _safe_label(std::string_view value) {
    const std::string replaced =
        label_replaced_characters().replace_all(trim(value), [](const RegexMatch&) { return std::string("-"); });
    const std::size_t first = replaced.find_first_not_of(".-_");
    if (first == std::string::npos) throw FirmwarePrepError("package label cannot be empty");
    const std::size_t last = replaced.find_last_not_of(".-_");
    return cp_cut(std::string_view(replaced).substr(first, last - first + 1), MAX_PACKAGE_LABEL_LENGTH);
}

// Decides whether a folder may be replaced, and answers false on any doubt: an unreadable entry, a
// subfolder or link, a missing or oversized manifest, a wrong format or one unexpected file name.
// The answer matters because commit deletes every file listed in a folder that passes.
bool _is_flash_package_folder(const fs::path& folder) {
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return false;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code status_error;
        if (it->symlink_status(status_error).type() != fs::file_type::regular) return false;
        names.push_back(file_name(it->path()));
    }
    // An iteration error ends the loop early with a partial list, which must not pass for the
    // whole content.
    if (ec) return false;
    const fs::path manifest_path = folder / FLASH_MANIFEST_NAME;
    if (std::find(names.begin(), names.end(), FLASH_MANIFEST_NAME) == names.end()) return false;
    // The size is checked before reading, so a huge file that happens to bear the manifest's name
    // is not loaded into memory.
    const std::uintmax_t size = fs::file_size(manifest_path, ec);
    if (ec || size > MAX_MANIFEST_SIZE) return false;
    std::optional<Json> manifest;
    try {
        const std::optional<std::string> bytes = read_file_bytes(manifest_path);
        if (bytes) manifest = parse_json(*bytes);
    } catch (const fs::filesystem_error&) {
        return false;
    }
    if (!manifest || !manifest->is_object()) return false;
    const auto format = manifest->find("package_format");
    const auto kdimg_name = manifest->find("kdimg_name");
    if (format == manifest->end() || !format->is_string() || format->get<std::string>() != FLASH_PACKAGE_FORMAT)
        return false;
    if (kdimg_name == manifest->end() || !kdimg_name->is_string()) return false;
    const std::string raw_name = kdimg_name->get<std::string>();
    if (!is_plain_file_name(raw_name)) return false;
    // The raw image has no fixed name, so the manifest supplies the one extra name allowed. With
    // "fw.kdimg" in the manifest, a second image "old.kdimg" in the folder makes the whole check
    // fail.
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return name == FLASH_MANIFEST_NAME || name == raw_name ||
               std::find(PACKAGE_TEXT_FILES.begin(), PACKAGE_TEXT_FILES.end(), name) != PACKAGE_TEXT_FILES.end();
    });
}

// Collects the manifest values without touching the disk. Paths are reduced to file names, so the
// manifest doesn't tell where the package was built. The two flags must be true only for reports
// really written, since they decide between a file name and null.
Json _build_manifest(const fs::path& source_path, const fs::path& kdimg_path, const std::string& source_sha256,
                     const std::string& kdimg_sha256, const KdimgInfo& info, std::string_view package_type,
                     bool risk_report_written, bool release_verification_written, WallTime created_at) {
    Json partitions = Json::array();
    for (const KdimgPartition& p : info.partitions) {
        // Records the hash computed from the content where there is one, and otherwise the hash
        // the image itself states.
        partitions.push_back(Json{{"content_size", p.content_size},
                                  {"index", p.index},
                                  {"name", p.name},
                                  {"sha256", p.actual_sha256.value_or(p.expected_sha256)}});
    }
    Json manifest = Json::object();
    manifest["board_info"] = info.board_info;
    manifest["chip_info"] = info.chip_info;
    manifest["created_at"] = format_iso_utc_micro(created_at);
    manifest["image_info"] = info.image_info;
    manifest["kdimg_name"] = file_name(kdimg_path);
    manifest["kdimg_sha256"] = kdimg_sha256;
    manifest["package_format"] = FLASH_PACKAGE_FORMAT;
    manifest["package_type"] =
        package_type == "stock_restore" ? "manual_k230_stock_restore" : "manual_k230_custom_flash";
    manifest["partition_count"] = info.partition_count;
    manifest["partitions"] = std::move(partitions);
    manifest["release_verification"] =
        release_verification_written ? Json(RELEASE_VERIFICATION_REPORT_NAME) : Json(nullptr);
    manifest["risk_report"] = risk_report_written ? Json(FLASH_RISK_REPORT_NAME) : Json(nullptr);
    manifest["source_name"] = file_name(source_path);
    manifest["source_sha256"] = source_sha256;
    return manifest;
}

std::string _manifest_text(const Json& manifest) { return json_text(sorted_keys(manifest)); }

PreparedFirmwareImage prepare_flash_package(const fs::path& image_path, const fs::path& output_dir,
                                            const FlashPackageOptions& options) {
    const std::string& package_type = options.package_type;
    // Later code treats every value but "stock_restore" as custom, so a misspelled type has to be
    // stopped here or it would yield a custom package.
    if (package_type != "custom" && package_type != "stock_restore")
        throw FirmwarePrepError("unknown firmware package type: " + package_type);

    const fs::path source = resolve_user_path(image_path);
    std::error_code ec;
    if (!fs::exists(source, ec)) throw FirmwarePrepError("firmware image not found: " + path_text(source));
    if (!fs::is_regular_file(source, ec)) throw FirmwarePrepError("firmware image is not a file: " + path_text(source));
    // Inspected (and fully hashed) once: the stock comparison and the release check reuse it.
    KdimgInfo source_info;
    try {
        source_info = inspect_kdimg(source);
        _validate_nano3s_image(source_info);
    } catch (const KdimgFormatError& error) {
        std::throw_with_nested(FirmwarePrepError(error.what()));
    }

    // An empty label counts as none given, so the default is used. A label the caller does give
    // goes through _safe_label as well.
    const std::string label =
        _safe_label(options.label && !options.label->empty() ? *options.label : _default_label(source, package_type));
    const fs::path package_dir = resolve_user_path(output_dir) / path_of(label);

    // Every refusal of the package folder comes before anything is written.
    const ExistingPackage existing = check_package_path(package_dir, options.overwrite);
    // Commit deletes the old package's files, so an input lying among them would be lost. An
    // absent or empty target can't hold an input and skips the test.
    if (!existing.files.empty()) {
        const std::optional<fs::path> inputs[] = {source, resolved(options.stock_compare_path, false),
                                                  resolved(options.boot_asset_path, true)};
        for (const std::optional<fs::path>& input : inputs)
            if (input && is_inside(*input, package_dir))
                throw FirmwarePrepError("firmware input lies inside the package folder: " + path_text(*input));
    }
    // Only the parents are made; the package folder itself first appears at commit. Parents
    // created here remain if a later step throws.
    fs::create_directories(package_dir.parent_path());
    PackageBuild build(package_dir, options.overwrite);

    const std::string raw_name = _raw_kdimg_name(source);
    // Two paths for one file: raw_in_build is where the image is read and written now, kdimg_path
    // is where it will be after commit. Results and texts must use the second, as the build
    // folder's name is gone by then.
    const fs::path kdimg_path = package_dir / path_of(raw_name);
    const fs::path raw_in_build = build.file(raw_name);
    if (_is_gzip_name(source))
        decompress_gzip(source, raw_in_build);
    else
        copy_image(source, raw_in_build);
    // The written image is inspected afresh, so the manifest and reports describe the bytes in the
    // package and a bad copy is caught. The path is then switched to the final one.
    KdimgInfo info = inspect_kdimg(raw_in_build);
    info.path = kdimg_path;
    _validate_nano3s_image(info);
    const std::string source_sha256 = sha256_of_file(source);
    const std::string kdimg_sha256 = sha256_of_file(raw_in_build);

    PreparedFirmwareImage prepared{.source_path = source,
                                   .output_dir = package_dir,
                                   .kdimg_path = kdimg_path,
                                   .manifest_path = package_dir / FLASH_MANIFEST_NAME,
                                   .instructions_path = package_dir / FLASH_INSTRUCTIONS_NAME,
                                   .risk_report_path = std::nullopt,
                                   .release_verification_path = std::nullopt,
                                   .source_sha256 = source_sha256,
                                   .kdimg_sha256 = kdimg_sha256,
                                   .package_type = package_type,
                                   .info = info};

    // Declared outside the block because the release verification below reads it too.
    std::optional<KdimgComparison> comparison;
    if (options.stock_compare_path) {
        FirmwareRiskReport report;
        try {
            comparison = compare_kdimg_infos(inspect_kdimg(*options.stock_compare_path), source_info);
            report = classify_flash_risk(*comparison, FlashRiskOptions{}.allowed_changes);
        } catch (const KdimgFormatError& error) {
            std::throw_with_nested(
                FirmwarePrepError(std::string("could not compare stock image risk: ") + error.what()));
        }
        // A throw from here on unwinds build, whose destructor removes the image already written.
        if (options.require_low_risk && !report.safe_to_flash)
            throw FirmwarePrepError("firmware risk check failed; package not prepared for flashing");
        build.write(FLASH_RISK_REPORT_NAME, platform_text(format_flash_risk_report(report)));
        prepared.risk_report_path = package_dir / FLASH_RISK_REPORT_NAME;
    } else if (options.approved_quillmont_release) {
        // Guarantees that comparison has a value wherever the next block dereferences it.
        throw FirmwarePrepError("approved Quillmont release verification requires --stock-compare");
    }

    if (options.approved_quillmont_release) {
        const QuillmontReleaseVerification verification =
            verify_quillmont_release(*comparison,
                                     ReleaseVerificationOptions{.boot_asset_path = options.boot_asset_path,
                                                                .approved_boot_sha256 = options.approved_boot_sha256});
        if (!verification.passed)
            throw FirmwarePrepError("approved Quillmont release verification failed: " +
                                    join_texts(verification.findings, "; "));
        build.write(RELEASE_VERIFICATION_REPORT_NAME,
                    platform_text(format_quillmont_release_verification(verification)));
        prepared.release_verification_path = package_dir / RELEASE_VERIFICATION_REPORT_NAME;
    }

    // Built after both reports, since the paths set above tell which of them were written.
    // options.clock is dereferenced here and must not be null.
    const Json manifest = _build_manifest(source, kdimg_path, source_sha256, kdimg_sha256, info, package_type,
                                          prepared.risk_report_path.has_value(),
                                          prepared.release_verification_path.has_value(), options.clock->now());
    build.write(FLASH_MANIFEST_NAME, _manifest_text(manifest));
    build.write(FLASH_INSTRUCTIONS_NAME, platform_text(_build_instructions(kdimg_path, kdimg_sha256, info, package_type,
                                                                           options.approved_quillmont_release)));
    build.write(KDIMG_REPORT_NAME, platform_text(format_kdimg_report(info)));
    // Has to come last: it makes the paths in prepared valid, and a file written afterwards would
    // go to a folder that has been moved.
    build.commit();
    return prepared;
}

}  // namespace quillmont
