// Reads a DC6 file header, its block offset table and its block headers (the frames of
// every direction) into a dc6_file record, with the verbose dump and the report of bytes
// between blocks. A file shorter than what it claims is refused (a refusal naming it, said
// or handed to the caller); no value is ever used that the file did not supply. A small file is read once, whole,
// and every later read of it (headers, gaps, frame data) is taken from that copy, so that
// a file changed under the run cannot change its images; a large one is read where it is
// needed, and a read that finds it changed fails instead of giving other bytes. A file has
// changed when its size or its modification time has, or when its status-change time has
// and the bytes read so far are no longer what they were: a chmod or a link added or
// removed while the file is read changes nothing.
#include "dc6_reader.h"
#include "descriptors.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

// Gives `reason` to the caller's `why` and returns `status`.
int give(const refusal& reason, refusal& why, int status = 1) {
    why = reason;
    return status;
}


constexpr long file_header_size = 24;
constexpr long block_header_size = 32;

int32_t le32(const unsigned char* b) {
    return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
}

int64_t nanoseconds(const struct timespec& t) {
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// The size of the file and its times of change: a regular file's from its descriptor, a
// stream held in memory (no descriptor) by seeking to its end. False for anything else
// (a folder opens for reading too, and a FIFO or a device has no size to trust).
bool measure_file(std::FILE* file, dc6_file& record) {
    const int fd = fileno(file);
    if (fd < 0) {
        if (std::fseek(file, 0, SEEK_END) != 0) {
            return false;
        }
        const long end = std::ftell(file);
        if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
            return false;
        }
        record.size = end;
        return true;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 || info.st_size > LONG_MAX) {
        return false;
    }
    record.size = static_cast<long>(info.st_size);
    record.modified_ns = nanoseconds(info.st_mtim);
    record.status_changed_ns = nanoseconds(info.st_ctim);
    record.pieces.clear();
    record.pieces_hash = 0;
    record.pieces_lost = false;
    return true;
}

// `count` bytes at `offset` from the file itself: pread where there is a descriptor (the
// stream's own position is not used), else a seek and a read of the stream.
bool read_from_file(std::FILE* file, int64_t offset, void* out, size_t count) {
    const int fd = fileno(file);
    unsigned char* to = static_cast<unsigned char*>(out);
    if (fd < 0) {
        return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(to, 1, count, file) == count;
    }
    return read_all(fd, to, count, offset) == static_cast<int64_t>(count);
}

// Notes the piece just read from the file (not from a stream in memory, which does not
// change under the run), so that it can be read again and compared. The pieces are kept
// in no more memory than the file's own size: a hostile table can point every block at
// one place. Past that, or without the memory, they are let go, and a move of the
// status time then counts as a change.
void keep_piece(std::FILE* file, dc6_file& record, int64_t offset, const void* bytes, size_t count) {
    if (fileno(file) < 0 || record.pieces_lost) {
        return;
    }
    bool kept = record.pieces.size() < static_cast<uint64_t>(record.size) / sizeof(dc6_piece);
    if (kept) {
        try {
            record.pieces.push_back(dc6_piece{offset, count});
        } catch (const std::bad_alloc&) {
            kept = false;
        }
    }
    if (!kept) {
        record.pieces_lost = true;
        std::vector<dc6_piece>().swap(record.pieces);
        return;
    }
    record.pieces_hash = XXH3_64bits_withSeed(bytes, count, record.pieces_hash);
}

// True when every piece read so far still holds the bytes it held then. The pieces are
// read again through a window of the file, so that the many small ones that lie side by
// side (block headers, frame data in the order of the blocks) take one read together.
bool same_pieces(std::FILE* file, const dc6_file& record) {
    if (record.pieces_lost) {
        return false;
    }
    unsigned char window[32768];
    int64_t window_at = 0;
    size_t window_size = 0;
    XXH3_state_t state;
    uint64_t hash = 0;
    for (const dc6_piece& piece : record.pieces) {
        if (XXH3_64bits_reset_withSeed(&state, hash) != XXH_OK) {
            return false;
        }
        for (uint64_t done = 0; done < piece.count;) {
            const int64_t at = piece.offset + static_cast<int64_t>(done);
            if (at < window_at || at - window_at >= static_cast<int64_t>(window_size)) {
                // every piece lies inside the size measured, which the file still has
                const int64_t left = int64_t{record.size} - at;
                window_size = left < static_cast<int64_t>(sizeof window) ? static_cast<size_t>(left) : sizeof window;
                window_at = at;
                if (left <= 0 || !read_from_file(file, at, window, window_size)) {
                    return false;
                }
            }
            const size_t from = static_cast<size_t>(at - window_at);
            const size_t n = piece.count - done < window_size - from ? static_cast<size_t>(piece.count - done)
                                                                     : window_size - from;
            if (XXH3_64bits_update(&state, window + from, n) != XXH_OK) {
                return false;
            }
            done += n;
        }
        hash = XXH3_64bits_digest(&state);
    }
    return hash == record.pieces_hash;
}

