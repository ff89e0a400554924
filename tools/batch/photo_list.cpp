/*
 * Turns a manifest or a folder into an ordered list of photo tasks, each with the options of its
 * own run. Either reader fills the same vector through the same two helpers for options and seeds,
 * and the output folders are compared with each other only once the whole list has been read.
 * Errors travel as strings, where an empty one means success; after a non-empty one the vector may
 * hold the tasks read so far and must not be run. Sharding comes last, on the finished list, so
 * that each photo keeps its position in the whole.
 */
#include "tools/batch/photo_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tools/batch/batch_summary.h"
#include "tools/batch/csv.h"

namespace strokecut::batch {

namespace {

namespace fs = std::filesystem;

// 64 << 20 is 67,108,864 bytes. The two error texts in read_text spell the limit out, so they have
// to change with it.
constexpr std::size_t kMaxManifestBytes = 64 << 20;

// Works on the text of the path, so the file need not exist and links are not followed: base
// /w/lists with ../a.jpg gives /w/a.jpg.
std::string absolute_path(const fs::path& base, const std::string& path) {
    std::error_code ec;
    const fs::path joined = fs::path(path).is_absolute() ? fs::path(path) : base / path;
    return fs::absolute(joined, ec).lexically_normal().string();
}

// Drops the folders and the last extension only: set/cat.v2.jpg gives cat.v2.
std::string stem_of(const std::string& path) { return fs::path(path).stem().string(); }

// Whether `out` stays inside --out-dir and cannot be taken for a temporary or a summary.
bool is_safe_out_name(const std::string& out) {
    // The trailing slash needs its own test, because getline yields no empty last part: "a/" would
    // pass the loop below as just "a".
    if (out.empty() || out.front() == '/' || out.back() == '/') return false;
    std::istringstream parts(out);
    bool first = true;
    for (std::string part; std::getline(parts, part, '/'); first = false) {
        // An empty part comes from "a//b"; the leading dot covers ".", ".." and hidden names in
        // one test.
        if (part.empty() || part.front() == '.') return false;
        // Only the first part lies directly in --out-dir, so a deeper folder may bear a summary's
        // name.
        if (first && is_summary_file_name(part)) return false;
    }
    return true;
}

// Fills what both list modes share. `image` must already be absolute, and the caller adds the
// seeds and any box afterwards.
BatchOptions photo_options(const FolderOptions& options, const std::string& out_root,
                           const std::string& image, const std::string& out_name) {
    BatchOptions photo;
    photo.image_path = image;
    photo.methods = options.methods;
    photo.fg_colour = options.fg_colour;
    photo.bg_colour = options.bg_colour;
    photo.quiet = true;
    photo.out_dir = out_root + "/" + out_name;
    photo.report_path = photo.out_dir + "/" + kPhotoReportName;
    // The --gt folder is resolved against the current directory in manifest mode too, unlike the
    // manifest's own paths. Whether the file exists is not checked here.
    if (!options.gt_dir.empty()) {
        photo.ground_truth_path =
            absolute_path(fs::current_path(), options.gt_dir) + "/" + stem_of(image) + ".png";
    }
    return photo;
}

// Empty strings mean absent. With both given, strokes win, which happens only for a folder photo
// that already carries a problem; with neither, the source is none, as for a manifest row that has
// just a box.
void set_seeds(BatchOptions& photo, const std::string& strokes, const std::string& scribbles) {
    photo.strokes_path = strokes;
    photo.scribbles_path = scribbles;
    photo.seed_source = !strokes.empty()     ? SeedSource::strokes
                        : !scribbles.empty() ? SeedSource::scribbles
                                             : SeedSource::none;
}

bool read_text(const std::string& path, std::string& text, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Opening a directory as a stream can succeed and fail only on reading, so it is refused by
    // type first.
    if (S_ISDIR(st.st_mode)) {
        error = "it is a directory";
        return false;
    }
    // A regular file's size is known before reading; a pipe's only after.
    if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > kMaxManifestBytes) {
        error = "it is larger than 64 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    std::ostringstream bytes;
    // An empty file sets the fail bit of `bytes` here without throwing; the text is then "" and
    // the read still counts as a success.
    bytes << in.rdbuf();
    text = bytes.str();
    // Catches what the size test above could not: a pipe, or a file that grew after stat.
    if (text.size() > kMaxManifestBytes) {
        error = "it is larger than 64 MiB";
        return false;
    }
    return true;
}

// "" for a path of printable bytes, else where its first control byte is: a NUL would cut
// the path short for the system, and a line end or escape would garble the summary and the
// progress lines.
std::string control_byte_problem(const std::string& path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Plain char may be signed, and the bytes of UTF-8 letters, 0x80 and up, would then be
        // negative and look like control bytes.
        const auto byte = static_cast<unsigned char>(path[i]);
        if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", byte);
            // The position counts from 1: a tab in "a<TAB>b" is reported as 0x09 at byte 2.
            return "holds the control byte " + std::string(code) + " at byte " +
                   std::to_string(i + 1) + "; a manifest's fields must not";
        }
    }
    return "";
}

