// Frames and boxes as the library's bitmaps: what the window module draws with, and what
// the tests, benchmarks and fuzz targets compare the plain buffers of the tool with.
// Nothing here is linked into the programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "window_module.h"

struct BITMAP;
struct dc6_file;
struct palette_entry;

// A palette colour (red, green, blue, the filler) as the library packs an opaque pixel of
// 32 bits, with its channel shifts as they are now; the frame background (255, 0, 255,
// alpha 0) the same way.
uint32_t bitmap_palette_pixel(const unsigned char* entry);
uint32_t bitmap_background_pixel();
// Draws an encoded frame into a bitmap of the frame's size, from its bottom line up, each
// index the pixel colours[index]. Stops at the end of the data, also inside a literal run.
void decode_frame_bitmap(const unsigned char* data, std::size_t size, BITMAP* bitmap, const uint32_t colours[256]);
// The lines of a memory bitmap of 24 or 32 bits, with the library's channel shifts of
// its depth; `lines` is null for any other bitmap.
cellcut_pixel_lines bitmap_lines(BITMAP* bitmap);

// Starts the library without a display, once for the process (later calls only say
// whether it did): memory bitmaps at 32 bits that keep blue in the lowest byte, as the
// plain box does.
bool start_memory_bitmaps();

// In the colours of a palette of 256 entries (a run's):
// decode_frame_bitmap in its colours.
void decode_frame_data(const palette_entry* palette, const unsigned char* data, std::size_t size, BITMAP* bitmap);
// The frame bitmap decode_frame last made for a record (null before, and for a frame with
// no pixels); the caller destroys it and sets it back to null.
BITMAP*& frame_bitmap_of(const dc6_file& record);
// Decodes block i of record into frame_bitmap_of(record) (null for a frame with no pixels).
// Returns 0, or 1 when the bitmap cannot be made or the data cannot be read (a line has
// been printed then, and the frame bitmap is null).
int decode_frame(const palette_entry* palette, std::FILE* file, int32_t i, dc6_file& record);
// The TGA writer over a bitmap's lines (bitmap_lines).
bool encode_tga(BITMAP* bitmap, std::vector<unsigned char>& file);
int write_tga(const char* name, BITMAP* bitmap);