// True while the file is what it was measured to be. A write to it moves its modification
// time, a cut or an append its size. Setting the modification time back moves the status
// time, and so do a chmod and a link added or removed: then the pieces read so far decide,
// read again. Found as they were, they were the file's bytes when that look began, and
// the status time of its start is kept: a change while they were read has moved it, and
// the next look reads them again. A stream in memory does not change under the run.
bool unchanged(std::FILE* file, dc6_file& record) {
    const int fd = fileno(file);
    if (fd < 0) {
        return true;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size != record.size || nanoseconds(info.st_mtim) != record.modified_ns) {
        return false;
    }
    const int64_t status = nanoseconds(info.st_ctim);
    if (status == record.status_changed_ns) {
        return true;
    }
    if (!same_pieces(file, record)) {
        return false;
    }
    record.status_changed_ns = status;
    return true;
}

// A refusal about the file of `record`, with its name and size.
refusal about(const dc6_file& record, refusal_code code) {
    refusal r;
    r.code = code;
    r.name = record.name;
    r.size = record.size;
    return r;
}

// A read that found the file changed: said the first time, quietly failed after.
refusal changed(dc6_file& record) {
    const refusal_code code = record.changed ? refusal_code::file_changed_again : refusal_code::file_changed;
    record.changed = true;
    return about(record, code);
}

// Reads a file no larger than max_whole_input whole into record.bytes. Returns 0 (also
// when the copy cannot be had: the file is then read where it is needed), or dc6_failed
// when the file changed while it was read.
int read_whole_file(std::FILE* file, dc6_file& record, refusal& why) {
    if (record.size > max_whole_input) {
        return 0;
    }
    try {
        record.bytes.resize(static_cast<size_t>(record.size));
    } catch (const std::bad_alloc&) {
        record.bytes = {};
        return 0;
    }
    const bool read = read_from_file(file, 0, record.bytes.data(), record.bytes.size());
    if (read) {
        keep_piece(file, record, 0, record.bytes.data(), record.bytes.size());
    }
    if (!read || !unchanged(file, record)) {
        record.bytes = {};
        return give(changed(record), why, dc6_failed);
    }
    record.whole = true;
    return 0;
}

// A refusal of the header of a file that claims `frames` frames. A file whose version is
// not 6 and whose count of frames cannot be right (negative, too many to count, or a
// table that it cannot hold), or that holds less than half of the table its header
// claims, is no DC6 file (a picture or an archive under the name of one): the refusal
// says so too.
refusal header_refusal(const dc6_file& record, refusal_code code, int64_t frames) {
    refusal r = about(record, code);
    r.frames = frames;
    r.directions = record.unknown3;
    r.blockcount = record.blockcount;
    r.version = record.version;
    // The table takes 24 + 4 x frames bytes; frames, a product of two 32-bit counts, can
    // take 62 bits, so the count is compared with what the file's size allows instead.
    const int64_t counted = frames > 0 ? frames : 0;
    const bool far_below = counted > (2 * int64_t{record.size} - file_header_size) / 4;
    r.not_dc6 = record.version != 6 || far_below;
    return r;
}

refusal memory_refusal(const dc6_file& record, refusal_code code, int64_t frames) {
    refusal r = about(record, code);
    r.frames = frames;
    return r;
}

}  // namespace