// Stops at the first bad row, and that fails the whole list. `photos` must come in empty, since
// its size gives each row's index.
std::string read_manifest(const FolderOptions& options, const std::string& out_root,
                          std::vector<PhotoTask>& photos) {
    const std::string& path = options.manifest_path;
    const std::string named = "manifest '" + path + "'";
    std::string text, reason;
    if (!read_text(path, text, reason)) return "cannot read " + named + ": " + reason;
    // UTF-16: a byte-order mark, or a NUL beside each ASCII letter of the header.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
        (text.size() >= 2 && (text[0] == '\0' || text[1] == '\0'))) {
        return named + " is UTF-16 text; a manifest is UTF-8 (or ASCII) text";
    }
    std::vector<CsvRecord> records;
    if (std::string error = parse_csv(text, records); !error.empty()) {
        return named + ", " + error;
    }
    if (records.empty()) return named + " is empty; its first line names the columns";
    // Maps a column's name to its position, so the columns may stand in any order.
    std::map<std::string, std::size_t> column;
    const std::vector<std::string>& header = records[0].fields;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& name = header[i];
        // Tested before the name is compared, because the messages below print it.
        if (std::string problem = control_byte_problem(name); !problem.empty()) {
            return named + ", line " + std::to_string(records[0].line) + ": column " +
                   std::to_string(i + 1) + "'s name " + problem;
        }
        if (name != "image" && name != "strokes" && name != "scribbles" && name != "out" &&
            name != "box") {
            return named + ", line " + std::to_string(records[0].line) + ": unknown column '" +
                   name + "' (the columns are image, strokes, scribbles, box and out)";
        }
        // emplace keeps the first entry and reports false for a second column of the same name.
        if (!column.emplace(name, i).second) {
            return named + ", line " + std::to_string(records[0].line) + ": column '" + name +
                   "' given twice";
        }
    }
    if (!column.contains("image") ||
        (!column.contains("strokes") && !column.contains("scribbles") && !column.contains("box"))) {
        return named + ", line " + std::to_string(records[0].line) +
               ": the header needs the columns image and strokes, scribbles or box";
    }
    if (records.size() == 1) return named + " lists no photo";
    // Made absolute before taking the parent: lists/m.csv run from /w gives /w/lists, and an image
    // a.jpg there becomes /w/lists/a.jpg.
    const fs::path base = fs::absolute(fs::path(path)).parent_path();
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        const std::string where =
            named + ", row " + std::to_string(r) + " (line " + std::to_string(record.line) + "): ";
        // Must come before any field is fetched: equal counts are what make the header's positions
        // valid in this record.
        if (record.fields.size() != header.size()) {
            return where + std::to_string(record.fields.size()) + " fields, the header has " +
                   std::to_string(header.size());
        }
        // A column that is absent reads the same as an empty cell, so the checks below need not
        // tell them apart.
        const auto field = [&](const char* name) {
            const auto at = column.find(name);
            return at == column.end() ? std::string() : record.fields[at->second];
        };
        const std::string image = field("image");
        const std::string strokes = field("strokes");
        const std::string scribbles = field("scribbles");
        for (const char* name : {"image", "strokes", "scribbles", "box", "out"}) {
            if (std::string problem = control_byte_problem(field(name)); !problem.empty()) {
                return where + name + " " + problem;
            }
        }
        const std::string box_text = field("box");
        if (image.empty()) return where + "no image";
        if (!strokes.empty() && !scribbles.empty()) {
            return where + "give exactly one of strokes and scribbles";
        }
        // A box may stand alone or go with either kind of seed; only strokes together with
        // scribbles are refused.
        if (strokes.empty() && scribbles.empty() && box_text.empty()) {
            return where + "give one of strokes and scribbles, or a box";
        }
        SeedBox box;
        if (!box_text.empty() && !parse_seed_box(box_text, box)) {
            return where + "box '" + box_text + "' is not X,Y,W,H (integers, W and H at least 1)";
        }
        std::string out = field("out");
        // The default can clash: set1/cat.jpg and set2/cat.jpg both give "cat", which
        // check_out_names then reports. It also goes through the name test, so an image called
        // .cat.jpg needs an explicit out.
        if (out.empty()) out = stem_of(image);
        if (!is_safe_out_name(out)) {
            return where + "out '" + out +
                   "' must be a relative folder inside --out-dir, without '..', '.' or names "
                   "starting with '.' or used by the summary";
        }
        PhotoTask photo;
        // Each earlier row added exactly one task, so this is the row number less 1;
        // check_out_names relies on that to name rows.
        photo.index = static_cast<int>(photos.size());
        photo.name = image;
        photo.out_name = out;
        photo.options = photo_options(options, out_root, absolute_path(base, image), out);
        // An empty seed must stay empty: joined to the base it would become the manifest's folder,
        // and set_seeds would take that for strokes.
        set_seeds(photo.options, strokes.empty() ? "" : absolute_path(base, strokes),
                  scribbles.empty() ? "" : absolute_path(base, scribbles));
        if (!box_text.empty()) photo.options.box = box;
        photos.push_back(std::move(photo));
    }
    return "";
}

