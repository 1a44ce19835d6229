// The files of the frames of a folder and the choice among them: a frame may be there as a
// TGA, a PNG, a BMP and a PCX file at once (a conversion beside an export, an editor's save
// beside both); the picture packed is chosen by what the files show, never by when they
// were saved. A frame saved in a format that is not read is named, and refuses the run
// where the frame would otherwise come from an older file.
#include "pack.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

// "frames/out-003.png" for a folder given as "frames" or "frames/".
std::string path_in(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The kinds read, in the order a frame's files are listed.
const frame_kind read_kinds[] = {frame_kind::tga, frame_kind::png, frame_kind::bmp, frame_kind::pcx};
const char* const read_extensions[] = {"tga", "png", "bmp", "pcx"};
constexpr std::size_t read_count = sizeof read_kinds / sizeof read_kinds[0];

// Extensions of pictures that editors save and this program does not read.
const char* const unread_extensions[] = {"jpg", "jpeg", "gif", "webp", "tif", "tiff", "psd", "xcf", "ora", "kra",
                                         "avif", "jxl", "qoi", "ppm", "pnm", "ico", "dds", "heic", "jp2", "exr"};

// When the file was last changed; false when it cannot be looked at.
bool changed_at(const std::string& path, struct timespec& when) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    when = info.st_mtim;
    return true;
}

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

const frame_source* source_numbered(const std::vector<frame_source>& frames, int64_t number) {
    for (const frame_source& f : frames) {
        if (f.number == number) {
            return &f;
        }
    }
    return nullptr;
}

}  // namespace

std::string gather_frames(const std::string& dir, const std::string& like, std::vector<frame_source>& out,
                          std::vector<std::string>& lines) {
    std::vector<std::string> extensions(read_extensions, read_extensions + read_count);
    extensions.insert(extensions.end(), std::begin(unread_extensions), std::end(unread_extensions));
    std::vector<frame_listing> listings;
    if (const int failed = list_frames(dir, extensions, listings)) {
        return "can't read the folder " + dir + " (" + std::strerror(failed) + ")";
    }
    for (std::size_t e = 0; e < read_count; ++e) {
        if (!listings[e].not_frames.empty()) {
            const char* ext = read_extensions[e];
            return path_in(dir, listings[e].not_frames.front()) + " is not a frame name as cellcut writes them (" +
                   image_name(0, ext) + ", " + image_name(1234, ext) + "): rename or remove it";
        }
    }
    // every frame number of any kind, in order, each with its files
    std::vector<std::size_t> at(read_count, 0);
    for (;;) {
        int64_t next = INT64_MAX;
        for (std::size_t e = 0; e < read_count; ++e) {
            if (at[e] < listings[e].frames.size() && listings[e].frames[at[e]].number < next) {
                next = listings[e].frames[at[e]].number;
            }
        }
        if (next == INT64_MAX) {
            break;
        }
        frame_source source{next, {}};
        for (std::size_t e = 0; e < read_count; ++e) {
            if (at[e] < listings[e].frames.size() && listings[e].frames[at[e]].number == next) {
                source.files.push_back({path_in(dir, listings[e].frames[at[e]].name), read_kinds[e]});
                ++at[e];
            }
        }
        out.push_back(std::move(source));
    }

    // Frames saved in a format that is not read: a line each, and the run refused where
    // the frame would come from something older than that save.
    for (std::size_t e = read_count; e < extensions.size(); ++e) {
        for (const frame_file& unread : listings[e].frames) {
            const std::string path = path_in(dir, unread.name);
            std::string ext = extensions[e];
            for (char& c : ext) {
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            }
            const std::string what = path + " is not read (" + ext +
                                     " files are not; a frame is read from TGA, PNG, BMP and PCX files)";
            const frame_source* read = source_numbered(out, unread.number);
            const std::string frame = "frame " + std::to_string(unread.number);
            const std::string fix = ": save the frame as one of those, or move " + unread.name + " away";
            if (!read) {
                if (!like.empty()) {
                    return what + ", and " + frame + " would come from the original " + like + fix;
                }
                lines.push_back(what);
                continue;
            }
            struct timespec unread_time {};
            bool newest = changed_at(path, unread_time);
            const frame_file_of* older = nullptr;
            for (const frame_file_of& f : read->files) {
                struct timespec t;
                if (!changed_at(f.path, t) || !later(t, unread_time)) {
                    older = older ? older : &f;
                } else {
                    newest = false;
                }
            }
            if (newest && older) {
                return what + ", and " + frame + " would come from " + older->path + ", saved before it" + fix;
            }
            lines.push_back(what);
        }
    }
    // the frames are packed without them (with --like, from the original)
    if (!out.empty()) {
        for (std::size_t e = 0; e < read_count; ++e) {
            for (const std::string& name : listings[e].other_case) {
                lines.push_back(path_in(dir, name) + " is not read: frame names are in lower case (" +
                                lower_ascii(name.c_str()) + ")");
            }
        }
    }
    return "";
}

bool same_picture(const indexed_frame& a, const indexed_frame& b, bool indices, const pack_palette& palette) {
    const std::size_t count = a.drawn.size();
    if (b.drawn.size() != count || a.index.size() != count || b.index.size() != count) {
        return false;
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (a.drawn[k] != b.drawn[k]) {
            return false;
        }
        if (a.drawn[k] && a.index[k] != b.index[k] && (indices || palette[a.index[k]] != palette[b.index[k]])) {
            return false;
        }
    }
    return true;
}

frame_choice choose_picture(const std::vector<const indexed_frame*>& pictures, const std::vector<bool>& kept,
                            const indexed_frame* original, const pack_palette& palette) {
    frame_choice choice;
    const int count = static_cast<int>(pictures.size());
    auto same = [&](int a, int b) { return same_picture(*pictures[a], *pictures[b], kept[a] && kept[b], palette); };
    if (!original) {
        for (int k = 1; k < count; ++k) {
            if (!same(0, k)) {
                choice.chosen = -1;
                choice.differed = true;
                choice.first = 0;
                choice.second = k;
                return choice;
            }
        }
        return choice;
    }
    int changed = -1;  // the first picture that differs from the original
    int unchanged = -1;
    for (int k = 0; k < count; ++k) {
        if (same_picture(*pictures[k], *original, kept[k], palette)) {
            unchanged = unchanged < 0 ? k : unchanged;
            continue;
        }
        if (changed < 0) {
            changed = k;
        } else if (!same(changed, k)) {
            choice.chosen = -1;
            choice.differed = true;
            choice.first = changed;
            choice.second = k;
            return choice;
        }
    }
    if (changed < 0) {
        return choice;  // every one as the original has it
    }
    choice.chosen = changed;
    choice.differed = unchanged >= 0;
    choice.first = changed;
    choice.second = unchanged;
    return choice;
}
