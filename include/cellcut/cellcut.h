/* libcellcut: DC6 sprites read from memory or a file, their frames decoded to palette
 * indices or RGBA, the common box of a sprite and its skill sprite, the tool's images
 * composed from them, and frames of palette indices encoded back into a DC6 file.
 *
 * A C interface, for C, C++ and any language that calls C (Python's ctypes). Every call
 * returns a status: CELLCUT_OK (0) or one of the codes of enum cellcut_error, whose text
 * cellcut_strerror gives. The library never prints, keeps no global state and starts no
 * thread: two sprites may be used on two threads at once, and one sprite, once opened,
 * may be read (its headers decoded, its frames composed) by several threads at once.
 * Buffers are the caller's, their sizes passed beside them and checked; the one thing the
 * library allocates for the caller, an encoded file, is released with cellcut_free.
 *
 * Sprite coordinates: x to the right, y downwards. A frame covers the columns offset_x to
 * offset_x + width - 1 and the lines offset_y - height to offset_y - 1. Pixels are laid
 * out line after line, the top line first, with no padding between lines.
 */
#ifndef CELLCUT_CELLCUT_H
#define CELLCUT_CELLCUT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(CELLCUT_SHARED_BUILD)
#define CELLCUT_API __declspec(dllexport)
#elif defined(__GNUC__)
#define CELLCUT_API __attribute__((visibility("default")))
#else
#define CELLCUT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define CELLCUT_VERSION_MAJOR 1
#define CELLCUT_VERSION_MINOR 0
#define CELLCUT_VERSION_PATCH 0

/* What a call returns. */
enum cellcut_error {
    CELLCUT_OK = 0,
    CELLCUT_EINVAL = 1,                  /* a null pointer, or a value out of its range */
    CELLCUT_ENOMEM = 2,                  /* the memory could not be had */
    CELLCUT_EOPEN = 3,                   /* the file cannot be opened */
    CELLCUT_EREAD = 4,                   /* the file could not be read whole */
    CELLCUT_ENOT_REGULAR = 5,            /* a folder, a FIFO or a device, not a file */
    CELLCUT_ETOO_LARGE = 6,              /* more bytes than CELLCUT_MAX_INPUT */
    CELLCUT_EHEADER_CUT_SHORT = 7,       /* fewer bytes than the 24 of the file header */
    CELLCUT_ENEGATIVE_COUNT = 8,         /* a negative count of frames */
    CELLCUT_ETOO_MANY_DIRECTIONS = 9,    /* directions x frames past the 32-bit range */
    CELLCUT_EPOINTERS_PAST_END = 10,     /* the table of blocks reaches past the end */
    CELLCUT_ETOO_MANY_FRAMES = 11,       /* more frames than CELLCUT_MAX_FRAMES */
    CELLCUT_EBLOCK_OUTSIDE = 12,         /* a block starts outside the bytes */
    CELLCUT_EBLOCK_HEADER_CUT_SHORT = 13,/* a block header reaches past the end */
    CELLCUT_EFRAME_INDEX = 14,           /* no frame of that index (or direction) */
    CELLCUT_EFRAME_TOO_LARGE = 15,       /* a frame of more than CELLCUT_MAX_PIXELS pixels */
    CELLCUT_EBUFFER_SIZE = 16,           /* a buffer smaller than what it must hold */
    CELLCUT_ENO_FRAMES = 17,             /* no frame to make a box of */
    CELLCUT_EBOX_TOO_LARGE = 18,         /* a box of no pixels, or more than CELLCUT_MAX_PIXELS */
    CELLCUT_EENCODE_TOO_LARGE = 19,      /* a file larger than its 32-bit offsets reach */
    CELLCUT_EOVERLAY = 20                /* not one of enum cellcut_overlay */
};

/* The largest input taken, the most frames (every direction's) a sprite may have, and the
 * most pixels a frame or a box may have (16384 x 16384). */
#define CELLCUT_MAX_INPUT ((int64_t)2147483647)
#define CELLCUT_MAX_FRAMES ((int64_t)1 << 20)
#define CELLCUT_MAX_PIXELS ((int64_t)16384 * 16384)

/* The text of a status, in English, one line without a full stop or line break; a code
 * that is none of enum cellcut_error gives "unknown error". Never null. */
CELLCUT_API const char* cellcut_strerror(int error);
/* "1.0.0". */
CELLCUT_API const char* cellcut_version(void);

/* An opened sprite: the bytes it was read from (a copy of its own) and its tables. */
typedef struct cellcut_sprite cellcut_sprite;