// A missing or unreadable path counts as not regular instead of throwing; a link to a regular file
// counts as regular.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string list_folder(const FolderOptions& options, const std::string& out_root,
                        std::vector<PhotoTask>& photos) {
    const std::string& given = options.folder_path;
    std::error_code ec;
    if (!fs::is_directory(given, ec)) return "--folder '" + given + "' is not a folder";
    const fs::path folder = absolute_path(fs::current_path(), given);
    std::map<std::string, std::vector<std::string>> by_stem;  // sorted by stem, names sorted
    // increment(ec) reports a read error where ++ would throw. The error ends the loop and is
    // looked at right after it, so a partly read folder is never taken for a full one.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with('.') || !is_regular(it->path())) continue;
        by_stem[stem_of(name)].push_back(name);
    }
    if (ec) return "cannot read --folder '" + given + "': " + ec.message();
    const bool beside = options.seeds_dir.empty();
    const fs::path seeds =
        beside ? folder : fs::path(absolute_path(fs::current_path(), options.seeds_dir));
    if (!beside && !fs::is_directory(seeds, ec)) {
        return "--seeds '" + options.seeds_dir + "' is not a folder";
    }
    for (auto& [stem, names] : by_stem) {
        std::sort(names.begin(), names.end());
        // Starts with every file of the stem; seeds found beside the photos are taken out, and
        // what remains must be the one photo.
        std::vector<std::string> images = names;
        std::string strokes, scribbles;
        if (beside) {
            const auto take = [&images](const std::string& name) {
                const auto at = std::find(images.begin(), images.end(), name);
                if (at == images.end()) return false;
                images.erase(at);
                return true;
            };
            // The .txt is tried first, so cat.txt with cat.png makes the PNG the photo. Without a
            // .txt, the size test keeps a lone cat.png a photo, while cat.jpg with cat.png uses
            // the PNG as scribbles. With cat.txt, cat.jpg and cat.png, two images remain and the
            // list is refused.
            if (take(stem + ".txt")) {
                strokes = (folder / (stem + ".txt")).string();
            } else if (images.size() > 1 && take(stem + ".png")) {
                scribbles = (folder / (stem + ".png")).string();
            }
        } else {
            // Both kinds are looked for, so that finding both can be reported as this photo's
            // problem below.
            if (is_regular(seeds / (stem + ".txt"))) strokes = (seeds / (stem + ".txt")).string();
            if (is_regular(seeds / (stem + ".png"))) {
                scribbles = (seeds / (stem + ".png")).string();
            }
        }
        // Happens when a .txt stands alone beside the photos: it is skipped silently.
        if (images.empty()) continue;
        if (images.size() > 1) {
            std::string listed;
            for (std::size_t i = 0; i < images.size(); ++i) {
                // Joins the names as 'a.bmp', 'a.jpg' and 'a.png'.
                listed += (i == 0                   ? "'"
                           : i + 1 == images.size() ? " and '"
                                                    : ", '") +
                          images[i] + "'";
            }
            return "photos " + listed + " share the stem '" + stem + "'; rename all but one";
        }
        PhotoTask photo;
        photo.name = images[0];
        photo.out_name = stem;
        if (!is_safe_out_name(stem)) {
            return "photo '" + images[0] + "' would write into '" + stem +
                   "', a name the summary uses; rename it";
        }
        photo.options = photo_options(options, out_root, (folder / images[0]).string(), stem);
        // A seed problem does not end the listing: the task is still added, with its options
        // filled in.
        if (!strokes.empty() && !scribbles.empty()) {
            photo.problem = "both '" + strokes + "' and '" + scribbles + "' are there; keep one";
        } else if (strokes.empty() && scribbles.empty()) {
            photo.problem = "no seeds: neither '" + (seeds / (stem + ".txt")).string() + "' nor '" +
                            (seeds / (stem + ".png")).string() + "'";
        }
        set_seeds(photo.options, strokes, scribbles);
        photos.push_back(std::move(photo));
    }
    if (photos.empty()) return "no photo in '" + given + "'";
    // The map's order is by stem, which can differ from order by name: stem "a" precedes "a-1",
    // but "a-1.jpg" precedes "a.jpg". Indexes are given only after this sort, and names within one
    // folder are unique, so the same files always get the same positions.
    std::sort(photos.begin(), photos.end(),
              [](const PhotoTask& a, const PhotoTask& b) { return a.name < b.name; });
    for (std::size_t i = 0; i < photos.size(); ++i) photos[i].index = static_cast<int>(i);
    return "";
}

