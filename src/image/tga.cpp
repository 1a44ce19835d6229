// Writes 24- and 32-bit bitmaps as TGA files, byte for byte as the library's save_bitmap
// does but in one write call, and names a file only once it is written whole and closed.
// It reads no file and prints nothing; the caller names the image that failed.
#include "cellcut.h"

#include <allegro.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t tga_header_size = 18;
// The header keeps each side in 16 bits.
constexpr int tga_max_side = 65535;
// An image that is converted on the way is built in memory and written at once up to
// this size; a larger one in pieces of about this size, so that a huge box does not need
// its size twice.
constexpr std::size_t write_piece = std::size_t{8} << 20;

// How the pixels of one bitmap become TGA bytes: blue, green, red (and alpha at 32 bits),
// lines from the bottom up, as the library's writer does.
struct tga_layout {
    int depth;   // 24 or 32
    bool alpha;  // 32 bits and at least one pixel with an alpha other than 0
    int r_shift;
    int g_shift;
    int b_shift;
    int a_shift;
    std::size_t line_bytes;  // bytes of one line in the file
};

// The library's writer marks 8 alpha bits in the header of a 32-bit image as soon as one
// pixel has an alpha other than 0; the alpha bytes are written either way.
bool has_alpha(BITMAP* bitmap) {
    const uint32_t mask = 0xFFu << _rgb_a_shift_32;
    for (int y = 0; y < bitmap->h; ++y) {
        if (is_memory_bitmap(bitmap)) {
            const uint32_t* line = reinterpret_cast<const uint32_t*>(bitmap->line[y]);
            for (int x = 0; x < bitmap->w; ++x) {
                if (line[x] & mask) {
                    return true;
                }
            }
        } else {
            for (int x = 0; x < bitmap->w; ++x) {
                if (static_cast<uint32_t>(getpixel(bitmap, x, y)) & mask) {
                    return true;
                }
            }
        }
    }
    return false;
}

bool layout_of(BITMAP* bitmap, tga_layout& layout) {
    const int depth = bitmap_color_depth(bitmap);
    if ((depth != 24 && depth != 32) || bitmap->w < 0 || bitmap->h < 0 || bitmap->w > tga_max_side ||
        bitmap->h > tga_max_side) {
        return false;
    }
    layout.depth = depth;
    layout.alpha = depth == 32 && has_alpha(bitmap);
    layout.r_shift = depth == 32 ? _rgb_r_shift_32 : _rgb_r_shift_24;
    layout.g_shift = depth == 32 ? _rgb_g_shift_32 : _rgb_g_shift_24;
    layout.b_shift = depth == 32 ? _rgb_b_shift_32 : _rgb_b_shift_24;
    layout.a_shift = _rgb_a_shift_32;
    layout.line_bytes = static_cast<std::size_t>(bitmap->w) * static_cast<std::size_t>(depth / 8);
    return true;
}

void put_header(unsigned char* out, BITMAP* bitmap, const tga_layout& layout) {
    std::memset(out, 0, tga_header_size);
    out[2] = 2;  // uncompressed true colour, no colour map
    out[12] = static_cast<unsigned char>(bitmap->w & 0xFF);
    out[13] = static_cast<unsigned char>(bitmap->w >> 8);
    out[14] = static_cast<unsigned char>(bitmap->h & 0xFF);
    out[15] = static_cast<unsigned char>(bitmap->h >> 8);
    out[16] = static_cast<unsigned char>(layout.depth);
    out[17] = layout.alpha ? 8 : 0;  // bottom line first; the alpha bits
}

// A 32-bit pixel with red and blue swapped: the memory bitmaps of a run without a window
// keep red in the lowest byte, the file keeps blue there.
inline uint32_t swap_red_blue(uint32_t c) {
    return (c & 0xFF00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16);
}

void swap_line_plain(const uint32_t* source, int width, unsigned char* out) {
    for (int x = 0; x < width; ++x) {
        const uint32_t swapped = swap_red_blue(source[x]);
        std::memcpy(out + 4 * static_cast<std::size_t>(x), &swapped, 4);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The swap is most of the writer's own time; with a byte shuffle it costs about what a
// copy costs. Chosen once, by what the processor has.
__attribute__((target("ssse3"))) void swap_line_ssse3(const uint32_t* source, int width, unsigned char* out) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<std::size_t>(x)), _mm_shuffle_epi8(c, order));
    }
    swap_line_plain(source + x, width - x, out + 4 * static_cast<std::size_t>(x));
}

