// PNG files: a frame in one piece (RGBA with libspng; palette indices written here, their
// image data in one IDAT chunk), and the sheet, which can be far larger than any frame, as
// a stream of chunks whose image data is cut into bands of lines that are filtered and
// deflated on several threads and joined into one zlib stream.
#include "export.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <spng.h>
#include <zlib.h>

#include "cellcut.h"
#include "whole_file.h"

namespace {

// The fewest bits a pixel that can hold `entries` palette indices.
int index_bits(std::size_t entries) {
    // PNG allows palette depths of 1, 2, 4 and 8 bits only, so 5 entries already take 4 bits and
    // 17 take 8.
    return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

// The bytes of a palette's PLTE chunk (red, green, blue a colour) in `rgb`, and its alphas
// in `alpha`. Returns how many of the alphas tRNS needs: up to the last colour that is not
// opaque.
std::size_t palette_bytes(const std::vector<uint32_t>& keys, uint8_t* rgb, uint8_t* alpha) {
    std::size_t alpha_entries = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        rgb[3 * k] = static_cast<uint8_t>(keys[k]);
        rgb[3 * k + 1] = static_cast<uint8_t>(keys[k] >> 8);
        rgb[3 * k + 2] = static_cast<uint8_t>(keys[k] >> 16);
        alpha[k] = static_cast<uint8_t>(keys[k] >> 24);
        // the keys are sorted with the alpha in their top byte: those that are not opaque
        // come first, and tRNS need list no more
        if (alpha[k] != 255) {
            alpha_entries = k + 1;
        }
    }
    return alpha_entries;
}

// Packs a line of palette indices (one a byte) at `bits` a pixel, the first pixel in the
// high bits, as PNG wants them.
void pack_indices(const uint8_t* indices, int64_t count, int bits, uint8_t* out) {
    if (bits == 8) {
        std::memcpy(out, indices, static_cast<std::size_t>(count));
        return;
    }
    const int per_byte = 8 / bits;
    const int64_t bytes = (count * bits + 7) / 8;
    std::memset(out, 0, static_cast<std::size_t>(bytes));
    for (int64_t x = 0; x < count; ++x) {
        // At 2 bits a pixel, x = 5 goes to byte 5 / 4 = 1, shifted by 8 - 2 * (1 + 1) = 4. An
        // index too big for `bits` would spill into its neighbour.
        out[x / per_byte] |= static_cast<uint8_t>(indices[x] << (8 - bits * (1 + x % per_byte)));
    }
}

// Turns a libspng error into this program's reasons: an errno value for lack of memory, one common
// code for everything else, as export_failure_text expects.
int spng_reason(int error) {
    return error == SPNG_EMEM ? ENOMEM : export_library_failed;
}

// The PNG file an encoder context has made, into `out`.
int take_png_buffer(spng_ctx* ctx, std::vector<uint8_t>& out) {
    std::size_t size = 0;
    int error = 0;
    void* bytes = spng_get_png_buffer(ctx, &size, &error);
    if (!bytes) {
        return spng_reason(error);
    }
    try {
        out.assign(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    } catch (const std::bad_alloc&) {
        std::free(bytes);
        return ENOMEM;
    }
    std::free(bytes);
    return 0;
}

void put_be32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// PNG's Paeth predictor: of left a, above b and upper left c, the one nearest to a + b - c. For
// 10, 20 and 12 the estimate is 18 and the distances are 8, 2 and 6, so b is taken. Ties go to a,
// then b; a decoder does the same, so the order of the tests must stay.
int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filters a line of palette indices (1 byte a pixel for the filter, packed or not) with
// Paeth into out[0] (the filter type) and out[1 ...].
void paeth_line(const uint8_t* line, const uint8_t* above, std::size_t size, uint8_t* out) {
    out[0] = 4;
    // The first byte has no left neighbours, and with a = c = 0 the predictor gives b, so
    // subtracting the byte above is enough.
    if (size > 0) {
        out[1] = static_cast<uint8_t>(line[0] - above[0]);
    }
    for (std::size_t i = 1; i < size; ++i) {
        out[1 + i] = static_cast<uint8_t>(line[i] - paeth(line[i - 1], above[i], above[i - 1]));
    }
}

// Appends a chunk whose data is already in place: `out` ends with its 8 bytes of head
// and `size` bytes of data. Fills in the length and appends the CRC.
void close_chunk(std::vector<uint8_t>& out, std::size_t size) {
    const std::size_t head = out.size() - size - 8;
    put_be32(out.data() + head, static_cast<uint32_t>(size));
    const uLong crc = crc32_z(crc32(0, nullptr, 0), out.data() + head + 4, size + 4);
    uint8_t tail[4];
    put_be32(tail, static_cast<uint32_t>(crc));
    out.insert(out.end(), tail, tail + 4);
}

void add_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, std::size_t size) {
    const uint8_t head[8] = {0, 0, 0, 0, static_cast<uint8_t>(type[0]), static_cast<uint8_t>(type[1]),
                             static_cast<uint8_t>(type[2]), static_cast<uint8_t>(type[3])};
    out.insert(out.end(), head, head + 8);
    if (size > 0) {
        out.insert(out.end(), data, data + size);
    }
    close_chunk(out, size);
}

// How palette indices are deflated past their level (export.h): matches taken whole up to
// 258 bytes, and zlib's lazy match and chain as given. A frame takes level 7's own; a
// sheet, of a whole sprite, searches half as far but waits longer for a better match,
// which makes it as small as level 7 in three quarters of the time.
struct index_deflate {
    int good, lazy, chain;
};
constexpr index_deflate frame_deflate{8, 32, 256};  // at png_compression_level
constexpr index_deflate sheet_deflate{8, 64, 128};  // at indexed_sheet_compression_level

// True when zlib took the settings.
bool tune_for_indices(z_stream& z, const index_deflate& how) {
    return deflateTune(&z, how.good, how.lazy, 258, how.chain) == Z_OK;
}

// A whole indexed PNG file in `out`: `lines` holds the image's lines as stored (palette
// indices packed at `bits` a pixel), `rgb` and `alpha` the palette and its tRNS entries.
// The lines are filtered as `filter` says and deflated at png_compression_level, tuned
// for indices (export.h), into one IDAT chunk (libspng starts a chunk every 8 KB, 12
// bytes each). Returns 0 or why not.
int indexed_png(const uint8_t* lines, std::size_t line_bytes, int width, int height, int bits, const uint8_t* rgb,
                std::size_t entries, const uint8_t* alpha, std::size_t alpha_entries, index_filter filter,
                std::vector<uint8_t>& out) {
    const std::size_t stride = line_bytes + 1;
    const std::size_t rows = static_cast<std::size_t>(height);
    thread_local std::vector<uint8_t> filtered, zero;
    try {
        filtered.resize(stride * rows);
        zero.assign(line_bytes, 0);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    for (std::size_t y = 0; y < rows; ++y) {
        const uint8_t* line = lines + y * line_bytes;
        uint8_t* to = filtered.data() + y * stride;
        if (filter == index_filter::paeth) {
            paeth_line(line, y > 0 ? line - line_bytes : zero.data(), line_bytes, to);
        } else {
            to[0] = 0;
            std::memcpy(to + 1, line, line_bytes);
        }
    }
    z_stream z{};
    const int init = deflateInit2(&z, png_compression_level, Z_DEFLATED, 15, 8,
                                  filter == index_filter::paeth ? Z_FILTERED : Z_DEFAULT_STRATEGY);
    if (init != Z_OK) {
        return init == Z_MEM_ERROR ? ENOMEM : export_library_failed;
    }
    struct stream_owner {
        z_stream* z;
        ~stream_owner() { deflateEnd(z); }
    } owner{&z};
    if (!tune_for_indices(z, frame_deflate)) {
        return export_library_failed;
    }
    // a frame is at most max_box_pixels, which zlib's 32-bit counts and a chunk's length hold
    const uLong bound = deflateBound(&z, static_cast<uLong>(filtered.size()));
    if (filtered.size() > 0xffffffffu || bound > 0x7fffffffu) {
        return EFBIG;
    }
    uint8_t ihdr[13];
    put_be32(ihdr, static_cast<uint32_t>(width));
    put_be32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = static_cast<uint8_t>(bits);
    ihdr[9] = 3;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    try {
        out.clear();
        out.reserve(8 + 25 + 12 + 3 * entries + 12 + alpha_entries + 12 + bound + 12);
        out.insert(out.end(), signature, signature + 8);
        add_chunk(out, "IHDR", ihdr, sizeof ihdr);
        add_chunk(out, "PLTE", rgb, 3 * entries);
        if (alpha_entries > 0) {
            add_chunk(out, "tRNS", alpha, alpha_entries);
        }
        const uint8_t idat[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
        out.insert(out.end(), idat, idat + 8);
        const std::size_t at = out.size();
        out.resize(at + bound);
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered.size());
        z.next_out = out.data() + at;
        z.avail_out = static_cast<uInt>(bound);
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
            return export_library_failed;
        }
        out.resize(at + z.total_out);
        close_chunk(out, z.total_out);
        add_chunk(out, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return 0;
}

}  // namespace

const char* export_failure_text(int reason) {
    if (reason == export_library_failed) {
        return "the encoder refused the picture";
    }
    return std::strerror(reason);
}

int encode_png(const frame_pixels& frame, int width, int height, std::vector<uint8_t>& out) {
    return encode_png(frame, width, height, index_filter::paeth, out);
}

int encode_png(const frame_pixels& frame, int width, int height, index_filter filter, std::vector<uint8_t>& out) {
    const colour_set& colours = *frame.colours;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (!colours.many && !colours.keys.empty()) {
        uint8_t rgb[3 * 256];
        uint8_t alpha[256];
        const std::size_t alpha_entries = palette_bytes(colours.keys, rgb, alpha);
        const int bits = index_bits(colours.keys.size());
        const std::size_t line_bytes = (static_cast<std::size_t>(width) * bits + 7) / 8;
        thread_local std::vector<uint8_t> data, line;
        try {
            data.resize(line_bytes * static_cast<std::size_t>(height));
            line.resize(static_cast<std::size_t>(width));
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        const colour_lookup table = frame.rgba ? make_lookup(colours.keys) : colour_lookup{};
        for (int y = 0; y < height; ++y) {
            const std::size_t first = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            const uint8_t* indices = frame.indices + first;
            if (frame.rgba) {
                index_pixels(table, frame.rgba + 4 * first, static_cast<std::size_t>(width), line.data());
                indices = line.data();
            }
            pack_indices(indices, width, bits, data.data() + line_bytes * static_cast<std::size_t>(y));
        }
        return indexed_png(data.data(), line_bytes, width, height, bits, rgb, colours.keys.size(), alpha,
                           alpha_entries, filter, out);
    }
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) {
        return ENOMEM;
    }
    struct context_owner {
        spng_ctx* ctx;
        ~context_owner() { spng_ctx_free(ctx); }
    } owner{ctx};
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    int error = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    if (!error) {
        error = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, png_compression_level);
    }
    if (!error) {
        error = spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_DEFAULT_STRATEGY);
    }
    if (!error) {
        error = spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
    }
    if (!error) {
        error = spng_set_ihdr(ctx, &ihdr);
    }
    thread_local std::vector<uint8_t> data;
    if (!error && !frame.rgba) {
        try {
            data.resize(pixels * 4);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        frame_rgba(frame, 0, pixels, data.data());
    }
    if (!error) {
        error = spng_encode_image(ctx, frame.rgba ? frame.rgba : data.data(), pixels * 4, SPNG_FMT_PNG,
                                  SPNG_ENCODE_FINALIZE);
    }
    if (error) {
        return spng_reason(error);
    }
    return take_png_buffer(ctx, out);
}

int encode_game_png(const uint8_t* indices, int width, int height, const game_palette& palette,
                    std::vector<uint8_t>& out, index_filter filter) {
    uint8_t rgb[3 * 256];
    for (int k = 0; k < 256; ++k) {
        rgb[3 * k] = palette.rgb[k][0];
        rgb[3 * k + 1] = palette.rgb[k][1];
        rgb[3 * k + 2] = palette.rgb[k][2];
    }
    const uint8_t alpha[1] = {0};  // entry 0 transparent, every other opaque
    return indexed_png(indices, static_cast<std::size_t>(width), width, height, 8, rgb, 256, alpha, 1, filter, out);
}

// ---------------------------------------------------------------------------------------
// The sheet

namespace {

// One PNG chunk: its length, type, the data in up to three pieces, and its CRC.
int write_chunk(whole_file& file, const char* type, const uint8_t* a, std::size_t a_size, const uint8_t* b = nullptr,
                std::size_t b_size = 0, const uint8_t* c = nullptr, std::size_t c_size = 0) {
    // The length counts the data alone, while the CRC covers the type and the data. The sizes
    // together must stay below 2 GB, PNG's limit for a chunk.
    uint8_t head[8];
    put_be32(head, static_cast<uint32_t>(a_size + b_size + c_size));
    std::memcpy(head + 4, type, 4);
    // a null piece would start the sum over
    uLong crc = crc32(0, head + 4, 4);
    for (const auto& [bytes, size] : {std::pair{a, a_size}, std::pair{b, b_size}, std::pair{c, c_size}}) {
        if (size > 0) {
            crc = crc32_z(crc, bytes, size);
        }
    }
    uint8_t tail[4];
    put_be32(tail, static_cast<uint32_t>(crc));
    iovec pieces[5] = {{head, 8},
                       {const_cast<uint8_t*>(a), a_size},
                       {const_cast<uint8_t*>(b), b_size},
                       {const_cast<uint8_t*>(c), c_size},
                       {tail, 4}};
    return write_whole_file_vectors(file, pieces, 5);
}

// Filters one line of RGBA into out[0] (the filter type) and out[1 ...]: of the five
// filters the one whose bytes, taken as signed, sum to the least in magnitude, the
// earliest on a tie. `trial` holds room for four lines.
void filter_line(const uint8_t* line, const uint8_t* above, std::size_t size, uint8_t* out, uint8_t* trial) {
    constexpr std::size_t bpp = 4;
    uint8_t* sub = trial;
    uint8_t* up = trial + size;
    uint8_t* average = trial + 2 * size;
    uint8_t* by_paeth = trial + 3 * size;
    const std::size_t lead = std::min(bpp, size);
    // the first pixel has no left neighbour: its a and c are 0
    for (std::size_t i = 0; i < lead; ++i) {
        sub[i] = line[i];
        up[i] = static_cast<uint8_t>(line[i] - above[i]);
        average[i] = static_cast<uint8_t>(line[i] - (above[i] >> 1));
        by_paeth[i] = static_cast<uint8_t>(line[i] - above[i]);
    }
    // one simple loop a filter, which the compiler turns into vector code
    for (std::size_t i = lead; i < size; ++i) {
        sub[i] = static_cast<uint8_t>(line[i] - line[i - bpp]);
    }
    for (std::size_t i = lead; i < size; ++i) {
        up[i] = static_cast<uint8_t>(line[i] - above[i]);
    }
    for (std::size_t i = lead; i < size; ++i) {
        // The sum is taken as int and so keeps its ninth bit: 255 and 254 average to 254.
        average[i] = static_cast<uint8_t>(line[i] - ((line[i - bpp] + above[i]) >> 1));
    }
    for (std::size_t i = lead; i < size; ++i) {
        by_paeth[i] = static_cast<uint8_t>(line[i] - paeth(line[i - bpp], above[i], above[i - bpp]));
    }
    // The order is PNG's numbering of the filters, 0 to 4, because the winner's position is
    // written as the filter type.
    const uint8_t* candidates[5] = {line, sub, up, average, by_paeth};
    uint64_t sum[5] = {};
    for (int k = 0; k < 5; ++k) {
        uint64_t total = 0;
        for (std::size_t i = 0; i < size; ++i) {
            // Read as signed, 250 is -6 and counts as 6, so small steps down weigh no more than
            // small steps up.
            const int v = static_cast<int8_t>(candidates[k][i]);
            total += static_cast<uint64_t>(v < 0 ? -v : v);
        }
        sum[k] = total;
    }
    int best = 0;
    for (int k = 1; k < 5; ++k) {
        if (sum[k] < sum[best]) {
            best = k;
        }
    }
    out[0] = static_cast<uint8_t>(best);
    std::memcpy(out + 1, candidates[best], size);
}

struct sheet_stream {
    const sheet_layout* layout;
    const std::vector<frame_pixels>* frames;
    // for an indexed sheet, each frame given by indices: its indices' on the sheet
    std::vector<std::array<uint8_t, 256>> remap;
    std::vector<std::vector<std::pair<int64_t, std::size_t>>> rows;  // per row: (column, frame)
    bool indexed;
    bool unfiltered = false;  // indices unfiltered, else by Paeth
    int bits;
    colour_lookup table;
    int64_t width;
    int64_t height;
    std::size_t line_bytes;  // of a line as stored, before its filter byte
    int64_t lines_per_cut;
    int64_t dictionary_lines;
    int64_t cuts;
};

// Used for the deflate calls and for the level bits of the zlib header, so that the two agree.
int sheet_level(const sheet_stream& s) {
    return s.indexed ? indexed_sheet_compression_level : png_compression_level;
}

// Sheet line y as stored: RGBA, or palette indices packed; `indices` has room for a line
// of one byte a pixel.
void compose_line(const sheet_stream& s, int64_t y, uint8_t* out, uint8_t* indices) {
    const sheet_layout& l = *s.layout;
    const int64_t row = y / l.cell_height;
    const std::size_t cell_width = static_cast<std::size_t>(l.cell_width);
    const std::size_t first = static_cast<std::size_t>(y % l.cell_height) * cell_width;
    if (!s.indexed) {
        // Cells without a frame are not visited below and stay transparent black.
        std::memset(out, 0, s.line_bytes);
        for (const auto& [column, frame] : s.rows[static_cast<std::size_t>(row)]) {
            frame_rgba((*s.frames)[frame], first, cell_width, out + static_cast<std::size_t>(column) * cell_width * 4);
        }
        return;
    }
    // an empty cell is index 0: the transparent entry, the first of the sorted keys
    std::memset(indices, 0, static_cast<std::size_t>(s.width));
    for (const auto& [column, frame] : s.rows[static_cast<std::size_t>(row)]) {
        const frame_pixels& f = (*s.frames)[frame];
        uint8_t* to = indices + static_cast<std::size_t>(column) * cell_width;
        if (f.rgba) {
            index_pixels(s.table, f.rgba + 4 * first, cell_width, to);
        } else {
            const std::array<uint8_t, 256>& remap = s.remap[frame];
            const uint8_t* from = f.indices + first;
            for (std::size_t x = 0; x < cell_width; ++x) {
                to[x] = remap[from[x]];
            }
        }
    }
    // Packed only once the whole line stands, because a cell can begin inside a byte: at 4 bits,
    // column 1 of cells 3 pixels wide starts at bit 12.
    pack_indices(indices, s.width, s.bits, out);
}

// One slot of the ring in write_sheet: make_cut fills it on a worker, and the writing step takes
// it up in cut order and empties it for a later cut.
struct cut_result {
    std::vector<uint8_t> bytes;  // raw deflate data
    uLong adler = 1;             // of the cut's filtered lines
    std::size_t length = 0;      // their bytes
};

// Filters the lines of cut c, with those before it that prime the deflate, and deflates
// them. Returns 0 or why not.
int make_cut(const sheet_stream& s, int64_t c, cut_result& result) {
    const int64_t first = c * s.lines_per_cut;
    const int64_t end = std::min(s.height, first + s.lines_per_cut);
    const int64_t start = std::max<int64_t>(0, first - s.dictionary_lines);
    const std::size_t stride = s.line_bytes + 1;
    thread_local std::vector<uint8_t> filtered, above, line, indices, trial;
    try {
        filtered.resize(static_cast<std::size_t>(end - start) * stride);
        above.assign(s.line_bytes, 0);
        line.resize(s.line_bytes);
        indices.resize(s.indexed ? static_cast<std::size_t>(s.width) : 0);
        trial.resize(s.indexed ? 0 : 4 * s.line_bytes);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    if (start > 0) {
        compose_line(s, start - 1, above.data(), indices.data());
    }
    for (int64_t y = start; y < end; ++y) {
        uint8_t* out = filtered.data() + static_cast<std::size_t>(y - start) * stride;
        compose_line(s, y, line.data(), indices.data());
        if (s.indexed && s.unfiltered) {
            out[0] = 0;
            std::memcpy(out + 1, line.data(), s.line_bytes);
        } else if (s.indexed) {
            paeth_line(line.data(), above.data(), s.line_bytes, out);
        } else {
            filter_line(line.data(), above.data(), s.line_bytes, out, trial.data());
        }
        line.swap(above);
    }
    const std::size_t own = static_cast<std::size_t>(first - start) * stride;
    const uint8_t* input = filtered.data() + own;
    const std::size_t input_size = filtered.size() - own;
    z_stream z{};
    const int init = deflateInit2(&z, sheet_level(s), Z_DEFLATED, -15, 8,
                                  s.indexed && !s.unfiltered ? Z_FILTERED : Z_DEFAULT_STRATEGY);
    if (init != Z_OK) {
        return init == Z_MEM_ERROR ? ENOMEM : export_library_failed;
    }
    struct stream_owner {
        z_stream* z;
        ~stream_owner() { deflateEnd(z); }
    } owner{&z};
    if (s.indexed && !tune_for_indices(z, sheet_deflate)) {
        return export_library_failed;
    }
    const std::size_t primer = std::min<std::size_t>(own, 32768);
    if (primer > 0 && deflateSetDictionary(&z, input - primer, static_cast<uInt>(primer)) != Z_OK) {
        return export_library_failed;
    }
    const bool last = c == s.cuts - 1;
    try {
        result.bytes.resize(deflateBound(&z, input_size) + 64);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    // zlib counts in 32 bits: a cut of longer lines goes in in pieces
    constexpr std::size_t most_in = std::size_t{1} << 30;
    std::size_t fed = 0, made = 0;
    for (;;) {
        if (z.avail_in == 0 && fed < input_size) {
            const std::size_t piece = std::min(most_in, input_size - fed);
            z.next_in = const_cast<uint8_t*>(input + fed);
            z.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        if (result.bytes.size() - made < 64) {
            try {
                result.bytes.resize(result.bytes.size() + result.bytes.size() / 2 + 64);
            } catch (const std::bad_alloc&) {
                return ENOMEM;
            }
        }
        const std::size_t room = std::min(most_in, result.bytes.size() - made);
        z.next_out = result.bytes.data() + made;
        z.avail_out = static_cast<uInt>(room);
        const int flush = fed < input_size ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        const int status = deflate(&z, flush);
        made += room - z.avail_out;
        if (status == Z_STREAM_END || (flush == Z_SYNC_FLUSH && status == Z_OK && z.avail_out > 0)) {
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            return export_library_failed;
        }
    }
    result.bytes.resize(made);
    result.adler = input_size > 0 ? adler32_z(1, input, input_size) : 1;
    result.length = input_size;
    return 0;
}

}  // namespace

namespace {

// The sheet's palette (its frames' colours, with the transparent one when a cell is
// empty), whether it is indexed, and the sizes of its lines and cuts.
int plan_sheet(const sheet_layout& layout, const colour_set& colours, std::size_t cut_bytes, sheet_stream& s,
               colour_set& palette) {
    s.layout = &layout;
    s.width = layout.columns * layout.cell_width;
    s.height = layout.rows * layout.cell_height;
    palette = colours;
    try {
        if (static_cast<int64_t>(layout.places.size()) < layout.columns * layout.rows) {
            colour_set clear;
            clear.keys.push_back(0);
            palette = merge_colours(palette, clear);
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    s.indexed = !palette.many && !palette.keys.empty();
    s.bits = s.indexed ? index_bits(palette.keys.size()) : 8;
    s.line_bytes = s.indexed ? static_cast<std::size_t>((s.width * s.bits + 7) / 8) : static_cast<std::size_t>(s.width) * 4;
    const std::size_t stride = s.line_bytes + 1;
    s.lines_per_cut = static_cast<int64_t>(std::max<std::size_t>(1, cut_bytes / stride));
    s.dictionary_lines = static_cast<int64_t>((32768 + stride - 1) / stride);
    s.cuts = (s.height + s.lines_per_cut - 1) / s.lines_per_cut;
    return 0;
}

// The results waiting to be written at once on `jobs` threads.
int64_t result_slots(const sheet_stream& s, int jobs) {
    return std::min<int64_t>(s.cuts, 2 * int64_t{jobs} + 2);
}

constexpr int64_t zlib_state = 300 << 10;
constexpr int64_t result_slack = 64 << 10;

// What one thread holds while it makes a cut (its lines, the lines before that prime the
// deflate, the line above, the composed line, a line of indices or the filters' trials,
// zlib's own state), and what one waiting result holds (the deflated cut, at most
// zlib's bound of it).
void cut_memory(const sheet_stream& s, int64_t& per_thread, int64_t& per_result) {
    const int64_t stride = static_cast<int64_t>(s.line_bytes) + 1;
    const int64_t lines = std::min(s.height, s.lines_per_cut + s.dictionary_lines);
    const int64_t line = static_cast<int64_t>(s.line_bytes);
    per_thread = lines * stride + 2 * line + (s.indexed ? s.width : 4 * line) + zlib_state;
    const int64_t input = std::min(s.height, s.lines_per_cut) * stride;
    per_result = input + input / 1000 + result_slack;
}

// One thread's lines and one result, less zlib's own state: what the sheet's size makes
// the work take at the least.
int64_t least_memory(const sheet_stream& s) {
    int64_t per_thread = 0, per_result = 0;
    cut_memory(s, per_thread, per_result);
    return per_thread - zlib_state + per_result - result_slack;
}

int64_t working_memory(const sheet_stream& s, int jobs) {
    int64_t per_thread = 0, per_result = 0;
    cut_memory(s, per_thread, per_result);
    const int64_t threads = std::max<int64_t>(1, std::min<int64_t>(jobs, s.cuts));
    return threads * per_thread + result_slots(s, jobs) * per_result;
}

int jobs_within(const sheet_stream& s, int jobs, int64_t budget) {
    for (int j = std::max(1, jobs); j >= 1; --j) {
        if (working_memory(s, j) <= budget) {
            return j;
        }
    }
    return 0;
}

}  // namespace

int64_t sheet_memory_cap() {
    int64_t cap = default_max_output;
    const char* setting = std::getenv("CELLCUT_MAX_OUTPUT");
    if (setting && *setting && !parse_size(setting, cap)) {
        cap = default_max_output;
    }
    return cap;
}

int64_t sheet_working_memory(const sheet_layout& layout, const colour_set& colours, int jobs, std::size_t cut_bytes) {
    sheet_stream s;
    colour_set palette;
    if (!sheet_fits(layout) || plan_sheet(layout, colours, cut_bytes, s, palette) != 0) {
        return 0;
    }
    return working_memory(s, jobs);
}

int64_t sheet_least_memory(const sheet_layout& layout, const colour_set& colours, std::size_t cut_bytes) {
    sheet_stream s;
    colour_set palette;
    if (!sheet_fits(layout) || plan_sheet(layout, colours, cut_bytes, s, palette) != 0) {
        return 0;
    }
    return least_memory(s);
}

int sheet_jobs_within(const sheet_layout& layout, const colour_set& colours, int jobs, int64_t budget,
                      std::size_t cut_bytes) {
    sheet_stream s;
    colour_set palette;
    if (!sheet_fits(layout) || plan_sheet(layout, colours, cut_bytes, s, palette) != 0) {
        return 0;
    }
    return jobs_within(s, jobs, budget);
}

int write_sheet(const char* name, const sheet_layout& layout, const std::vector<frame_pixels>& frames,
                const colour_set& colours, int jobs, std::size_t cut_bytes, const std::function<int()>& before_naming,
                int64_t memory_budget, index_filter filter) {
    if (!sheet_fits(layout) || layout.places.size() != frames.size()) {
        return EINVAL;
    }
    sheet_stream s;
    s.frames = &frames;
    colour_set palette;
    s.unfiltered = filter == index_filter::none;
    if (plan_sheet(layout, colours, cut_bytes, s, palette) != 0) {
        return ENOMEM;
    }
    // one thread's work is a few of the sheet's lines, which the sheet's own cap bounds
    jobs = std::max(1, jobs_within(s, jobs, memory_budget < 0 ? sheet_memory_cap() : memory_budget));
    try {
        s.rows.resize(static_cast<std::size_t>(layout.rows));
        for (std::size_t k = 0; k < layout.places.size(); ++k) {
            s.rows[static_cast<std::size_t>(layout.places[k].row)].emplace_back(layout.places[k].column, k);
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    if (s.indexed) {
        s.table = make_lookup(palette.keys);
        try {
            s.remap.resize(frames.size());
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        for (std::size_t k = 0; k < frames.size(); ++k) {
            if (!frames[k].rgba) {
                const std::vector<uint32_t>& keys = frames[k].colours->keys;
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    s.remap[k][i] = lookup_colour(s.table, keys[i]);
                }
            }
        }
    }
    whole_file file;
    int reason = begin_whole_file(name, file);
    if (reason != 0) {
        return reason;
    }
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    reason = write_whole_file(file, signature, sizeof signature);
    uint8_t ihdr[13];
    put_be32(ihdr, static_cast<uint32_t>(s.width));
    put_be32(ihdr + 4, static_cast<uint32_t>(s.height));
    ihdr[8] = static_cast<uint8_t>(s.bits);
    ihdr[9] = s.indexed ? 3 : 6;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    if (reason == 0) {
        reason = write_chunk(file, "IHDR", ihdr, sizeof ihdr);
    }
    if (reason == 0 && s.indexed) {
        uint8_t rgb[3 * 256];
        uint8_t alpha[256];
        const std::size_t alpha_entries = palette_bytes(palette.keys, rgb, alpha);
        reason = write_chunk(file, "PLTE", rgb, 3 * palette.keys.size());
        if (reason == 0 && alpha_entries > 0) {
            reason = write_chunk(file, "tRNS", alpha, alpha_entries);
        }
    }
    if (reason != 0) {
        abandon_whole_file(file);
        return reason;
    }

    // The zlib header for this level, then the cuts' raw deflate data, then the Adler-32
    // of every filtered line.
    const int level = sheet_level(s);
    const int level_flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    uint8_t zlib_head[2] = {0x78, static_cast<uint8_t>(level_flags << 6)};
    zlib_head[1] = static_cast<uint8_t>(zlib_head[1] + (31 - (zlib_head[0] * 256 + zlib_head[1]) % 31) % 31);
    uLong adler = 1;
    std::vector<cut_result> results(static_cast<std::size_t>(result_slots(s, jobs)));
    const std::size_t ring = results.size();
    reason = run_in_order(
        jobs, s.cuts, static_cast<int64_t>(ring),
        [&](int64_t c) { return make_cut(s, c, results[static_cast<std::size_t>(c) % ring]); },
        [&](int64_t c) {
            cut_result& r = results[static_cast<std::size_t>(c) % ring];
            adler = adler32_combine(adler, r.adler, static_cast<z_off_t>(r.length));
            uint8_t tail[4];
            put_be32(tail, static_cast<uint32_t>(adler));
            const bool last = c == s.cuts - 1;
            // a chunk holds less than 2 GB
            constexpr std::size_t most_in_chunk = std::size_t{1} << 30;
            std::size_t at = 0;
            int written = 0;
            do {
                const std::size_t piece = std::min(most_in_chunk, r.bytes.size() - at);
                const bool first_piece = at == 0, last_piece = at + piece == r.bytes.size();
                written = write_chunk(file, "IDAT", zlib_head, c == 0 && first_piece ? 2 : 0, r.bytes.data() + at,
                                      piece, tail, last && last_piece ? 4 : 0);
                at += piece;
            } while (written == 0 && at < r.bytes.size());
            r.bytes.clear();
            return written;
        });
    if (reason == 0) {
        reason = write_chunk(file, "IEND", nullptr, 0);
    }
    if (reason == 0 && before_naming) {
        reason = before_naming();
    }
    if (reason != 0) {
        abandon_whole_file(file);
        return reason;
    }
    return finish_whole_file(file);
}