// Two photos writing into one folder, or one into another's, would overwrite each other.
std::string check_out_names(const FolderOptions& options, const std::string& out_root,
                            const std::vector<PhotoTask>& photos) {
    const auto described = [&](const PhotoTask& photo) {
        return options.mode == ManyPhotoMode::manifest ? "row " + std::to_string(photo.index + 1)
                                                       : "photo '" + photo.name + "'";
    };
    const std::string where = options.mode == ManyPhotoMode::manifest
                                  ? "manifest '" + options.manifest_path + "': "
                                  : std::string();
    std::map<std::string, const PhotoTask*> by_out;
    for (const PhotoTask& photo : photos) {
        // The whole map is built before the nesting check below, so an outer folder is found
        // whether its photo comes earlier or later in the list.
        const auto [at, added] = by_out.emplace(photo.out_name, &photo);
        if (!added) {
            return where + described(*at->second) + " and " + described(photo) +
                   " both write into '" + photo.out_name + "'";
        }
    }
    for (const PhotoTask& photo : photos) {
        // Looks up each parent of the name: for a/b/c first "a", then "a/b".
        for (std::size_t slash = photo.out_name.find('/'); slash != std::string::npos;
             slash = photo.out_name.find('/', slash + 1)) {
            const auto outer = by_out.find(photo.out_name.substr(0, slash));
            if (outer == by_out.end()) continue;
            return where + described(*outer->second) + " and " + described(photo) +
                   " write into '" + outer->first + "' and '" + photo.out_name +
                   "', one inside the other";
        }
    }
    // A symbolic link inside --out-dir must not lead a photo's folder out of it.
    std::error_code ec;
    // Resolves the links in the part that exists and appends the rest, so it works before the
    // folders are made. The root is resolved as well, which lets --out-dir itself be a link.
    const fs::path root = fs::weakly_canonical(out_root, ec);
    for (const PhotoTask& photo : photos) {
        const fs::path resolved = fs::weakly_canonical(fs::path(out_root) / photo.out_name, ec);
        const fs::path inside = resolved.lexically_relative(root);
        // With root /o, /o/a gives "a", /p gives "../p", and a link back to /o gives "."; only the
        // first is accepted. The empty test must precede the look at the first part.
        if (ec || inside.empty() || *inside.begin() == ".." || inside == ".") {
            return where + described(photo) + " writes into '" + photo.out_name +
                   "', which a symbolic link leads out of --out-dir (to '" + resolved.string() +
                   "')";
        }
    }
    return "";
}

}  // namespace

std::string list_photos(const FolderOptions& options, std::vector<PhotoTask>& photos) {
    photos.clear();
    const std::string out_root = absolute_path(fs::current_path(), options.out_dir);
    std::string error = options.mode == ManyPhotoMode::manifest
                            ? read_manifest(options, out_root, photos)
                            : list_folder(options, out_root, photos);
    if (error.empty()) error = check_out_names(options, out_root, photos);
    return error;
}

// Takes positions index, index + count and so on: of 7 photos, shard 1 of 3 counted from 0 gets 1
// and 4. Needs count at least 1 and index not negative; an index past the end gives an empty part.
// The copies keep their index in the whole list.
std::vector<PhotoTask> shard_of(const std::vector<PhotoTask>& photos, Shard shard) {
    std::vector<PhotoTask> part;
    for (std::size_t i = static_cast<std::size_t>(shard.index); i < photos.size();
         i += static_cast<std::size_t>(shard.count)) {
        part.push_back(photos[i]);
    }
    return part;
}

}  // namespace strokecut::batch