__attribute__((target("avx2"))) void swap_line_avx2(const uint32_t* source, int width, unsigned char* out) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                           7, 10, 9, 8, 11, 14, 13, 12, 15);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * static_cast<std::size_t>(x)),
                            _mm256_shuffle_epi8(c, order));
    }
    swap_line_plain(source + x, width - x, out + 4 * static_cast<std::size_t>(x));
}
#endif

using swap_line_function = void (*)(const uint32_t*, int, unsigned char*);

swap_line_function pick_swap_line() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return swap_line_avx2;
    }
    if (__builtin_cpu_supports("ssse3")) {
        return swap_line_ssse3;
    }
#endif
    return swap_line_plain;
}

// One line of the bitmap in file order. At 32 bits with the channels in the byte order
// of the file (the usual layout of a window) the line is copied as it is; with red and
// blue the other way round (memory bitmaps without a window) they are swapped.
void put_line_32(const uint32_t* source, int width, const tga_layout& l, unsigned char* out) {
    if (l.b_shift == 0 && l.g_shift == 8 && l.r_shift == 16 && l.a_shift == 24) {
        std::memcpy(out, source, static_cast<std::size_t>(width) * 4);
        return;
    }
    if (l.r_shift == 0 && l.g_shift == 8 && l.b_shift == 16 && l.a_shift == 24) {
        static const swap_line_function swap_line = pick_swap_line();
        swap_line(source, width, out);
        return;
    }
    for (int x = 0; x < width; ++x) {
        const uint32_t c = source[x];
        unsigned char* p = out + 4 * static_cast<std::size_t>(x);
        p[0] = static_cast<unsigned char>(c >> l.b_shift);
        p[1] = static_cast<unsigned char>(c >> l.g_shift);
        p[2] = static_cast<unsigned char>(c >> l.r_shift);
        p[3] = static_cast<unsigned char>(c >> l.a_shift);
    }
}

void put_line(BITMAP* bitmap, int y, const tga_layout& l, unsigned char* out) {
    const int width = bitmap->w;
    if (is_memory_bitmap(bitmap) && l.depth == 32) {
        put_line_32(reinterpret_cast<const uint32_t*>(bitmap->line[y]), width, l, out);
        return;
    }
    if (is_memory_bitmap(bitmap)) {
        // a 24-bit pixel is three bytes, the lowest first
        const unsigned char* source = bitmap->line[y];
        for (int x = 0; x < width; ++x, source += 3, out += 3) {
            const uint32_t c = uint32_t{source[0]} | uint32_t{source[1]} << 8 | uint32_t{source[2]} << 16;
            out[0] = static_cast<unsigned char>(c >> l.b_shift);
            out[1] = static_cast<unsigned char>(c >> l.g_shift);
            out[2] = static_cast<unsigned char>(c >> l.r_shift);
        }
        return;
    }
    const std::size_t size = static_cast<std::size_t>(l.depth / 8);
    for (int x = 0; x < width; ++x, out += size) {
        const uint32_t c = static_cast<uint32_t>(getpixel(bitmap, x, y));
        out[0] = static_cast<unsigned char>(c >> l.b_shift);
        out[1] = static_cast<unsigned char>(c >> l.g_shift);
        out[2] = static_cast<unsigned char>(c >> l.r_shift);
        if (size == 4) {
            out[3] = static_cast<unsigned char>(c >> l.a_shift);
        }
    }
}

// ---- putting the file in place ----

// The name under which the image being written may exist before it is whole, for the
// signal handler: a hidden name beside the image, with this process's number in it, so
// that it is never taken for an image and never meets another run's.
char partial_name[4096];
std::atomic<bool> partial_may_exist{false};

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[sizeof cleanup_signals / sizeof cleanup_signals[0]];

// Removes the partial file of an interrupted write, then lets the signal do what it did
// before (the library's own handler in a window run, else the default: the process ends
// by the signal). Only async-signal-safe calls.
void on_cleanup_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (partial_may_exist.load()) {
        unlink(partial_name);
    }
    for (std::size_t k = 0; k < sizeof cleanup_signals / sizeof cleanup_signals[0]; ++k) {
        if (cleanup_signals[k] != sig) {
            continue;
        }
        const struct sigaction& before = previous_actions[k];
        if (before.sa_handler == SIG_DFL) {
            // the signal is blocked while this runs, so it ends the process on return
            sigaction(sig, &before, nullptr);
            raise(sig);
        } else if (before.sa_handler != SIG_IGN) {
            if (before.sa_flags & SA_SIGINFO) {
                before.sa_sigaction(sig, info, context);
            } else {
                before.sa_handler(sig);
            }
        }
    }
    errno = saved_errno;
}