/* Opens a sprite from `size` bytes at `bytes` (copied: the caller's buffer may go once
 * this returns). The file header, the table of blocks and every block header are read
 * and checked: a table or a block header that the bytes do not hold is refused, and
 * *sprite is set to null. On CELLCUT_OK *sprite is a sprite for cellcut_close. */
CELLCUT_API int cellcut_open_memory(const void* bytes, size_t size, cellcut_sprite** sprite);
/* The same for the regular file at `path`, read whole: CELLCUT_EOPEN when it cannot be
 * opened, CELLCUT_ENOT_REGULAR for a folder, a FIFO (not waited on) or a device,
 * CELLCUT_ETOO_LARGE past CELLCUT_MAX_INPUT bytes (before anything is allocated). */
CELLCUT_API int cellcut_open_file(const char* path, cellcut_sprite** sprite);
/* Releases a sprite; null is allowed. */
CELLCUT_API void cellcut_close(cellcut_sprite* sprite);

/* The 24 bytes that start a DC6 file. unknown3 is the number of directions when it is more
 * than 1; blockcount the number of frames of each direction. */
typedef struct cellcut_file_header {
    int32_t version;
    int32_t unknown1;
    int32_t unknown2;
    uint8_t termination[4];
    int32_t unknown3;
    int32_t blockcount;
} cellcut_file_header;

CELLCUT_API int cellcut_get_file_header(const cellcut_sprite* sprite, cellcut_file_header* header);

/* The frames of a sprite: `directions` runs of `frames_per_direction` frames one after the
 * other, `frames` in all. Frames are numbered 0 to frames - 1 in that order. */
typedef struct cellcut_counts {
    int32_t directions;
    int32_t frames_per_direction;
    int32_t frames;
} cellcut_counts;

CELLCUT_API int cellcut_get_counts(const cellcut_sprite* sprite, cellcut_counts* counts);
/* The number of frame `frame` of direction `direction` (both from 0). */
CELLCUT_API int cellcut_frame_index(const cellcut_sprite* sprite, int32_t direction, int32_t frame, int32_t* index);

/* The 32-byte header of a block, as stored. */
typedef struct cellcut_frame_header {
    int32_t unknown1;
    int32_t width;
    int32_t height;
    int32_t offset_x; /* sprite x of the frame's left column */
    int32_t offset_y; /* sprite y just below the frame's bottom line */
    int32_t unknown2;
    int32_t next_block;
    int32_t length; /* bytes of encoded data after the header */
} cellcut_frame_header;

CELLCUT_API int cellcut_get_frame_header(const cellcut_sprite* sprite, int32_t frame, cellcut_frame_header* header);
/* Where the block of a frame starts in the bytes. */
CELLCUT_API int cellcut_get_frame_offset(const cellcut_sprite* sprite, int32_t frame, int64_t* offset);

/* 256 colours, red, green, blue each. All zero is what a run without a palette draws with:
 * every drawn pixel black. */
typedef struct cellcut_palette {
    uint8_t rgb[256][3];
} cellcut_palette;

/* A palette from the bytes of a palette file: 256 entries of blue, green, red. Bytes past
 * the 768th are ignored; every channel that a shorter file does not hold is 255. */
CELLCUT_API int cellcut_palette_from_memory(const void* bytes, size_t size, cellcut_palette* palette);
/* The same from the file at `path`. */
CELLCUT_API int cellcut_palette_from_file(const char* path, cellcut_palette* palette);

/* What a frame decodes to. */
enum cellcut_format {
    CELLCUT_FORMAT_INDICES = 1, /* one byte a pixel */
    CELLCUT_FORMAT_RGBA8 = 2    /* red, green, blue, alpha: four bytes a pixel */
};

/* The bytes a decoded frame of that format takes: width x height (x 4 for RGBA). 0 for
 * a frame of no pixels (a width or height of 0 or less), which decodes to nothing.
 * CELLCUT_EFRAME_TOO_LARGE for one of more than CELLCUT_MAX_PIXELS pixels. */
CELLCUT_API int cellcut_decoded_size(const cellcut_sprite* sprite, int32_t frame, int format, size_t* size);
/* Decodes a frame's data into `size` bytes at `indices` and, unless `drawn` is null, as
 * many at `drawn`: each drawn pixel gets its palette index and a 1, each pixel the data
 * leaves undrawn index 0 and a 0. The data is read as the tool reads it: up to the
 * block's length or the end of the sprite's bytes, until the frame's top line has ended;
 * a run that passes the right edge is drawn up to the edge. `size` must be at least
 * cellcut_decoded_size's. */
CELLCUT_API int cellcut_decode_indices(const cellcut_sprite* sprite, int32_t frame, uint8_t* indices, uint8_t* drawn,
                                       size_t size);
