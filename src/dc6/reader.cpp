// Reads a DC6 file header, its block offset table and its block headers (the frames of
// every direction) into a dc6_file record, with the verbose dump and the report of bytes
// between blocks. A file shorter than what it claims is refused with one line naming it;
// no value is ever used that the file did not supply.
#include "cellcut.h"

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

// The size of a regular file, or -1 for anything else (a folder opens for reading too).
long measure_file(std::FILE* file) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    long here = std::ftell(file);
    long size = -1;
    if (here >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    std::fseek(file, here < 0 ? 0 : here, SEEK_SET);
    return size;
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

// Prints the bytes between the end of the previous block's data and this block's header.
// Only bytes that lie inside the file are read; a negative gap shows no byte.
// Each byte is shown at most once, so that a damaged file whose gaps overlap cannot make
// the dump grow with the square of the file.
static void report_hole(std::FILE* file, dc6_file& record, int32_t i) {
    const dc6_block_header& previous = record.dc6blockheader[i - 1];
    int64_t gap = int64_t{record.block_ptr[i]} - record.block_ptr[i - 1] - previous.length - block_header_size;
    if (gap == 0) {
        return;
    }
    std::printf("\n      HOLE       : %li ( ", static_cast<long>(gap));
    if (gap > 0) {
        long here = std::ftell(file);
        int64_t start = int64_t{record.block_ptr[i]} - gap;
        int64_t stop = record.block_ptr[i];
        if (start < record.holes_shown_to) {
            start = record.holes_shown_to;
        }
        if (stop > record.holes_shown_to) {
            record.holes_shown_to = stop;
        }
        if (start < stop && std::fseek(file, static_cast<long>(start), SEEK_SET) == 0) {
            for (int64_t pos = start; pos < stop; ++pos) {
                int c = std::fgetc(file);
                if (c == EOF) {
                    break;
                }
                std::printf("%02X ", static_cast<unsigned>(c));
            }
        }
        std::fseek(file, here, SEEK_SET);
    }
    std::printf(")\n");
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