bool read_file_bytes(std::FILE* file, dc6_file& record, int64_t offset, void* out, std::size_t count,
                     refusal& why) {
    if (offset < 0 || offset > record.size || static_cast<uint64_t>(count) > static_cast<uint64_t>(record.size - offset)) {
        refusal r = about(record, refusal_code::bytes_outside_file);
        r.bytes = static_cast<int64_t>(count);
        r.offset = offset;
        give(r, why);
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (record.whole) {
        std::memcpy(out, record.bytes.data() + offset, count);
        return true;
    }
    if (record.changed || !read_from_file(file, offset, out, count)) {
        give(changed(record), why);
        return false;
    }
    keep_piece(file, record, offset, out, count);
    if (!unchanged(file, record)) {
        give(changed(record), why);
        return false;
    }
    return true;
}

int read_dc6_header(std::FILE* file, dc6_file& record, refusal& why, const dump_sink& dump) {
    if (!measure_file(file, record)) {
        record.size = -1;
        return give(about(record, refusal_code::not_regular_file), why, dc6_refused);
    }
    if (int status = read_whole_file(file, record, why)) {
        return status;
    }
    unsigned char header[file_header_size];
    if (record.size < file_header_size) {
        return give(about(record, refusal_code::header_cut_short), why, dc6_refused);
    }
    if (!read_file_bytes(file, record, 0, header, sizeof header, why)) {
        return dc6_failed;
    }
    record.version = le32(header);
    record.unknown1 = le32(header + 4);
    record.unknown2 = le32(header + 8);
    for (int k = 0; k < 4; ++k) {
        record.termination[k] = header[12 + k];
    }
    record.unknown3 = le32(header + 16);
    record.blockcount = le32(header + 20);

    if (dump) {
        dump_text(dump, "version     : %li\n", long{record.version});
        dump_text(dump, "unknown1    : %li\n", long{record.unknown1});
        dump_text(dump, "unknown2    : %li\n", long{record.unknown2});
        dump_text(dump, "termination : %02X %02X %02X %02X\n", static_cast<unsigned>(record.termination[0]),
                  static_cast<unsigned>(record.termination[1]), static_cast<unsigned>(record.termination[2]),
                  static_cast<unsigned>(record.termination[3]));
        dump_text(dump, "unknown3    : %li\n", long{record.unknown3});
        dump_text(dump, "blockcount  : %li\n\n", long{record.blockcount});
    }

    if (record.blockcount < 0) {
        return give(header_refusal(record, refusal_code::negative_block_count, record.blockcount), why,
                      dc6_refused);
    }
    // The table holds every direction's frames, one direction after the other; a count of
    // directions of 0, 1 or less is a file of one direction. Frames are indexed in 32 bits.
    int64_t frames = record.blockcount;
    if (record.unknown3 > 1) {
        frames = int64_t{record.unknown3} * record.blockcount;
        if (frames > INT32_MAX) {
            return give(header_refusal(record, refusal_code::too_many_directions, frames), why, dc6_refused);
        }
    }
    // Every pointer takes 4 bytes of the file: a count the file cannot hold is refused
    // before anything is allocated for it.
    if (frames > (record.size - file_header_size) / 4) {
        return give(header_refusal(record, refusal_code::pointers_past_the_end, frames), why, dc6_refused);
    }
    // A count the file can hold may still ask for tables out of all proportion to any
    // sprite (a sparse file of gigabytes holds hundreds of millions of pointers): refused
    // as memory that cannot be had.
    if (frames > max_frames) {
        refusal r = memory_refusal(record, refusal_code::too_many_frames, frames);
        r.limit = max_frames;
        return give(r, why, dc6_failed);
    }
    size_t count = static_cast<size_t>(frames);
    try {
        record.block_ptr.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return give(memory_refusal(record, refusal_code::no_memory_for_pointers, frames), why, dc6_failed);
    }
    try {
        record.dc6blockheader.assign(count, dc6_block_header{});
    } catch (const std::bad_alloc&) {
        return give(memory_refusal(record, refusal_code::no_memory_for_headers, frames), why, dc6_failed);
    }

    // The table is read in pieces into a buffer of its own, then taken apart.
    unsigned char piece[4096];
    for (size_t i = 0; i < count;) {
        const size_t n = count - i < sizeof piece / 4 ? count - i : sizeof piece / 4;
        if (!read_file_bytes(file, record, file_header_size + 4 * static_cast<int64_t>(i), piece, 4 * n, why)) {
            return dc6_failed;
        }
        for (size_t k = 0; k < n; ++k, ++i) {
            record.block_ptr[i] = le32(piece + 4 * k);
            if (dump) {
                dump_text(dump, "   block pointer %3i : %li\n", static_cast<int>(i), long{record.block_ptr[i]});
            }
        }
    }
    return 0;
}

// Prints the bytes between the end of the previous block's data and this block's header,
// every one of them, also where gaps overlap or blocks are stored out of order. Only
// bytes that lie inside the file are read; a negative gap shows no byte. A hostile file
// can make the gaps add up to the square of its size, so the bytes shown are capped per
// file, far above what a real file holds; the report says where it stops.
// A file that changes while the bytes between blocks are read for the dump is given to
// `why`, and the dump and the read go on (the next read of the file fails).
static void report_hole(std::FILE* file, dc6_file& record, int32_t i, refusal& why, const dump_sink& dump) {
    const dc6_block_header& previous = record.dc6blockheader[i - 1];
    int64_t gap = int64_t{record.block_ptr[i]} - record.block_ptr[i - 1] - previous.length - block_header_size;
    if (gap == 0) {
        return;
    }
    dump_text(dump, "\n      HOLE       : %li ( ", static_cast<long>(gap));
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
    static const char digits[] = "0123456789ABCDEF";
    unsigned char bytes[4096];
    char text[3 * sizeof bytes];
    for (int64_t pos = start; pos < stop;) {
        size_t want = stop - pos < static_cast<int64_t>(sizeof bytes) ? static_cast<size_t>(stop - pos) : sizeof bytes;
        if (!read_file_bytes(file, record, pos, bytes, want, why)) {
            break;
        }
        for (size_t k = 0; k < want; ++k) {
            text[3 * k] = digits[bytes[k] >> 4];
            text[3 * k + 1] = digits[bytes[k] & 0x0F];
            text[3 * k + 2] = ' ';
        }
        dump(std::string(text, 3 * want));
        record.hole_bytes_shown += static_cast<int64_t>(want);
        pos += static_cast<int64_t>(want);
    }
    dump_text(dump, ")\n");
    if (cut && !record.hole_report_cut) {
        record.hole_report_cut = true;
        dump_text(dump, "%s : too many bytes between blocks to show, only the first %li are shown\n",
                    record.name.c_str(), static_cast<long>(max_hole_bytes_shown));
    }
}

int read_block_header(std::FILE* file, int32_t i, dc6_file& record, refusal& why, const dump_sink& dump) {
    int32_t offset = record.block_ptr[i];
    if (offset < 0 || offset > record.size - block_header_size) {
        refusal r = about(record, offset < 0 || offset >= record.size ? refusal_code::block_outside_file
                                                                        : refusal_code::block_header_cut_short);
        r.frame = i;
        r.offset = offset;
        return give(r, why, dc6_refused);
    }
    unsigned char b[block_header_size];
    if (!read_file_bytes(file, record, offset, b, sizeof b, why)) {
        return dc6_failed;
    }
    dc6_block_header& h = record.dc6blockheader[i];
    h = dc6_block_header{le32(b), le32(b + 4), le32(b + 8), le32(b + 12), le32(b + 16), le32(b + 20), le32(b + 24),
                         le32(b + 28)};

    if (i > 0 && dump) {
        report_hole(file, record, i, why, dump);
    }
    if (dump) {
        dump_text(dump, "\n   block header %03i (offset %li in file):\n", static_cast<int>(i), long{offset});
        dump_text(dump, "      unknown1   : %li\n", long{h.unknown1});
        dump_text(dump, "      width      : %li\n", long{h.width});
        dump_text(dump, "      height     : %li\n", long{h.height});
        dump_text(dump, "      offset_x   : %li\n", long{h.offset_x});
        dump_text(dump, "      offset_y   : %li\n", long{h.offset_y});
        dump_text(dump, "      unknown2   : %li\n", long{h.unknown2});
        dump_text(dump, "      next_block : %li\n", long{h.next_block});
        dump_text(dump, "      length     : %li\n", long{h.length});
    }
    return 0;
}

int32_t frame_count(const dc6_file& record) {
    size_t frames = record.dc6blockheader.size();
    return frames < size_t{INT32_MAX} ? static_cast<int32_t>(frames) : INT32_MAX;
}

int read_dc6_file(std::FILE* file, dc6_file& record, refusal& why, const dump_sink& dump) {
    if (int status = read_dc6_header(file, record, why, dump)) {
        return status;
    }
    // In increasing order: the report of bytes between blocks looks at the previous one,
    // across the boundary between two directions too.
    const int32_t frames = frame_count(record);
    for (int32_t i = 0; i < frames; ++i) {
        refusal block_why;
        const int status = read_block_header(file, i, record, block_why, dump);
        // a change the dump met is the one to say: what the reads after it meet has no words
        if (block_why.code != refusal_code::none &&
            (why.code == refusal_code::none || block_why.code != refusal_code::file_changed_again)) {
            why = block_why;
        }
        if (status != 0) {
            return status;
        }
    }
    return 0;
}