/* The same as RGBA: a drawn pixel the colour of its index in `palette` (all black when
 * `palette` is null) with alpha 255, an undrawn one 0, 0, 0, 0. */
CELLCUT_API int cellcut_decode_rgba(const cellcut_sprite* sprite, int32_t frame, const cellcut_palette* palette,
                                    uint8_t* rgba, size_t size);

/* The common box of every frame, in sprite coordinates: every frame's edges x = offset_x,
 * offset_x + width and y = offset_y, offset_y - height take part, from a start of
 * min 2000000 and max -2000000; width = max_x - min_x + 1, height = max_y - min_y + 1.
 * Every image the tool writes has this size. */
typedef struct cellcut_box {
    int64_t width;
    int64_t height;
    int64_t min_x;
    int64_t min_y;
    int64_t max_x;
    int64_t max_y;
} cellcut_box;

/* The box of every frame of `body` and, unless it is null, of `skill`. CELLCUT_ENO_FRAMES
 * when no frame takes part (width and height 0); CELLCUT_EBOX_TOO_LARGE when the box
 * holds more than CELLCUT_MAX_PIXELS pixels (the box is filled in all the same). */
CELLCUT_API int cellcut_box_of(const cellcut_sprite* body, const cellcut_sprite* skill, cellcut_box* box);

/* How the skill frame goes over the body frame. */
enum cellcut_overlay {
    CELLCUT_OVERLAY_PLAIN = 0, /* its drawn pixels replace the ones under them */
    CELLCUT_OVERLAY_ADD = 1    /* its drawn pixels add their colours, each channel up to 255 */
};

/* The image of frame `frame` as the tool writes it, RGBA, box->width x box->height, into
 * `size` bytes at `rgba`: the box cleared to 0, 0, 0, 0; body frame `frame` drawn at its
 * place (x = offset_x - min_x, y = offset_y - height - min_y), each drawn pixel opaque in
 * its palette colour; then, when `skill` is not null and has a frame of that index, the
 * skill frame at its place, by `overlay`. What lies outside the box is not drawn.
 * CELLCUT_EFRAME_INDEX when the body has no frame `frame`. */
CELLCUT_API int cellcut_compose(const cellcut_box* box, const cellcut_sprite* body, const cellcut_sprite* skill,
                                int32_t frame, int overlay, const cellcut_palette* palette, uint8_t* rgba,
                                size_t size);
/* One RGBA picture over another, by `overlay`: `source` (source_width x source_height, in
 * `source_size` bytes) with its top-left pixel at (x, y) of `target` (target_width x
 * target_height, in `target_size` bytes). A source pixel of alpha 0 is undrawn and leaves
 * the target as it is; every other one is drawn: replaces the target pixel, or adds its
 * red, green and blue to the target's (each at most 255), with alpha 255 either way.
 * CELLCUT_EINVAL for a side of 0 or less, CELLCUT_EFRAME_TOO_LARGE for a picture of more
 * than CELLCUT_MAX_PIXELS pixels; a place anywhere in the 64-bit range is allowed. */
CELLCUT_API int cellcut_compose_rgba(uint8_t* target, int64_t target_width, int64_t target_height, size_t target_size,
                                     const uint8_t* source, int64_t source_width, int64_t source_height,
                                     size_t source_size, int64_t x, int64_t y, int overlay);

/* One frame to encode: width x height palette indices at `indices`, lines top first, and
 * at `drawn` as many bytes, 0 for a transparent pixel (null: every pixel drawn). `size` is
 * the bytes each of the two buffers holds, at least width x height. */
typedef struct cellcut_frame_pixels {
    int32_t width;
    int32_t height;
    int32_t offset_x;
    int32_t offset_y;
    const uint8_t* indices;
    const uint8_t* drawn;
    size_t size;
} cellcut_frame_pixels;

/* A DC6 file of `count` frames, `directions` runs of count / directions frames (count a
 * multiple of directions, which is 1 or more): version 6, flags 1, termination EE EE EE
 * EE, each block its header, its data and EE EE EE. Decoding a frame of it gives back
 * the pixels it was made of. CELLCUT_EBUFFER_SIZE for a frame whose buffers are smaller
 * than its pixels. On CELLCUT_OK *bytes holds the *size bytes of the file, for
 * cellcut_free; else it is null and *size 0. */
CELLCUT_API int cellcut_encode(const cellcut_frame_pixels* frames, size_t count, int32_t directions, void** bytes,
                               size_t* size);
/* Releases what cellcut_encode gave; null is allowed. */
CELLCUT_API void cellcut_free(void* bytes);

#ifdef __cplusplus
}
#endif

#endif
