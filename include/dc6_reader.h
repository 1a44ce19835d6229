// Reading a DC6 file: its header, its block pointers and headers, and its frames' data,
// from a regular file or a stream in memory, every read checked against the file as it
// was when its header was read. Nothing here prints: reasons go to a refusal, the dump to
// a sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "dc6.h"
#include "dc6_file.h"
#include "refusal.h"

// The HOLE reports of one file show at most this many bytes: a real file has a few, but
// the gaps of a hostile one can add up to the square of its size.
constexpr int64_t max_hole_bytes_shown = int64_t{16} << 20;
// A file of up to this many bytes is read whole with its header; a larger one a part
// at a time (a real sprite is a few hundred kilobytes).
constexpr int64_t max_whole_input = int64_t{8} << 20;
// A file of more frames (every direction's) is refused as memory that cannot be had:
// its tables would take 36 bytes a frame, 36 MiB at this count, where a real sprite has
// a few thousand frames at most.
constexpr int64_t max_frames = int64_t{1} << 20;
// What the readers of a DC6 file return besides 0: the file is damaged or no DC6 file
// (refused), or it cannot be read as it is, for want of memory or because it changed
// while it was read (failed). Each reader gives the reason to its `why`, for the caller
// to say (say_refusal); a reader prints nothing. With a `dump` sink, the
// reader gives it the verbose dump of what it reads (the header's fields, the block
// pointers, each block header and the bytes between blocks); it prints none itself.
constexpr int dc6_refused = 1;
constexpr int dc6_failed = 2;

// Measures the file (a regular file, or a stream in memory), reads it whole when it is
// no larger than max_whole_input, then reads the file header and the block offset table.
// The table holds unknown3 x blockcount pointers when unknown3 is more than 1 (one run of
// blockcount frames per direction), else blockcount. Returns 0, dc6_refused for a file
// that is damaged, not regular or of a negative count, dc6_failed when the tables cannot
// be had (more than max_frames frames, or no memory) or the file changed. The refusal of
// a file that is no DC6 file by its header says so too (its not_dc6 line).
int read_dc6_header(std::FILE* file, dc6_file& record, refusal& why, const dump_sink& dump = {});
// The frames of a record, every direction's: the size of its tables (0 before they are
// read). Frames are numbered by their place in the table.
int32_t frame_count(const dc6_file& record);
// Reads block header `index` (blocks in increasing order, after read_dc6_header).
// Returns 0, dc6_refused when the block lies outside the file, or dc6_failed when the
// file changed. A change that the dump of the bytes between blocks meets is given to
// `why` and the read goes on: a caller says `why` whatever the status (none says nothing).
int read_block_header(std::FILE* file, int32_t index, dc6_file& record, refusal& why, const dump_sink& dump = {});
// read_dc6_header, then every block header. Returns 0 or the first failure as they do;
// `why` holds the first reason that has words.
int read_dc6_file(std::FILE* file, dc6_file& record, refusal& why, const dump_sink& dump = {});
// Reads `count` bytes at `offset` of the file as it was when its header was read: from
// the copy of a file read whole, else from the file, checked. False when they lie
// outside the size measured then, or when the file no longer holds them as it did (it
// was cut or written to since, file_changed; every later read of the file fails too, as
// file_changed_again, which has no words, so that the change is said once per file).
bool read_file_bytes(std::FILE* file, dc6_file& record, int64_t offset, void* out, std::size_t count,
                     refusal& why);

// The most bytes the drawing of a frame of width x height takes in plain runs: in every
// line at most two bytes a pixel (a literal run of one pixel is two bytes, a skip covers
// one pixel or more with one byte), and its end-of-line byte. 0 for a frame of no pixels.
// Data may be longer than this and still draw in full (runs of no pixels, runs past the
// right edge, lines split into many runs, lines above the top): it is the most that
// read_frame_data keeps of it, not a bound on what is read.
int64_t frame_data_bound(int32_t width, int32_t height);
// Data is read in pieces of this many bytes where it is longer than its drawing needs.
constexpr int64_t frame_piece_bytes = int64_t{64} << 10;
// Reads `count` bytes at `offset` (from the start of a frame's data) into `out`; false
// when they cannot be had.
using frame_byte_reader = std::function<bool(int64_t offset, unsigned char* out, std::size_t count)>;
// The `size` bytes of data of a frame of width x height, given by `read`, as the frame
// walk draws them, in no more than frame_data_bound bytes: the bytes themselves when
// they are no more, else the same drawing written again in plain runs (the same pixels
// on the same lines, and the same line the walk ends on), the data read a piece of
// frame_piece_bytes at a time up to its end or until the walk is past the top line, so
// that no more of it is ever held than a piece. Empty for a frame of no pixels. False
// (and `data` empty) when a read fails; std::bad_alloc when the memory cannot be had.
bool read_drawn_frame_data(const frame_byte_reader& read, int64_t size, int32_t width, int32_t height,
                           std::vector<unsigned char>& data);
// The encoded data of block i into `data`, as read_drawn_frame_data gives it from the
// file: `length` bytes, cut to what the file holds. Returns 0, or 1 when the file changed
// since its header was read or the memory cannot be had (`data` is empty; the refusal is
// given to `why`).
int read_frame_data(std::FILE* file, dc6_file& record, int32_t i, std::vector<unsigned char>& data,
                    refusal& why);
// The frame background (255, 0, 255, alpha 0) and an opaque palette colour, as pixels of
// the plain box (blue in the lowest byte).
int frame_background_pixel();
int palette_pixel(const palette_entry& colour);
