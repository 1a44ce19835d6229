// Writes 24- and 32-bit bitmaps as TGA files, byte for byte as the library's save_bitmap
// does but in one write call, through the whole-file writer (the file gets its name only
// once it is whole). It reads no file and prints nothing; the caller names the image.
#include "cellcut.h"

#include <allegro.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <sys/uio.h>

#include "whole_file.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(CELLCUT_NO_SIMD)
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

#if (defined(__x86_64__) || defined(__i386__)) && !defined(CELLCUT_NO_SIMD)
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
#if (defined(__x86_64__) || defined(__i386__)) && !defined(CELLCUT_NO_SIMD)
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


// The header and the lines from the bottom up, straight from the bitmap, in one call for
// any box of up to IOV_MAX - 1 lines: no copy at all. Lines that lie one after the other
// in memory (a box that keeps its lines bottom up) are one piece.
int write_lines_as_stored(whole_file& f, BITMAP* bitmap, const tga_layout& l, unsigned char* header,
                          std::vector<iovec>& lines) {
    lines[0] = iovec{header, tga_header_size};
    std::size_t used = 1;
    for (int y = bitmap->h - 1; y >= 0; --y) {
        iovec& last = lines[used - 1];
        if (used > 1 && static_cast<unsigned char*>(last.iov_base) + last.iov_len == bitmap->line[y]) {
            last.iov_len += l.line_bytes;
        } else {
            lines[used++] = iovec{bitmap->line[y], l.line_bytes};
        }
    }
    return write_whole_file_vectors(f, lines.data(), used);
}

// The header and the lines converted into `buffer`, which holds a whole image or a piece
// of a huge one (the header already in place), one write a piece.
int write_lines_converted(whole_file& f, BITMAP* bitmap, const tga_layout& l, std::vector<unsigned char>& buffer) {
    std::size_t used = tga_header_size;
    for (int y = bitmap->h - 1; y >= 0; --y) {
        put_line(bitmap, y, l, buffer.data() + used);
        used += l.line_bytes;
        if (used + l.line_bytes > buffer.size() || y == 0) {
            if (int reason = write_whole_file(f, buffer.data(), used)) {
                return reason;
            }
            used = 0;
        }
    }
    return used == 0 ? 0 : write_whole_file(f, buffer.data(), used);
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

int begin_tga(const char* name, BITMAP* bitmap, whole_file& file) {
    tga_layout layout;
    if (!bitmap || !layout_of(bitmap, layout)) {
        return EINVAL;
    }
    return begin_whole_file(name, file);
}

int write_tga_bytes(whole_file& file, BITMAP* bitmap) {
    tga_layout layout;
    if (!bitmap || !layout_of(bitmap, layout)) {
        abandon_whole_file(file);
        return EINVAL;
    }
    // Kept from image to image (every image of a run has the box's size), one pair for
    // each thread that writes images.
    static thread_local std::vector<unsigned char> buffer;
    static thread_local std::vector<iovec> lines;
    const bool direct = lines_as_stored(bitmap, layout);
    try {
        if (direct) {
            lines.resize(static_cast<std::size_t>(bitmap->h) + 1);
            buffer.resize(tga_header_size);
        } else {
            buffer.resize(tga_header_size + layout.line_bytes * lines_per_piece(bitmap, layout));
        }
    } catch (const std::bad_alloc&) {
        abandon_whole_file(file);
        return ENOMEM;
    }
    put_header(buffer.data(), bitmap, layout);
    return direct ? write_lines_as_stored(file, bitmap, layout, buffer.data(), lines)
                  : write_lines_converted(file, bitmap, layout, buffer);
}

int write_tga(const char* name, BITMAP* bitmap) {
    whole_file f;
    if (int reason = begin_tga(name, bitmap, f)) {
        return reason;
    }
    if (int reason = write_tga_bytes(f, bitmap)) {
        return reason;
    }
    return finish_whole_file(f);
}

std::vector<tga_swap_variant> tga_swap_variants() {
    std::vector<tga_swap_variant> variants = {{"plain", nullptr, swap_line_plain}};
#if (defined(__x86_64__) || defined(__i386__)) && !defined(CELLCUT_NO_SIMD)
    __builtin_cpu_init();
    const bool ssse3 = __builtin_cpu_supports("ssse3");
    const bool avx2 = __builtin_cpu_supports("avx2");
    variants.push_back({"ssse3", ssse3 ? nullptr : "this processor has no SSSE3", ssse3 ? swap_line_ssse3 : nullptr});
    variants.push_back({"avx2", avx2 ? nullptr : "this processor has no AVX2", avx2 ? swap_line_avx2 : nullptr});
#else
#if defined(CELLCUT_NO_SIMD)
    const char* not_built = "built with CELLCUT_NO_SIMD";
#else
    const char* not_built = "not built for an x86 processor";
#endif
    variants.push_back({"ssse3", not_built, nullptr});
    variants.push_back({"avx2", not_built, nullptr});
#endif
    return variants;
}
