// Reads a DC6 file header, its block offset table and its block headers (the frames of
// every direction) into a dc6_file record, with the verbose dump and the report of bytes
// between blocks. A file shorter than what it claims is refused with one line naming it;
// no value is ever used that the file did not supply.
#include "cellcut.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <new>

#include <sys/stat.h>

namespace {

constexpr long file_header_size = 24;
constexpr long block_header_size = 32;

bool read_i32(std::FILE* file, int32_t& value) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, file) != 4) {
        return false;
    }
    value = static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                                 uint32_t{b[3]} << 24);
    return true;
}

// The size of a regular file, or -1 for anything else (a folder opens for reading too,
// and a FIFO or a device has no size to trust).
long measure_file(std::FILE* file) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        info.st_size > LONG_MAX) {
        return -1;
    }
    return static_cast<long>(info.st_size);
}

// Prints "NAME : damaged file, " and what is wrong, given as for printf.
__attribute__((format(printf, 2, 3))) void report_damage(const dc6_file& record, const char* what, ...) {
    std::printf("%s : damaged file, ", record.name.c_str());
    std::va_list args;
    va_start(args, what);
    std::vprintf(what, args);
    va_end(args);
    std::printf("\n");
}

}  // namespace

int read_dc6_header(std::FILE* file, dc6_file& record) {
    record.size = measure_file(file);
    if (record.size < 0) {
        std::printf("%s : not a regular file\n", record.name.c_str());
        return 1;
    }
    bool whole = read_i32(file, record.version) && read_i32(file, record.unknown1) &&
                 read_i32(file, record.unknown2);
    for (int k = 0; whole && k < 4; ++k) {
        int c = std::fgetc(file);
        whole = (c != EOF);
        record.termination[k] = whole ? c : 0;
    }
    whole = whole && read_i32(file, record.unknown3) && read_i32(file, record.blockcount);
    if (!whole) {
        report_damage(record, "%li bytes are too few for the file header", record.size);
        return 1;
    }

    if (run_options.verbose) {
        std::printf("version     : %li\n", long{record.version});
        std::printf("unknown1    : %li\n", long{record.unknown1});
        std::printf("unknown2    : %li\n", long{record.unknown2});
        std::printf("termination : %02X %02X %02X %02X\n", static_cast<unsigned>(record.termination[0]),
                    static_cast<unsigned>(record.termination[1]), static_cast<unsigned>(record.termination[2]),
                    static_cast<unsigned>(record.termination[3]));
        std::printf("unknown3    : %li\n", long{record.unknown3});
        std::printf("blockcount  : %li\n\n", long{record.blockcount});
    }

    if (record.blockcount < 0) {
        std::printf("not enough memory for %li block pointers\n", long{record.blockcount});
        return 1;
    }
    // The table holds every direction's frames, one direction after the other; a count of
    // directions of 0, 1 or less is a file of one direction. Frames are indexed in 32 bits.
    int64_t frames = record.blockcount;
    if (record.unknown3 > 1) {
        frames = int64_t{record.unknown3} * record.blockcount;
        if (frames > INT32_MAX) {
            report_damage(record, "%li directions of %li frames are too many frames", long{record.unknown3},
                          long{record.blockcount});
            return 1;
        }
    }
    // Every pointer takes 4 bytes of the file: a count the file cannot hold is refused
    // before anything is allocated for it.
    if (frames > (record.size - file_header_size) / 4) {
        if (record.unknown3 > 1) {
            report_damage(record, "%li block pointers (%li directions of %li) do not fit in its %li bytes",
                          static_cast<long>(frames), long{record.unknown3}, long{record.blockcount}, record.size);
        } else {
            report_damage(record, "%li block pointers do not fit in its %li bytes", static_cast<long>(frames),
                          record.size);
        }
        return 1;
    }
    size_t count = static_cast<size_t>(frames);
    try {
        record.block_ptr.assign(count, 0);
    } catch (const std::bad_alloc&) {
        std::printf("not enough memory for %li block pointers\n", static_cast<long>(frames));
        return 1;
    }
    try {
        record.dc6blockheader.assign(count, dc6_block_header{});
    } catch (const std::bad_alloc&) {
        std::printf("not enough memory for %li block headers\n", static_cast<long>(frames));
        return 1;
    }

    for (size_t i = 0; i < count; ++i) {
        if (!read_i32(file, record.block_ptr[i])) {
            report_damage(record, "the block pointer table cannot be read");
            return 1;
        }
        if (run_options.verbose) {
            std::printf("   block pointer %3i : %li\n", static_cast<int>(i), long{record.block_ptr[i]});
        }
    }
    return 0;
}