// Once per run, before the first image, after the library has installed its handlers.
// A file-size limit is reported by the write that passes it (instead of killing the
// process and leaving a cut file), so its signal is ignored.
void prepare_signals() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    std::signal(SIGXFSZ, SIG_IGN);
    for (std::size_t k = 0; k < sizeof cleanup_signals / sizeof cleanup_signals[0]; ++k) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = on_cleanup_signal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (sigaction(cleanup_signals[k], nullptr, &previous_actions[k]) == 0 &&
            previous_actions[k].sa_handler != SIG_IGN) {
            sigaction(cleanup_signals[k], &action, nullptr);
        }
    }
}

// Writes every byte or fails at the first error: a disk that is full or a file-size
// limit ends the image at once.
bool write_all(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Where the image goes: its folder ("." for a bare name) and its partial name.
struct destination {
    std::string name;
    std::string folder;
    std::string partial;
};

bool make_destination(const char* name, destination& d) {
    d.name = name;
    const std::size_t slash = d.name.rfind('/');
    const std::string base = slash == std::string::npos ? d.name : d.name.substr(slash + 1);
    d.folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : d.name.substr(0, slash));
    const std::string prefix = slash == std::string::npos ? "" : d.name.substr(0, slash + 1);
    d.partial = prefix + "." + base + "." + std::to_string(static_cast<long>(getpid()));
    return !base.empty() && d.partial.size() < sizeof partial_name;
}

