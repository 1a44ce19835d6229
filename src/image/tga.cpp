// Writes images of 24- and 32-bit pixels as TGA files, byte for byte as the library's save_bitmap
// does but in one write call, through the whole-file writer (the file gets its name only
// once it is whole). It reads no file and prints nothing; the caller names the image.
#include "cellcut.h"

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

// How the pixels of one image become TGA bytes: blue, green, red (and alpha at 32 bits),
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
bool has_alpha(const pixel_lines& image) {
    const uint32_t mask = 0xFFu << image.a_shift;
    for (int y = 0; y < image.height; ++y) {
        const uint32_t* line = reinterpret_cast<const uint32_t*>(image.lines[y]);
        for (int x = 0; x < image.width; ++x) {
            if (line[x] & mask) {
                return true;
            }
        }
    }
    return false;
}

bool shift_ok(int shift) { return shift >= 0 && shift <= 24; }

bool layout_of(const pixel_lines& image, tga_layout& layout) {
    const int depth = image.depth;
    if ((depth != 24 && depth != 32) || !image.lines || image.width < 0 || image.height < 0 ||
        image.width > tga_max_side || image.height > tga_max_side || !shift_ok(image.r_shift) ||
        !shift_ok(image.g_shift) || !shift_ok(image.b_shift) || !shift_ok(image.a_shift)) {
        return false;
    }
    layout.depth = depth;
    layout.alpha = depth == 32 && has_alpha(image);
    layout.r_shift = image.r_shift;
    layout.g_shift = image.g_shift;
    layout.b_shift = image.b_shift;
    layout.a_shift = image.a_shift;
    layout.line_bytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(depth / 8);
    return true;
}

void put_header(unsigned char* out, const pixel_lines& bitmap, const tga_layout& layout) {
    std::memset(out, 0, tga_header_size);
    out[2] = 2;  // uncompressed true colour, no colour map
    out[12] = static_cast<unsigned char>(bitmap.width & 0xFF);
    out[13] = static_cast<unsigned char>(bitmap.width >> 8);
    out[14] = static_cast<unsigned char>(bitmap.height & 0xFF);
    out[15] = static_cast<unsigned char>(bitmap.height >> 8);
    out[16] = static_cast<unsigned char>(layout.depth);
    out[17] = layout.alpha ? 8 : 0;  // bottom line first; the alpha bits
}

// A 32-bit pixel with red and blue swapped: for images that keep red in the lowest byte,
// where the file keeps blue.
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

// One line of the image in file order. At 32 bits with the channels in the byte order
// of the file (the plain box, the usual layout of a window) the line is copied as it is;
// with red and blue the other way round they are swapped.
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

void put_line(const pixel_lines& bitmap, int y, const tga_layout& l, unsigned char* out) {
    const int width = bitmap.width;
    if (l.depth == 32) {
        put_line_32(reinterpret_cast<const uint32_t*>(bitmap.lines[y]), width, l, out);
        return;
    }
    // a 24-bit pixel is three bytes, the lowest first
    const unsigned char* source = bitmap.lines[y];
    for (int x = 0; x < width; ++x, source += 3, out += 3) {
        const uint32_t c = uint32_t{source[0]} | uint32_t{source[1]} << 8 | uint32_t{source[2]} << 16;
        out[0] = static_cast<unsigned char>(c >> l.b_shift);
        out[1] = static_cast<unsigned char>(c >> l.g_shift);
        out[2] = static_cast<unsigned char>(c >> l.r_shift);
    }
}

// Whether the file's lines are the image's lines byte for byte (32 bits in the byte order
// of the file), so that they can be written from the image itself.
bool lines_as_stored(const tga_layout& l) {
    return l.depth == 32 && l.b_shift == 0 && l.g_shift == 8 && l.r_shift == 16 && l.a_shift == 24;
}

// Lines converted at once: all of them, or as many as make a piece of a huge image.
std::size_t lines_per_piece(const pixel_lines& bitmap, const tga_layout& l) {
    const std::size_t lines = static_cast<std::size_t>(bitmap.height);
    if (l.line_bytes == 0 || tga_header_size + l.line_bytes * lines <= write_piece) {
        return lines;
    }
    return write_piece / l.line_bytes > 0 ? write_piece / l.line_bytes : 1;
}


// The header and the lines from the bottom up, straight from the image, in one call for
// any box of up to IOV_MAX - 1 lines: no copy at all. Lines that lie one after the other
// in memory (a box that keeps its lines bottom up) are one piece.
int write_lines_as_stored(whole_file& f, const pixel_lines& bitmap, const tga_layout& l, unsigned char* header,
                          std::vector<iovec>& lines) {
    lines[0] = iovec{header, tga_header_size};
    std::size_t used = 1;
    for (int y = bitmap.height - 1; y >= 0; --y) {
        iovec& last = lines[used - 1];
        if (used > 1 && static_cast<unsigned char*>(last.iov_base) + last.iov_len == bitmap.lines[y]) {
            last.iov_len += l.line_bytes;
        } else {
            lines[used++] = iovec{bitmap.lines[y], l.line_bytes};
        }
    }
    return write_whole_file_vectors(f, lines.data(), used);
}

// The header and the lines converted into `buffer`, which holds a whole image or a piece
// of a huge one (the header already in place), one write a piece.
int write_lines_converted(whole_file& f, const pixel_lines& bitmap, const tga_layout& l,
                          std::vector<unsigned char>& buffer) {
    std::size_t used = tga_header_size;
    for (int y = bitmap.height - 1; y >= 0; --y) {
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

bool encode_tga(const pixel_lines& bitmap, std::vector<unsigned char>& file) {
    tga_layout layout;
    if (!layout_of(bitmap, layout)) {
        return false;
    }
    try {
        file.resize(tga_header_size + layout.line_bytes * static_cast<std::size_t>(bitmap.height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    put_header(file.data(), bitmap, layout);
    unsigned char* out = file.data() + tga_header_size;
    for (int y = bitmap.height - 1; y >= 0; --y, out += layout.line_bytes) {
        put_line(bitmap, y, layout, out);
    }
    return true;
}

int begin_tga(const char* name, const pixel_lines& bitmap, whole_file& file) {
    tga_layout layout;
    if (!layout_of(bitmap, layout)) {
        return EINVAL;
    }
    return begin_whole_file(name, file);
}

int write_tga_bytes(whole_file& file, const pixel_lines& bitmap) {
    tga_layout layout;
    if (!layout_of(bitmap, layout)) {
        abandon_whole_file(file);
        return EINVAL;
    }
    // Kept from image to image (every image of a run has the box's size), one pair for
    // each thread that writes images.
    static thread_local std::vector<unsigned char> buffer;
    static thread_local std::vector<iovec> lines;
    const bool direct = lines_as_stored(layout);
    try {
        if (direct) {
            lines.resize(static_cast<std::size_t>(bitmap.height) + 1);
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

int write_tga(const char* name, const pixel_lines& bitmap) {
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