// Prints the bytes between the end of the previous block's data and this block's header,
// every one of them, also where gaps overlap or blocks are stored out of order. Only
// bytes that lie inside the file are read; a negative gap shows no byte. A hostile file
// can make the gaps add up to the square of its size, so the bytes shown are capped per
// file, far above what a real file holds; the report says where it stops.
static void report_hole(std::FILE* file, dc6_file& record, int32_t i) {
    const dc6_block_header& previous = record.dc6blockheader[i - 1];
    int64_t gap = int64_t{record.block_ptr[i]} - record.block_ptr[i - 1] - previous.length - block_header_size;
    if (gap == 0) {
        return;
    }
    std::printf("\n      HOLE       : %li ( ", static_cast<long>(gap));
    int64_t stop = record.block_ptr[i] < record.size ? int64_t{record.block_ptr[i]} : int64_t{record.size};
    int64_t start = gap > 0 ? int64_t{record.block_ptr[i]} - gap : stop;
    if (start < 0) {
        start = 0;
    }
    bool cut = false;
    if (stop - start > max_hole_bytes_shown - record.hole_bytes_shown) {
        stop = start + (max_hole_bytes_shown - record.hole_bytes_shown);
        cut = true;
    }
    long here = std::ftell(file);
    if (start < stop && std::fseek(file, static_cast<long>(start), SEEK_SET) == 0) {
        static const char digits[] = "0123456789ABCDEF";
        unsigned char bytes[4096];
        char text[3 * sizeof bytes];
        for (int64_t pos = start; pos < stop;) {
            size_t want = stop - pos < static_cast<int64_t>(sizeof bytes) ? static_cast<size_t>(stop - pos)
                                                                           : sizeof bytes;
            size_t got = std::fread(bytes, 1, want, file);
            for (size_t k = 0; k < got; ++k) {
                text[3 * k] = digits[bytes[k] >> 4];
                text[3 * k + 1] = digits[bytes[k] & 0x0F];
                text[3 * k + 2] = ' ';
            }
            std::fwrite(text, 1, 3 * got, stdout);
            record.hole_bytes_shown += static_cast<int64_t>(got);
            pos += static_cast<int64_t>(got);
            if (got < want) {
                break;
            }
        }
    }
    std::fseek(file, here, SEEK_SET);
    std::printf(")\n");
    if (cut && !record.hole_report_cut) {
        record.hole_report_cut = true;
        std::printf("%s : too many bytes between blocks to show, only the first %li are shown\n",
                    record.name.c_str(), static_cast<long>(max_hole_bytes_shown));
    }
}

int read_block_header(std::FILE* file, int32_t i, dc6_file& record) {
    int32_t offset = record.block_ptr[i];
    if (offset < 0 || offset >= record.size) {
        report_damage(record, "block %i at offset %li lies outside its %li bytes",
                      static_cast<int>(i), long{offset}, record.size);
        return 1;
    }
    if (offset > record.size - block_header_size) {
        report_damage(record, "the header of block %i at offset %li is cut short by the end of its %li bytes",
                      static_cast<int>(i), long{offset}, record.size);
        return 1;
    }
    dc6_block_header& h = record.dc6blockheader[i];
    bool whole = std::fseek(file, offset, SEEK_SET) == 0 && read_i32(file, h.unknown1) &&
                 read_i32(file, h.width) && read_i32(file, h.height) && read_i32(file, h.offset_x) &&
                 read_i32(file, h.offset_y) && read_i32(file, h.unknown2) &&
                 read_i32(file, h.next_block) && read_i32(file, h.length);
    if (!whole) {
        report_damage(record, "the header of block %i cannot be read", static_cast<int>(i));
        return 1;
    }

    if (i > 0 && run_options.verbose) {
        report_hole(file, record, i);
    }
    if (run_options.verbose) {
        std::printf("\n   block header %03i (offset %li in file):\n", static_cast<int>(i), long{offset});
        std::printf("      unknown1   : %li\n", long{h.unknown1});
        std::printf("      width      : %li\n", long{h.width});
        std::printf("      height     : %li\n", long{h.height});
        std::printf("      offset_x   : %li\n", long{h.offset_x});
        std::printf("      offset_y   : %li\n", long{h.offset_y});
        std::printf("      unknown2   : %li\n", long{h.unknown2});
        std::printf("      next_block : %li\n", long{h.next_block});
        std::printf("      length     : %li\n", long{h.length});
    }
    return 0;
}

int32_t frame_count(const dc6_file& record) {
    size_t frames = record.dc6blockheader.size();
    return frames < size_t{INT32_MAX} ? static_cast<int32_t>(frames) : INT32_MAX;
}

int read_dc6_file(std::FILE* file, dc6_file& record) {
    if (read_dc6_header(file, record) != 0) {
        return 1;
    }
    // In increasing order: the report of bytes between blocks looks at the previous one,
    // across the boundary between two directions too.
    const int32_t frames = frame_count(record);
    for (int32_t i = 0; i < frames; ++i) {
        if (read_block_header(file, i, record) != 0) {
            return 1;
        }
    }
    return 0;
}