// Whether files opened without a name can be given one later (through /proc).
bool can_name_unnamed_files() {
    static const bool usable = access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// An open file for the image. Where the file system allows it the file has no name
// while it is written, so that a run killed then (even by SIGKILL) leaves nothing;
// elsewhere it is written under its partial name.
int open_output(const destination& d, bool& unnamed) {
    unnamed = false;
    if (can_name_unnamed_files()) {
        int fd = open(d.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            unnamed = true;
            return fd;
        }
    }
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(d.partial.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST) {
        // left by a killed run that had this process number
        unlink(d.partial.c_str());
        fd = open(d.partial.c_str(), flags, 0666);
    }
    return fd;
}

// Gives the partial file the image's name, replacing an older file of that name.
bool rename_partial(const destination& d) {
    if (rename(d.partial.c_str(), d.name.c_str()) == 0) {
        return true;
    }
    unlink(d.partial.c_str());
    return false;
}

// Closes a whole file and puts it under the image's name. An unnamed file must stay
// open to be named, so a second descriptor keeps it while the first one is closed: the
// close reports what a file system reports only then, before the file has a name.
bool finish_output(int fd, bool unnamed, const destination& d) {
    if (!unnamed) {
        if (close(fd) != 0) {
            unlink(d.partial.c_str());
            return false;
        }
        return rename_partial(d);
    }
    const int keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (close(fd) != 0 || keep < 0) {
        if (keep >= 0) {
            close(keep);
        }
        return false;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", keep);
    bool named = linkat(AT_FDCWD, path, AT_FDCWD, d.name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!named && errno == EEXIST) {
        // an older image (or anything else) has the name: the file gets its partial name
        // first and then replaces it in one step
        bool linked = linkat(AT_FDCWD, path, AT_FDCWD, d.partial.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (!linked && errno == EEXIST) {
            unlink(d.partial.c_str());  // left by a killed run that had this process number
            linked = linkat(AT_FDCWD, path, AT_FDCWD, d.partial.c_str(), AT_SYMLINK_FOLLOW) == 0;
        }
        named = linked && rename_partial(d);
    }
    close(keep);
    return named;
}

// Whether the file's lines are the bitmap's lines byte for byte (a 32-bit memory bitmap
// in the layout of a window), so that they can be written from the bitmap itself.
bool lines_as_stored(BITMAP* bitmap, const tga_layout& l) {
    return is_memory_bitmap(bitmap) && l.depth == 32 && l.b_shift == 0 && l.g_shift == 8 && l.r_shift == 16 &&
           l.a_shift == 24;
}

// Lines converted at once: all of them, or as many as make a piece of a huge image.
std::size_t lines_per_piece(BITMAP* bitmap, const tga_layout& l) {
    const std::size_t lines = static_cast<std::size_t>(bitmap->h);
    if (l.line_bytes == 0 || tga_header_size + l.line_bytes * lines <= write_piece) {
        return lines;
    }
    return write_piece / l.line_bytes > 0 ? write_piece / l.line_bytes : 1;
}

// Writes every byte the vectors hold, at most IOV_MAX of them a call; fails at the first
// error, as write_all does.
bool write_all_vectors(int fd, iovec* vectors, std::size_t count) {
    for (;;) {
        while (count > 0 && vectors->iov_len == 0) {
            ++vectors;
            --count;
        }
        if (count == 0) {
            return true;
        }
        const int n = count < IOV_MAX ? static_cast<int>(count) : IOV_MAX;
        ssize_t written = writev(fd, vectors, n);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        std::size_t left = static_cast<std::size_t>(written);
        while (count > 0 && left >= vectors->iov_len) {
            left -= vectors->iov_len;
            ++vectors;
            --count;
        }
        if (count > 0) {
            vectors->iov_base = static_cast<unsigned char*>(vectors->iov_base) + left;
            vectors->iov_len -= left;
        }
    }
}

// The header and the lines from the bottom up, straight from the bitmap, in one call for
// any box of up to IOV_MAX - 1 lines: no copy at all.
bool write_lines_as_stored(int fd, BITMAP* bitmap, const tga_layout& l, unsigned char* header,
                           std::vector<iovec>& lines) {
    lines[0] = iovec{header, tga_header_size};
    for (int y = bitmap->h - 1, k = 1; y >= 0; --y, ++k) {
        lines[static_cast<std::size_t>(k)] = iovec{bitmap->line[y], l.line_bytes};
    }
    return write_all_vectors(fd, lines.data(), lines.size());
}

// The header and the lines converted into `buffer`, which holds a whole image or a piece
// of a huge one (the header already in place), one write a piece.
bool write_lines_converted(int fd, BITMAP* bitmap, const tga_layout& l, std::vector<unsigned char>& buffer) {
    std::size_t used = tga_header_size;
    for (int y = bitmap->h - 1; y >= 0; --y) {
        put_line(bitmap, y, l, buffer.data() + used);
        used += l.line_bytes;
        if (used + l.line_bytes > buffer.size() || y == 0) {
            if (!write_all(fd, buffer.data(), used)) {
                return false;
            }
            used = 0;
        }
    }
    return used == 0 || write_all(fd, buffer.data(), used);
}

}  // namespace

bool encode_tga(BITMAP* bitmap, std::vector<unsigned char>& file) {
    tga_layout layout;
    if (!layout_of(bitmap, layout)) {
        return false;
    }
    try {
        file.resize(tga_header_size + layout.line_bytes * static_cast<std::size_t>(bitmap->h));
    } catch (const std::bad_alloc&) {
        return false;
    }
    put_header(file.data(), bitmap, layout);
    unsigned char* out = file.data() + tga_header_size;
    for (int y = bitmap->h - 1; y >= 0; --y, out += layout.line_bytes) {
        put_line(bitmap, y, layout, out);
    }
    return true;
}

int write_tga(const char* name, BITMAP* bitmap) {
    tga_layout layout;
    destination d;
    if (!bitmap || !layout_of(bitmap, layout) || !make_destination(name, d)) {
        return 1;
    }
    // Kept from image to image: every image of a run has the box's size.
    static std::vector<unsigned char> buffer;
    static std::vector<iovec> lines;
    const bool direct = lines_as_stored(bitmap, layout);
    try {
        if (direct) {
            lines.resize(static_cast<std::size_t>(bitmap->h) + 1);
            buffer.resize(tga_header_size);
        } else {
            buffer.resize(tga_header_size + layout.line_bytes * lines_per_piece(bitmap, layout));
        }
    } catch (const std::bad_alloc&) {
        return 1;
    }

    prepare_signals();
    partial_may_exist.store(false);
    std::memcpy(partial_name, d.partial.c_str(), d.partial.size() + 1);
    partial_may_exist.store(true);

    bool unnamed = false;
    const int fd = open_output(d, unnamed);
    bool whole_file = fd >= 0;
    if (whole_file) {
        put_header(buffer.data(), bitmap, layout);
        whole_file = direct ? write_lines_as_stored(fd, bitmap, layout, buffer.data(), lines)
                            : write_lines_converted(fd, bitmap, layout, buffer);
        if (!whole_file) {
            close(fd);
            if (!unnamed) {
                unlink(d.partial.c_str());
            }
        } else {
            whole_file = finish_output(fd, unnamed, d);
        }
    }
    partial_may_exist.store(false);
    return whole_file ? 0 : 1;
}
