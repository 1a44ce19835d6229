// The C interface of libcellcut, called as a program of any language calls it: sprites
// opened from bytes built in the test and from files, hostile ones among them; frames
// decoded, boxes, images composed (held to the tool's own images of the sample sprite),
// frames encoded and read back, two threads at once.
#include <cellcut/cellcut.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dc6_builder.h"
#include "pictures.h"
#include "process.h"

namespace {

using test::Dc6Builder;
using test::frame_of;
constexpr int T = test::transparent;

// unique_ptr skips the deleter for a null pointer, so an empty Sprite costs no call. Ownership
// here also lets an ASSERT or a `continue` leave a test early without leaking the handle.
struct SpriteCloser {
    void operator()(cellcut_sprite* s) const { cellcut_close(s); }
};
using Sprite = std::unique_ptr<cellcut_sprite, SpriteCloser>;

// The sprite of `bytes`; fails the test when it cannot be opened.
Sprite open_bytes(const std::vector<uint8_t>& bytes) {
    cellcut_sprite* s = nullptr;
    const int status = cellcut_open_memory(bytes.data(), bytes.size(), &s);
    // EXPECT is used because ASSERT can only return from void functions. After a failure the
    // caller still gets a Sprite, which may be empty, and the test goes on.
    EXPECT_EQ(status, CELLCUT_OK) << cellcut_strerror(status);
    return Sprite(s);
}

// The status alone of opening `bytes`, with the rule checked on the way that a refused open leaves
// null behind. Nothing stays open afterwards.
int open_status(const std::vector<uint8_t>& bytes) {
    // The pointer starts at a junk value that is never dereferenced, so finding null after a
    // refusal shows that the library wrote it, not that it was null all along.
    cellcut_sprite* s = reinterpret_cast<cellcut_sprite*>(1);
    const int status = cellcut_open_memory(bytes.data(), bytes.size(), &s);
    if (status != CELLCUT_OK) {
        EXPECT_EQ(s, nullptr);
    }
    // Runs for both outcomes: it releases an opened sprite, and after a refusal it gets null,
    // which cellcut_close must accept.
    cellcut_close(s);
    return status;
}

// A file header alone with these fields, and `pointers` block pointers after it.
std::vector<uint8_t> header_bytes(int32_t unknown3, int32_t blockcount, const std::vector<int32_t>& pointers) {
    // Three integers, four termination bytes and two more integers make 24 bytes, and each pointer
    // adds 4. The number of pointers need not agree with `blockcount`, which is how the tests make
    // tables that are too short: a count of 2 with one pointer gives 28 bytes where 32 are needed.
    std::vector<uint8_t> b;
    for (int32_t v : {6, 1, 0}) {
        test::put_i32(b, v);
    }
    b.insert(b.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    test::put_i32(b, unknown3);
    test::put_i32(b, blockcount);
    for (int32_t p : pointers) {
        test::put_i32(b, p);
    }
    return b;
}

// Two parallel arrays with one byte per pixel, rows from top to bottom. `drawn` is needed beside
// `indices` because 0 is a valid palette index, so an undrawn pixel cannot be told by its index.
struct Decoded {
    std::vector<uint8_t> indices;
    std::vector<uint8_t> drawn;
};

Decoded decode(const cellcut_sprite* s, int32_t frame) {
    // The size is asked for first and both buffers are made exactly that long, so a write past the
    // frame leaves the allocation, where a sanitizer can see it. The 0xAA filling makes a pixel
    // the library forgot to write differ from the 0 expected of an undrawn one.
    size_t size = 0;
    EXPECT_EQ(cellcut_decoded_size(s, frame, CELLCUT_FORMAT_INDICES, &size), CELLCUT_OK);
    Decoded d{std::vector<uint8_t>(size, 0xAA), std::vector<uint8_t>(size, 0xAA)};
    EXPECT_EQ(cellcut_decode_indices(s, frame, d.indices.data(), d.drawn.data(), size), CELLCUT_OK);
    return d;
}

// Rows of a decoded frame, transparent pixels as T.
std::vector<std::vector<int>> rows_of(const Decoded& d, int width) {
    std::vector<std::vector<int>> rows;
    // Needs a width above 0 when there are pixels, since the width is the step of the loop. The
    // size is width times height, so each row read here is whole; a frame without pixels gives no
    // rows.
    for (size_t at = 0; at < d.indices.size(); at += static_cast<size_t>(width)) {
        std::vector<int> row;
        for (int x = 0; x < width; ++x) {
            row.push_back(d.drawn[at + x] ? d.indices[at + x] : T);
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<uint8_t> sample(const std::string& name) {
    return test::read_file(std::string(CELLCUT_EXAMPLES) + "/" + name);
}

cellcut_palette sample_palette() {
    const std::vector<uint8_t> bytes = sample("hero.pal");
    cellcut_palette p;
    EXPECT_EQ(cellcut_palette_from_memory(bytes.data(), bytes.size(), &p), CELLCUT_OK);
    return p;
}

// Composes frame `i` into a buffer of exactly the box's size, four bytes per pixel. The 0xAA
// filling means the library has to clear the box itself: a pixel no frame touches must come back
// as zeros to equal the expected images.
std::vector<uint8_t> compose(const cellcut_box& box, const cellcut_sprite* body, const cellcut_sprite* skill,
                             int32_t i, int overlay, const cellcut_palette* palette) {
    std::vector<uint8_t> rgba(static_cast<size_t>(box.width * box.height * 4), 0xAA);
    EXPECT_EQ(cellcut_compose(&box, body, skill, i, overlay, palette, rgba.data(), rgba.size()), CELLCUT_OK);
    return rgba;
}

// --- opening ---

TEST(Open, RefusesWhatTheBytesDoNotHold) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int expected;
    };
    // A sound file of one frame needs 24 bytes of file header, 4 of pointer table and 32 of block
    // header, 60 in all, before its pixel data. Cutting it to 59 leaves the pointer valid and only
    // the block header incomplete.
    std::vector<uint8_t> cut = Dc6Builder().add(frame_of({{1, 2}}, 0, 0)).build();
    cut.resize(24 + 4 + 31);  // the one block header a byte short
    // The pointer table is given its full length, 24 + 4 * 1048577 = 4194332 bytes, so the file is
    // not refused for a short table and the limit on frames has to be what stops it.
    std::vector<uint8_t> too_many = header_bytes(1, (1 << 20) + 1, {});
    too_many.resize(24 + 4 * ((size_t{1} << 20) + 1));
    // The file header's unknown3 is the number of directions, and the table needs directions times
    // blockcount pointers. So 65536 * 65536 = 2^32 no longer fits 32 bits, and 2 directions of 1
    // frame need 32 bytes where one pointer gives 28. In the last pointer cases the table is
    // whole: a pointer of 28 in a file of 28 bytes points just past its last byte.
    const std::vector<Case> cases = {
        {"empty", {}, CELLCUT_EHEADER_CUT_SHORT},
        {"23 bytes", std::vector<uint8_t>(23, 0), CELLCUT_EHEADER_CUT_SHORT},
        {"negative count", header_bytes(1, -1, {}), CELLCUT_ENEGATIVE_COUNT},
        {"directions times frames past 32 bits", header_bytes(65536, 65536, {}), CELLCUT_ETOO_MANY_DIRECTIONS},
        {"pointer table past the end", header_bytes(1, 2, {28}), CELLCUT_EPOINTERS_PAST_END},
        {"directions' table past the end", header_bytes(2, 1, {32}), CELLCUT_EPOINTERS_PAST_END},
        {"more frames than a sprite may have", too_many, CELLCUT_ETOO_MANY_FRAMES},
        {"negative block pointer", header_bytes(1, 1, {-1}), CELLCUT_EBLOCK_OUTSIDE},
        {"block pointer at the end", header_bytes(1, 1, {28}), CELLCUT_EBLOCK_OUTSIDE},
        {"block header cut short", cut, CELLCUT_EBLOCK_HEADER_CUT_SHORT},
    };
    for (const Case& c : cases) {
        // EXPECT lets the loop go on after a failure, so the case's name is needed to tell which
        // input it was.
        EXPECT_EQ(open_status(c.bytes), c.expected) << c.name;
    }
}

TEST(Open, TakesSoundHeadersOfEveryShape) {
    // no frame at all; one direction counted as 0 or 1; several directions
    EXPECT_EQ(open_status(header_bytes(1, 0, {})), CELLCUT_OK);
    // An unknown3 of 0 must open like a 1; taken literally it would leave the file with no frames
    // at all.
    Dc6Builder b;
    b.unknown3 = 0;
    b.add(frame_of({{1}}, 0, 0));
    EXPECT_EQ(open_status(b.build()), CELLCUT_OK);

    // Six frames over three directions make two per direction. Each frame's offset_x is its own
    // number, so a header read back tells which frame was really fetched: direction 2, frame 1 is
    // 2 * 2 + 1 = 5, and offset_x must be 5.
    Dc6Builder three;
    three.directions = 3;
    for (int i = 0; i < 6; ++i) {
        three.add(frame_of({{i}}, i, 0));
    }
    Sprite s = open_bytes(three.build());
    cellcut_counts counts{};
    ASSERT_EQ(cellcut_get_counts(s.get(), &counts), CELLCUT_OK);
    EXPECT_EQ(counts.directions, 3);
    EXPECT_EQ(counts.frames_per_direction, 2);
    EXPECT_EQ(counts.frames, 6);
    int32_t index = -1;
    ASSERT_EQ(cellcut_frame_index(s.get(), 2, 1, &index), CELLCUT_OK);
    EXPECT_EQ(index, 5);
    cellcut_frame_header h{};
    ASSERT_EQ(cellcut_get_frame_header(s.get(), index, &h), CELLCUT_OK);
    EXPECT_EQ(h.offset_x, 5);
    // The direction and the frame must each be checked against its own range before they are
    // combined. Direction 0, frame 2 would give the flat index 2, which exists but belongs to
    // direction 1.
    EXPECT_EQ(cellcut_frame_index(s.get(), 3, 0, &index), CELLCUT_EFRAME_INDEX);
    EXPECT_EQ(cellcut_frame_index(s.get(), 0, 2, &index), CELLCUT_EFRAME_INDEX);
    EXPECT_EQ(cellcut_frame_index(s.get(), -1, 0, &index), CELLCUT_EFRAME_INDEX);
    EXPECT_EQ(cellcut_get_frame_header(s.get(), 6, &h), CELLCUT_EFRAME_INDEX);
    EXPECT_EQ(cellcut_get_frame_header(s.get(), -1, &h), CELLCUT_EFRAME_INDEX);
}

TEST(Open, KeepsEveryHeaderField) {
    // The values are unusual and differ from field to field, so a field read from its neighbour's
    // place or replaced by a default shows up. The negative ones check that the sign is kept.
    Dc6Builder b;
    b.version = 7;
    b.unknown1 = -2;
    b.unknown2 = 9;
    b.termination[1] = 0x12;
    test::Dc6Frame f = frame_of({{1, 2, 3}, {4, 5, 6}}, -7, 11);
    f.unknown1 = 21;
    f.unknown2 = 22;
    // No block lies at 23, and the sprite must open all the same: the field is reported as it
    // stands and not followed.
    f.next_block = 23;
    b.add(f);
    const std::vector<uint8_t> bytes = b.build();
    Sprite s = open_bytes(bytes);
    cellcut_file_header fh{};
    ASSERT_EQ(cellcut_get_file_header(s.get(), &fh), CELLCUT_OK);
    EXPECT_EQ(fh.version, 7);
    EXPECT_EQ(fh.unknown1, -2);
    EXPECT_EQ(fh.unknown2, 9);
    EXPECT_EQ(fh.termination[0], 0xEE);
    EXPECT_EQ(fh.termination[1], 0x12);
    EXPECT_EQ(fh.blockcount, 1);
    cellcut_frame_header h{};
    ASSERT_EQ(cellcut_get_frame_header(s.get(), 0, &h), CELLCUT_OK);
    EXPECT_EQ(h.unknown1, 21);
    EXPECT_EQ(h.width, 3);
    EXPECT_EQ(h.height, 2);
    EXPECT_EQ(h.offset_x, -7);
    EXPECT_EQ(h.offset_y, 11);
    EXPECT_EQ(h.unknown2, 22);
    EXPECT_EQ(h.next_block, 23);
    // The length must be the byte count of the encoded rows, not the 6 pixels of the frame,
    // because run counts and line ends are part of the data.
    EXPECT_EQ(h.length, static_cast<int32_t>(test::encode_rows(f.rows).size()));
    int64_t offset = 0;
    // The offset is where the block header starts in the file, held to the place the builder
    // recorded when it laid the block down.
    ASSERT_EQ(cellcut_get_frame_offset(s.get(), 0, &offset), CELLCUT_OK);
    EXPECT_EQ(offset, b.offsets()[0]);
}

TEST(Open, RefusesNullsAndLengthsNoBufferHolds) {
    cellcut_sprite* s = nullptr;
    const uint8_t byte = 0;
    // A null pointer with a length above 0 is a mistake of the caller and gets EINVAL, a different
    // code from those for bytes that make no sound file.
    EXPECT_EQ(cellcut_open_memory(nullptr, 24, &s), CELLCUT_EINVAL);
    EXPECT_EQ(cellcut_open_memory(&byte, 1, nullptr), CELLCUT_EINVAL);
    // a length far past the one byte there is is refused before a byte is read
    EXPECT_EQ(cellcut_open_memory(&byte, SIZE_MAX, &s), CELLCUT_ETOO_LARGE);
    // The first length past the limit. As with SIZE_MAX, only one byte really exists, so the check
    // must come before any read or copy.
    EXPECT_EQ(cellcut_open_memory(&byte, static_cast<size_t>(CELLCUT_MAX_INPUT) + 1, &s), CELLCUT_ETOO_LARGE);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(cellcut_open_file(nullptr, &s), CELLCUT_EINVAL);
    // Closing and freeing null must do nothing, as free() does. There is no result to compare; the
    // test passes by getting past these lines.
    cellcut_close(nullptr);
    cellcut_free(nullptr);
}

TEST(Open, KeepsItsOwnCopyOfTheBytes) {
    std::vector<uint8_t> bytes = Dc6Builder().add(frame_of({{7, 8}}, 0, 0)).build();
    Sprite s = open_bytes(bytes);
    // The bytes are overwritten before they are released because shrink_to_fit is only a request
    // and may keep the memory. A library that had kept the caller's pointer would then read zeros,
    // or freed memory that a sanitizer reports, instead of 7 and 8.
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
    bytes.shrink_to_fit();
    EXPECT_EQ(rows_of(decode(s.get(), 0), 2), (std::vector<std::vector<int>>{{7, 8}}));
}

TEST(OpenFile, ReadsRegularFilesOnly) {
    test::TempDir dir;
    const std::vector<uint8_t> bytes = Dc6Builder().add(frame_of({{1, T, 3}}, 2, 2)).build();
    test::write_file(dir.file("Hero.DC6"), bytes);
    cellcut_sprite* s = nullptr;
    ASSERT_EQ(cellcut_open_file(dir.file("Hero.DC6").c_str(), &s), CELLCUT_OK);
    EXPECT_EQ(rows_of(decode(s, 0), 3), (std::vector<std::vector<int>>{{1, T, 3}}));
    cellcut_close(s);

    // `s` still holds the address of the sprite just closed. The null found at the end of the test
    // therefore has to come from the refused calls, and a caller who closes after a failure does
    // not close twice.
    EXPECT_EQ(cellcut_open_file(dir.file("missing.dc6").c_str(), &s), CELLCUT_EOPEN);
    EXPECT_EQ(cellcut_open_file(dir.path.c_str(), &s), CELLCUT_ENOT_REGULAR);
    // a FIFO with no writer is refused at once, not waited on
    ASSERT_EQ(mkfifo(dir.file("pipe.dc6").c_str(), 0600), 0);
    EXPECT_EQ(cellcut_open_file(dir.file("pipe.dc6").c_str(), &s), CELLCUT_ENOT_REGULAR);
    // a sparse file of 3 GiB is refused by its size, before anything is allocated for it
    const std::string huge = dir.file("huge.dc6");
    // Only 28 bytes are written; truncate then stretches the file to 3221225472 bytes with a hole,
    // which takes no disk space on file systems that support sparse files.
    test::write_file(huge, header_bytes(1, 1, {24 + 4}));
    ASSERT_EQ(truncate(huge.c_str(), int64_t{3} << 30), 0);
    EXPECT_EQ(cellcut_open_file(huge.c_str(), &s), CELLCUT_ETOO_LARGE);
    EXPECT_EQ(s, nullptr);
}

// Every cut of a sound file and every byte of it changed: refused with a code, or opened
// with every frame decoding inside its buffers (the sanitizers' builds check the reads).
TEST(Open, StandsEveryCutAndEveryChangedByte) {
    // The sprite mixes what the reader has to handle: two directions, negative offsets,
    // transparent runs at the start, middle and end of lines, and bytes lying between two blocks.
    // Each cut or changed byte then has some different structure to hit.
    Dc6Builder b;
    b.directions = 2;
    b.add(frame_of({{1, 2, T, 4}, {T, T, 5, 6}}, -3, 4));
    test::Dc6Frame odd = frame_of({{9, 9}}, 0, 0);
    odd.after = {0xEE, 0xEE, 0xEE};
    b.add(odd);
    b.add(frame_of({{3}}, 1, 1));
    b.add(frame_of({{T, 7, 7}, {8, T, T}, {1, 1, 1}}, 5, -2));
    const std::vector<uint8_t> sound = b.build();
    // Opens the bytes and, if they are accepted, decodes every frame of reasonable size and
    // composes one image. The ASSERT inside returns from the lambda only, so the loops below go on
    // with the next input.
    auto exercise = [](const std::vector<uint8_t>& bytes) {
        cellcut_sprite* s = nullptr;
        if (cellcut_open_memory(bytes.data(), bytes.size(), &s) != CELLCUT_OK) {
            return;
        }
        cellcut_counts counts{};
        ASSERT_EQ(cellcut_get_counts(s, &counts), CELLCUT_OK);
        for (int32_t i = 0; i < counts.frames; ++i) {
            size_t size = 0;
            // A changed byte in a width or height can ask for an enormous frame. Frames above
            // 16777216 bytes, that is 4194304 pixels of RGBA, are passed over to bound the memory
            // and time of the test.
            if (cellcut_decoded_size(s, i, CELLCUT_FORMAT_RGBA8, &size) != CELLCUT_OK || size > (1u << 24)) {
                continue;
            }
            // The buffer is exactly as long as the size reported, so a write even one byte past it
            // lands outside the allocation.
            std::vector<uint8_t> rgba(size);
            EXPECT_EQ(cellcut_decode_rgba(s, i, nullptr, rgba.data(), rgba.size()), CELLCUT_OK);
        }
        cellcut_box box{};
        // The same bound as for frames: 1 << 22 pixels of four bytes are 16 MiB. The sprite serves
        // as body and skill at once, so the adding path runs too, and frame 0 is composed only if
        // there is a frame.
        if (cellcut_box_of(s, s, &box) == CELLCUT_OK && box.width * box.height <= (1 << 22) && counts.frames > 0) {
            std::vector<uint8_t> image(static_cast<size_t>(box.width * box.height * 4));
            EXPECT_EQ(cellcut_compose(&box, s, s, 0, CELLCUT_OVERLAY_ADD, nullptr, image.data(), image.size()),
                      CELLCUT_OK);
        }
        cellcut_close(s);
    };
    // The lengths run from 0 to one byte less than the whole, so the uncut file is not among them.
    for (size_t n = 0; n < sound.size(); ++n) {
        exercise(std::vector<uint8_t>(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    for (size_t at = 0; at < sound.size(); ++at) {
        // In the top byte of a 32-bit field 0x7F makes a huge positive number and 0x80 and 0xFF
        // make negative ones. In pixel data 0x7F is the longest literal run, 0x80 ends a line,
        // 0xFF is the longest transparent run and 0x00 is a literal of no pixels.
        for (uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            std::vector<uint8_t> changed = sound;
            changed[at] = value;
            exercise(changed);
        }
    }
}

// The tool and the library read damaged files alike: every cut of a small sound sprite
// and bytes of it changed, run through the tool and opened here. What the library
// refuses the tool refuses (status 1); what it opens, the tool turns into the very images
// the library composes.
TEST(Open, ReadsDamagedFilesAsTheToolDoes) {
    Dc6Builder b;
    b.add(frame_of({{1, 2, T}, {T, 5, 6}}, -3, 4));
    test::Dc6Frame tail = frame_of({{9, 8}}, 2, 1);
    tail.after = {0xEE, 0xEE, 0xEE};
    b.add(tail);
    const std::vector<uint8_t> sound = b.build();
    std::vector<std::vector<uint8_t>> inputs;
    for (size_t n = 0; n < sound.size(); ++n) {
        inputs.emplace_back(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(n));
    }
    for (size_t at = 0; at < sound.size(); ++at) {
        // 0x02 turns counts and sizes into small values that are still plausible, so a good part
        // of the changed files opens and has images to compare; 0x80 and 0xFF give large and
        // negative fields.
        for (uint8_t value : {0x02, 0x80, 0xFF}) {
            inputs.push_back(sound);
            inputs.back()[at] = value;
        }
    }
    test::TempDir dir;
    int compared = 0;
    int refused = 0;
    for (size_t k = 0; k < inputs.size(); ++k) {
        const std::vector<uint8_t>& bytes = inputs[k];
        cellcut_sprite* opened = nullptr;
        const int status = cellcut_open_memory(bytes.data(), bytes.size(), &opened);
        // The handle is owned from here on, so each `continue` below closes it. After a refusal it
        // is empty.
        Sprite s(opened);
        cellcut_counts counts{};
        cellcut_box box{};
        if (status == CELLCUT_OK) {
            cellcut_get_counts(s.get(), &counts);
            // no frame, or a box whose images would be large: not the reading's business
            if (counts.frames == 0 || cellcut_box_of(s.get(), nullptr, &box) != CELLCUT_OK ||
                box.width * box.height > 4096) {
                continue;
            }
        }
        // Each input gets a folder of its own, so an image left by an earlier run can never be
        // taken for the output of this one.
        const std::string folder = dir.file(std::to_string(k));
        std::filesystem::create_directory(folder);
        test::write_file(folder + "/x.dc6", bytes);
        const test::ProcessResult r = test::run_process(CELLCUT_TOOL, {"x.dc6", "-nowindow"},
                                                        test::child_environment(""),
                                                        test::Clock::now() + std::chrono::seconds(60), folder);
        if (status != CELLCUT_OK) {
            // Exactly 1 is expected, so a tool that crashes or is stopped at the deadline does not
            // count as having refused the file.
            EXPECT_EQ(r.status, 1) << "input " << k << ": refused here (" << cellcut_strerror(status)
                                   << "), the tool says\n" << r.out << r.err;
            ++refused;
            continue;
        }
        ASSERT_EQ(r.status, 0) << "input " << k << ": " << test::process_failure("cellcut", r);
        for (int32_t i = 0; i < counts.frames; ++i) {
            // 32 characters are enough for any int32_t: 5 before the number, at most 11 for it, 4
            // for the extension and the closing zero make 21.
            char name[32];
            std::snprintf(name, sizeof name, "/out-%03d.tga", static_cast<int>(i));
            const test::TgaFile tga = test::read_tga(test::read_file(folder + name));
            // The comparison is made inside EXPECT_TRUE because EXPECT_EQ would print both byte
            // vectors on a mismatch; the input's number and the image's name say more.
            EXPECT_TRUE(tga.picture.rgba == compose(box, s.get(), nullptr, i, CELLCUT_OVERLAY_PLAIN, nullptr))
                << "input " << k << name;
        }
        ++compared;
        std::filesystem::remove_all(folder);
    }
    // Inputs with no frame or a large box are skipped above. These two floors keep the test from
    // passing without having compared much, and must be looked at again if the sprite or the
    // changed values are altered.
    EXPECT_GT(compared, 50);
    EXPECT_GT(refused, 50);
}

// --- decoding ---

TEST(Decode, DrawsTheDataAsTheToolDoes) {
    // The cases give the encoded bytes directly. A byte from 0 to 127 is followed by that many
    // palette indices, a byte above 0x80 skips its low seven bits' worth of pixels, and 0x80
    // itself ends the line. The length in the block header can be set apart from the data.
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        std::vector<uint8_t> data;
        std::optional<int32_t> length;
        std::vector<std::vector<int>> expected;
    };
    // Lines are stored from the bottom up: 2 1 2 0x80 is the lower row {1, 2}, and 2 3 4 0x80 the
    // row above it. In the cut run the 3 falls outside a width of 2 but must still be consumed, or
    // it would be read as the start of a new run. With a length of 3, the bytes 3 1 2 announce
    // three pixels and supply two, so the third stays transparent.
    const std::vector<Case> cases = {
        {"bottom line first", 2, 2, {2, 1, 2, 0x80, 2, 3, 4, 0x80}, {}, {{3, 4}, {1, 2}}},
        {"transparent run then literal", 4, 1, {0x82, 2, 5, 6, 0x80}, {}, {{T, T, 5, 6}}},
        {"a run past the right edge is cut, its bytes still taken", 2, 2, {3, 1, 2, 3, 0x80, 1, 9, 0x80}, {},
         {{9, T}, {1, 2}}},
        {"a literal of no pixels", 2, 1, {0, 1, 4, 0x80}, {}, {{4, T}}},
        {"data ending inside a literal run", 3, 1, {3, 7, 8}, {}, {{7, 8, T}}},
        {"lines above the top are drawn nowhere", 1, 1, {1, 5, 0x80, 1, 6, 0x80}, {}, {{5}}},
        {"a length of 0 draws nothing", 2, 1, {2, 1, 1, 0x80}, 0, {{T, T}}},
        {"a negative length draws nothing", 2, 1, {2, 1, 1, 0x80}, -5, {{T, T}}},
        {"a length shorter than the data stops it", 3, 1, {3, 1, 2, 3, 0x80}, 3, {{1, 2, T}}},
        {"a length past the end of the file takes what is there", 2, 1, {2, 1, 2}, 1 << 30, {{1, 2}}},
        {"a transparent run of 127", 129, 1, {0xFF, 2, 3, 4, 0x80}, {}, [] {
             // 0xFF skips 0xFF & 0x7F = 127 pixels, columns 0 to 126, so the two literal pixels
             // land in columns 127 and 128.
             std::vector<int> row(129, T);
             row[127] = 3;
             row[128] = 4;
             return std::vector<std::vector<int>>{row};
         }()},
    };
    for (const Case& c : cases) {
        test::Dc6Frame f;
        f.width = c.width;
        f.height = c.height;
        f.data = c.data;
        f.length = c.length;
        Sprite s = open_bytes(Dc6Builder().add(f).build());
        EXPECT_EQ(rows_of(decode(s.get(), 0), c.width), c.expected) << c.name;
    }
}

TEST(Decode, ChecksSizesAndBuffers) {
    // 16384 * 16385 is one row more than 2^28 pixels. The sprite must still open, because only
    // asking for this frame is refused and its neighbours stay usable.
    test::Dc6Frame big;
    big.width = 16384;
    big.height = 16385;
    big.data = std::vector<uint8_t>{1, 1, 0x80};
    test::Dc6Frame empty;
    // A width that is not positive is no error: the frame counts as having no pixels, its size is
    // 0, and decoding it with null buffers succeeds.
    empty.width = -4;
    empty.height = 3;
    empty.data = std::vector<uint8_t>{1, 1, 0x80};
    Dc6Builder b;
    b.add(frame_of({{1, 2, 3}}, 0, 0)).add(big).add(empty);
    Sprite s = open_bytes(b.build());
    // Starts at a value no frame here has, so the 12 below (3 pixels of 4 bytes) must have been
    // written by the call.
    size_t size = 99;
    EXPECT_EQ(cellcut_decoded_size(s.get(), 0, CELLCUT_FORMAT_RGBA8, &size), CELLCUT_OK);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(cellcut_decoded_size(s.get(), 0, 3, &size), CELLCUT_EINVAL);
    EXPECT_EQ(cellcut_decoded_size(s.get(), 1, CELLCUT_FORMAT_INDICES, &size), CELLCUT_EFRAME_TOO_LARGE);
    EXPECT_EQ(cellcut_decoded_size(s.get(), 2, CELLCUT_FORMAT_INDICES, &size), CELLCUT_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(cellcut_decode_indices(s.get(), 2, nullptr, nullptr, 0), CELLCUT_OK);
    EXPECT_EQ(cellcut_decoded_size(s.get(), 3, CELLCUT_FORMAT_INDICES, &size), CELLCUT_EFRAME_INDEX);

    // one byte short, and the byte past the frame untouched when it is long enough
    std::vector<uint8_t> rgba(13, 0xAA);
    // A refused decode must leave the buffer alone, not fill the 11 bytes it has; the next line
    // checks that the first byte still holds its filling.
    EXPECT_EQ(cellcut_decode_rgba(s.get(), 0, nullptr, rgba.data(), 11), CELLCUT_EBUFFER_SIZE);
    EXPECT_EQ(rgba[0], 0xAA);
    EXPECT_EQ(cellcut_decode_rgba(s.get(), 0, nullptr, rgba.data(), 13), CELLCUT_OK);
    EXPECT_EQ(rgba[12], 0xAA);
    std::vector<uint8_t> indices(3);
    EXPECT_EQ(cellcut_decode_indices(s.get(), 0, indices.data(), nullptr, 2), CELLCUT_EBUFFER_SIZE);
    // The indices are required as soon as the frame has pixels, while the drawn mask may be null,
    // as the successful call below shows.
    EXPECT_EQ(cellcut_decode_indices(s.get(), 0, nullptr, nullptr, 3), CELLCUT_EINVAL);
    EXPECT_EQ(cellcut_decode_indices(nullptr, 0, indices.data(), nullptr, 3), CELLCUT_EINVAL);
    EXPECT_EQ(cellcut_decode_indices(s.get(), 0, indices.data(), nullptr, 3), CELLCUT_OK);
    EXPECT_EQ(indices, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(Palette, ReadsBlueGreenRedAndFillsWhatIsMissingWith255) {
    // A full palette is 256 entries of 3 bytes. Steps of 7 make neighbouring bytes differ, so
    // swapped channels or an entry read one byte off would show.
    std::vector<uint8_t> bytes(768);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    bytes[0] = 0;
    bytes[1] = 0;
    bytes[2] = 255;
    cellcut_palette p{};
    ASSERT_EQ(cellcut_palette_from_memory(bytes.data(), bytes.size(), &p), CELLCUT_OK);
    EXPECT_EQ(p.rgb[0][0], 255);  // red
    EXPECT_EQ(p.rgb[0][1], 0);
    EXPECT_EQ(p.rgb[0][2], 0);
    EXPECT_EQ(p.rgb[5][2], static_cast<uint8_t>(15 * 7));  // blue of entry 5, the file's byte 15
    // Byte 767 is the last one, 255 * 3 + 2, the red of entry 255. Without it that channel alone
    // becomes 255, while the blue of the same entry at byte 765 is still read from the data.
    ASSERT_EQ(cellcut_palette_from_memory(bytes.data(), 767, &p), CELLCUT_OK);
    EXPECT_EQ(p.rgb[255][0], 255);
    EXPECT_EQ(p.rgb[255][2], static_cast<uint8_t>(765 * 7));
    // No bytes at all is the extreme of a short palette and is accepted even with a null pointer:
    // every channel becomes 255.
    ASSERT_EQ(cellcut_palette_from_memory(nullptr, 0, &p), CELLCUT_OK);
    EXPECT_EQ(p.rgb[17][1], 255);

    test::TempDir dir;
    bytes.push_back(1);  // a longer file: the extra bytes ignored
    test::write_file(dir.file("x.pal"), bytes);
    cellcut_palette from_file{};
    ASSERT_EQ(cellcut_palette_from_file(dir.file("x.pal").c_str(), &from_file), CELLCUT_OK);
    ASSERT_EQ(cellcut_palette_from_memory(bytes.data(), 768, &p), CELLCUT_OK);
    EXPECT_EQ(std::memcmp(&p, &from_file, sizeof p), 0);
    EXPECT_EQ(cellcut_palette_from_file(dir.file("none.pal").c_str(), &p), CELLCUT_EOPEN);
    EXPECT_EQ(cellcut_palette_from_file(dir.path.c_str(), &p), CELLCUT_ENOT_REGULAR);
}

TEST(Decode, RgbaTakesThePaletteColourOpaqueAndLeavesUndrawnPixelsClear) {
    Sprite s = open_bytes(Dc6Builder().add(frame_of({{2, T}}, 0, 0)).build());
    cellcut_palette p{};
    p.rgb[2][0] = 10;
    p.rgb[2][1] = 20;
    p.rgb[2][2] = 30;
    // The 0xAA filling proves that the four zeros of the undrawn second pixel are written by the
    // decoder and not merely left over.
    std::vector<uint8_t> rgba(8, 0xAA);
    ASSERT_EQ(cellcut_decode_rgba(s.get(), 0, &p, rgba.data(), rgba.size()), CELLCUT_OK);
    EXPECT_EQ(rgba, (std::vector<uint8_t>{10, 20, 30, 255, 0, 0, 0, 0}));
    // Without a palette a drawn pixel becomes black but stays opaque, so the alpha is the only
    // thing that tells it from an undrawn one.
    ASSERT_EQ(cellcut_decode_rgba(s.get(), 0, nullptr, rgba.data(), rgba.size()), CELLCUT_OK);
    EXPECT_EQ(rgba, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 0}));
}

// --- the box ---

TEST(Box, FollowsTheToolsRules) {
    struct Case {
        const char* name;
        std::vector<test::Dc6Frame> body;
        std::vector<test::Dc6Frame> skill;  // none: no skill sprite
        int expected;
        cellcut_box box;
    };
    auto frame = [](int32_t w, int32_t h, int32_t x, int32_t y) {
        test::Dc6Frame f;
        f.width = w;
        f.height = h;
        f.offset_x = x;
        f.offset_y = y;
        // The pixel data is present but empty. The box is worked out from the block headers alone,
        // so a frame can claim a width of INT32_MAX without any pixels behind it.
        f.data.emplace();
        return f;
    };
    // A frame spans offset_x to offset_x + width and offset_y - height to offset_y, and the box's
    // size is max - min + 1. For 10 by 20 at (-5, 10) that is -5 to 5 and -10 to 10, so 11 by 21.
    // The search starts with min at 2000000 and max at -2000000, and these stay in the result for
    // far frames: at x 2010000, width 7, the box runs 2000000 to 2010007, 10008 wide. The sums
    // need 64 bits, and a box refused as too large is still filled in.
    const std::vector<Case> cases = {
        {"one column and line more than the frame", {frame(10, 20, -5, 10)}, {}, CELLCUT_OK, {11, 21, -5, -10, 5, 10}},
        {"the union of body and skill", {frame(2, 2, 0, 0)}, {frame(3, 1, 4, 6)}, CELLCUT_OK, {8, 9, 0, -2, 7, 6}},
        {"frames far from the origin keep the start in the box", {frame(7, 3, 2010000, 2010000)}, {}, CELLCUT_OK,
         {10008, 10001, 2000000, 2000000, 2010007, 2010000}},
        {"frames beyond the box limit", {frame(1, 1, -3000000, -3000000)}, {}, CELLCUT_EBOX_TOO_LARGE,
         {1000001, 1000002, -3000000, -3000001, -2000000, -2000000}},
        {"edges at the ends of the 32-bit range", {frame(INT32_MAX, 1, INT32_MAX, INT32_MIN)}, {},
         CELLCUT_EBOX_TOO_LARGE,
         {4292967295, 2145483650, 2000000, -2147483649, 4294967294, -2000000}},
        {"no frame", {}, {}, CELLCUT_ENO_FRAMES, {0, 0, 2000000, 2000000, -2000000, -2000000}},
    };
    for (const Case& c : cases) {
        Dc6Builder body;
        for (const auto& f : c.body) {
            body.add(f);
        }
        Sprite b = open_bytes(body.build());
        // Stays empty when the case has no skill; cellcut_box_of then gets null and measures the
        // body alone.
        Sprite s;
        Dc6Builder skill;
        if (!c.skill.empty()) {
            for (const auto& f : c.skill) {
                skill.add(f);
            }
            s = open_bytes(skill.build());
        }
        cellcut_box box{};
        EXPECT_EQ(cellcut_box_of(b.get(), s.get(), &box), c.expected) << c.name;
        // the tool's own dump of its box says the same
        if (!c.body.empty()) {
            test::TempDir dir;
            test::write_file(dir.file("box.dc6"), body.build());
            std::vector<std::string> args = {"box.dc6", "-v", "-nowindow"};
            if (s) {
                // With -skill the tool finds the second sprite by name: the body's name with an s
                // before the extension, so box.dc6 goes with boxs.dc6.
                test::write_file(dir.file("boxs.dc6"), skill.build());
                args.push_back("-skill");
            }
            const test::ProcessResult r = test::run_process(CELLCUT_TOOL, args, test::child_environment(""),
                                                            test::Clock::now() + std::chrono::seconds(60), dir.path);
            char lines[256];
            // The expected text is made from the library's box, not the table's, so this compares
            // library and tool directly; the lines below hold the library to the table. The exit
            // status is not looked at, since a box too large must be printed too.
            std::snprintf(lines, sizeof lines, "RESULT :\nmin x, y = %4li, %4li\nmax x, y = %4li, %4li\n ==> box = %4li, %4li\n",
                          static_cast<long>(box.min_x), static_cast<long>(box.min_y), static_cast<long>(box.max_x),
                          static_cast<long>(box.max_y), static_cast<long>(box.width), static_cast<long>(box.height));
            EXPECT_NE(r.out.find(lines), std::string::npos) << c.name << ": the tool says\n" << r.out;
        }
        EXPECT_EQ(box.width, c.box.width) << c.name;
        EXPECT_EQ(box.height, c.box.height) << c.name;
        EXPECT_EQ(box.min_x, c.box.min_x) << c.name;
        EXPECT_EQ(box.min_y, c.box.min_y) << c.name;
        EXPECT_EQ(box.max_x, c.box.max_x) << c.name;
        EXPECT_EQ(box.max_y, c.box.max_y) << c.name;
    }
}

// --- composing ---

// The tool's own images of the sample sprite, plain, with its skill sprite laid over and
// with it added, are the images the library composes.
TEST(Compose, GivesTheToolsImages) {
    // The sample files are copied because the tool writes its images into the folder it runs in.
    test::TempDir dir;
    for (const char* name : {"hero.dc6", "heros.dc6", "hero.pal"}) {
        test::write_file(dir.file(name), sample(name));
    }
    Sprite body = open_bytes(sample("hero.dc6"));
    Sprite skill = open_bytes(sample("heros.dc6"));
    const cellcut_palette palette = sample_palette();
    struct Run {
        std::vector<std::string> options;
        // Borrowed from the Sprite above, which outlives the runs; null means the tool is run
        // without -skill.
        const cellcut_sprite* skill;
        int overlay;
    };
    const std::vector<Run> runs = {
        {{}, nullptr, CELLCUT_OVERLAY_PLAIN},
        {{"-skill"}, skill.get(), CELLCUT_OVERLAY_PLAIN},
        {{"-skill", "-blur"}, skill.get(), CELLCUT_OVERLAY_ADD},
    };
    // The runs share one folder and the same image names, so each writes over the images of the
    // one before. The comparison has to stay inside this loop.
    for (const Run& run : runs) {
        std::vector<std::string> args = {"hero.dc6", "-pal", "hero.pal", "-nowindow"};
        args.insert(args.end(), run.options.begin(), run.options.end());
        const test::ProcessResult result = test::run_process(
            CELLCUT_TOOL, args, test::child_environment(""), test::Clock::now() + std::chrono::seconds(60), dir.path);
        ASSERT_EQ(result.status, 0) << test::process_failure("cellcut", result);
        cellcut_box box{};
        ASSERT_EQ(cellcut_box_of(body.get(), run.skill, &box), CELLCUT_OK);
        cellcut_counts counts{};
        ASSERT_EQ(cellcut_get_counts(body.get(), &counts), CELLCUT_OK);
        // Without this a sample with no frames would pass with nothing compared.
        ASSERT_GT(counts.frames, 0);
        for (int32_t i = 0; i < counts.frames; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "out-%03d.tga", static_cast<int>(i));
            const test::TgaFile tga = test::read_tga(test::read_file(dir.file(name)));
            // The size is checked before the pixels, since the pixels are one flat run of bytes in
            // which 2 by 8 and 4 by 4 look alike.
            ASSERT_EQ(tga.picture.width, box.width) << name;
            ASSERT_EQ(tga.picture.height, box.height) << name;
            EXPECT_TRUE(tga.picture.rgba == compose(box, body.get(), run.skill, i, run.overlay, &palette))
                << name << " with " << run.options.size() << " options";
        }
    }
}

// A plain reference: each frame decoded to RGBA and laid on the cleared box by
// cellcut_compose_rgba at its place.
std::vector<uint8_t> compose_by_reference(const cellcut_box& box, const cellcut_sprite* body,
                                          const cellcut_sprite* skill, int32_t i, int overlay,
                                          const cellcut_palette* palette) {
    std::vector<uint8_t> image(static_cast<size_t>(box.width * box.height * 4), 0);
    auto lay = [&](const cellcut_sprite* s, int mode) {
        cellcut_frame_header h{};
        // A skill sprite may have fewer frames than the body. A frame it does not have, or one
        // without pixels, adds nothing to the image, and cellcut_compose must behave the same way.
        if (cellcut_get_frame_header(s, i, &h) != CELLCUT_OK || h.width <= 0 || h.height <= 0) {
            return;
        }
        std::vector<uint8_t> frame(static_cast<size_t>(h.width) * h.height * 4);
        EXPECT_EQ(cellcut_decode_rgba(s, i, palette, frame.data(), frame.size()), CELLCUT_OK);
        // offset_y names the bottom of a frame, so its height is taken off to get the top row, and
        // the box's minimum moves it into the image. A frame 20 high at 10 in a box from -10 lands
        // on row 10 - 20 + 10 = 0. Widening offset_y first keeps the subtraction from overflowing
        // 32 bits.
        EXPECT_EQ(cellcut_compose_rgba(image.data(), box.width, box.height, image.size(), frame.data(), h.width,
                                       h.height, frame.size(), h.offset_x - box.min_x,
                                       int64_t{h.offset_y} - h.height - box.min_y, mode),
                  CELLCUT_OK);
    };
    // The body goes first and always plainly; the overlay mode applies only to the skill laid on
    // top of it. The other order would hide the skill.
    lay(body, CELLCUT_OVERLAY_PLAIN);
    if (skill) {
        lay(skill, overlay);
    }
    return image;
}

// Random sprites of frames of random sizes and places, in boxes of their own and in
// boxes that cut them: the direct walk composes what the reference does.
TEST(Compose, EqualsDecodingAndLayingEachFrame) {
    // The seed is fixed, so a failing round comes up again on the next run with the same standard
    // library.
    std::mt19937 random(2027);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto sprite = [&](int frames) {
        Dc6Builder b;
        for (int i = 0; i < frames; ++i) {
            // The rows of a frame share one width, as the format requires. Widths up to 140 go
            // past the 127 pixels that a single run can cover, and about a quarter of the pixels
            // are transparent.
            std::vector<std::vector<int>> rows(static_cast<size_t>(pick(1, 9)));
            const int width = pick(1, 140);
            for (auto& row : rows) {
                for (int x = 0; x < width; ++x) {
                    row.push_back(pick(0, 3) == 0 ? T : pick(0, 255));
                }
            }
            b.add(frame_of(rows, pick(-30, 30), pick(-20, 20)));
        }
        return open_bytes(b.build());
    };
    cellcut_palette palette{};
    for (auto& c : palette.rgb) {
        for (uint8_t& v : c) {
            v = static_cast<uint8_t>(pick(0, 255));
        }
    }
    for (int round = 0; round < 20; ++round) {
        Sprite body = sprite(3);
        // The skill has one to three frames against the body's three, so some images have no skill
        // frame to lay on.
        Sprite skill = sprite(pick(1, 3));
        cellcut_box box{};
        ASSERT_EQ(cellcut_box_of(body.get(), skill.get(), &box), CELLCUT_OK);
        cellcut_box cut = box;  // a smaller box, moved: frames partly outside
        // Half the size plus 1 is never 0, even for the smallest box. max_x and max_y are left as
        // they were: the place of a frame depends on the minimum and the size only, which is also
        // what the reference uses.
        cut.width = box.width / 2 + 1;
        cut.height = box.height / 2 + 1;
        cut.min_x += pick(-10, 40);
        cut.min_y += pick(-10, 20);
        for (const cellcut_box& b : {box, cut}) {
            for (int overlay : {CELLCUT_OVERLAY_PLAIN, CELLCUT_OVERLAY_ADD}) {
                for (int32_t i = 0; i < 3; ++i) {
                    EXPECT_TRUE(compose(b, body.get(), skill.get(), i, overlay, &palette) ==
                                compose_by_reference(b, body.get(), skill.get(), i, overlay, &palette))
                        << "round " << round << " frame " << i << " overlay " << overlay;
                }
            }
        }
    }
}

TEST(Compose, AddsUpTo255AndReplacesPlainly) {
    // Channel by channel 100 + 200 stops at 255, 10 + 20 gives 30 and 0 + 5 gives 5, while the
    // plain overlay takes the upper colour. The second pixel of `over` has a colour but an alpha
    // of 0, so neither mode may let its 1, 2, 3 through.
    const uint8_t under[8] = {100, 10, 0, 255, 0, 0, 0, 0};
    const uint8_t over[8] = {200, 20, 5, 255, 1, 2, 3, 0};  // the second pixel undrawn
    struct Case {
        int overlay;
        std::vector<uint8_t> expected;
    };
    for (const Case& c : {Case{CELLCUT_OVERLAY_ADD, {255, 30, 5, 255, 0, 0, 0, 0}},
                          Case{CELLCUT_OVERLAY_PLAIN, {200, 20, 5, 255, 0, 0, 0, 0}}}) {
        std::vector<uint8_t> target(under, under + 8);
        ASSERT_EQ(cellcut_compose_rgba(target.data(), 2, 1, 8, over, 2, 1, 8, 0, 0, c.overlay), CELLCUT_OK);
        EXPECT_EQ(target, c.expected);
    }
    // over a pixel never drawn the added colour is the colour itself, opaque
    std::vector<uint8_t> clear(4, 0);
    ASSERT_EQ(cellcut_compose_rgba(clear.data(), 1, 1, 4, over, 1, 1, 4, 0, 0, CELLCUT_OVERLAY_ADD), CELLCUT_OK);
    EXPECT_EQ(clear, (std::vector<uint8_t>{200, 20, 5, 255}));
}

TEST(Compose, ChecksPlacesBoxesAndBuffers) {
    const std::vector<uint8_t> source(16, 255);
    std::vector<uint8_t> target(16, 0);
    const std::vector<uint8_t> untouched = target;
    // An image 2 wide placed at -2 or 2 just misses a target 2 wide. The ends of the 64-bit range
    // are there for the clipping: adding a width to INT64_MAX would overflow. A place wholly
    // outside is a success that draws nothing.
    for (int64_t x : {INT64_MIN, int64_t{-2}, int64_t{2}, INT64_MAX}) {
        for (int64_t y : {INT64_MIN, int64_t{0}, INT64_MAX}) {
            if (x == 0 && y == 0) {
                continue;
            }
            ASSERT_EQ(cellcut_compose_rgba(target.data(), 2, 2, 16, source.data(), 2, 2, 16, x, y, 0), CELLCUT_OK);
            ASSERT_EQ(target, untouched) << x << ", " << y;
        }
    }
    ASSERT_EQ(cellcut_compose_rgba(target.data(), 2, 2, 16, source.data(), 2, 2, 16, 1, -1, 0), CELLCUT_OK);
    // the source's bottom-left pixel lands on the target's top-right one, and nothing else
    EXPECT_EQ(target[4 * 0 + 3], 0);
    // At (1, -1) the source's lower row falls on the target's row 0 and its column 0 on column 1,
    // so pixel 1 is the only one drawn. The other three must keep an alpha of 0.
    EXPECT_EQ(target[4 * 1 + 3], 255);
    EXPECT_EQ(target[4 * 2 + 3], 0);
    EXPECT_EQ(target[4 * 3 + 3], 0);
    EXPECT_EQ(cellcut_compose_rgba(target.data(), 2, 2, 15, source.data(), 2, 2, 16, 0, 0, 0), CELLCUT_EBUFFER_SIZE);
    EXPECT_EQ(cellcut_compose_rgba(target.data(), 2, 2, 16, source.data(), 2, 2, 15, 0, 0, 0), CELLCUT_EBUFFER_SIZE);
    // INT64_MAX * 2 * 4 does not fit 64 bits. The size has to be refused before it is multiplied
    // out, or a wrapped product could seem to fit the 16 bytes given.
    EXPECT_EQ(cellcut_compose_rgba(target.data(), INT64_MAX, 2, 16, source.data(), 2, 2, 16, 0, 0, 0),
              CELLCUT_EFRAME_TOO_LARGE);
    EXPECT_EQ(cellcut_compose_rgba(target.data(), 0, 2, 16, source.data(), 2, 2, 16, 0, 0, 0), CELLCUT_EINVAL);
    EXPECT_EQ(cellcut_compose_rgba(target.data(), 2, 2, 16, source.data(), 2, 2, 16, 0, 0, 2), CELLCUT_EOVERLAY);

    Sprite s = open_bytes(Dc6Builder().add(frame_of({{1}}, 0, 0)).build());
    cellcut_box box{};
    ASSERT_EQ(cellcut_box_of(s.get(), nullptr, &box), CELLCUT_OK);
    // The frame of 1 by 1 has a box of 2 by 2, so the image is 16 bytes and the calls below are
    // wrong in one argument each.
    std::vector<uint8_t> image(static_cast<size_t>(box.width * box.height * 4));
    EXPECT_EQ(cellcut_compose(&box, s.get(), nullptr, 1, 0, nullptr, image.data(), image.size()),
              CELLCUT_EFRAME_INDEX);
    EXPECT_EQ(cellcut_compose(&box, s.get(), nullptr, 0, 0, nullptr, image.data(), image.size() - 1),
              CELLCUT_EBUFFER_SIZE);
    EXPECT_EQ(cellcut_compose(&box, s.get(), nullptr, 0, 5, nullptr, image.data(), image.size()), CELLCUT_EOVERLAY);
    cellcut_box huge = box;
    // The call claims a buffer of SIZE_MAX bytes, so no check of the buffer's size could stop it;
    // the limit on the box must, before anything is written.
    huge.width = int64_t{1} << 40;
    EXPECT_EQ(cellcut_compose(&huge, s.get(), nullptr, 0, 0, nullptr, image.data(), SIZE_MAX), CELLCUT_EBOX_TOO_LARGE);
    cellcut_box far = box;
    // Taking INT64_MIN from a frame's offset would overflow, so a box starting there is refused as
    // an argument although its width and height are fine.
    far.min_x = INT64_MIN;
    EXPECT_EQ(cellcut_compose(&far, s.get(), nullptr, 0, 0, nullptr, image.data(), image.size()), CELLCUT_EINVAL);
}

// --- encoding ---

TEST(Encode, GivesBackThePixelsItWasMadeOf) {
    std::mt19937 random(6);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int directions : {1, 2, 4}) {
        // A multiple of the directions by construction, which cellcut_encode demands.
        const int count = directions * pick(1, 3);
        // The outer vectors get their final size before any pointer is taken, and each inner
        // vector is filled before its data() is stored. Growing either later could leave the
        // pointers in `frames` dangling.
        std::vector<std::vector<uint8_t>> indices(static_cast<size_t>(count));
        std::vector<std::vector<uint8_t>> drawn(static_cast<size_t>(count));
        std::vector<cellcut_frame_pixels> frames(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            cellcut_frame_pixels& f = frames[static_cast<size_t>(i)];
            f.width = pick(0, 300);  // runs longer than 127, both drawn and transparent
            f.height = pick(0, 5);
            f.offset_x = pick(-100, 100);
            f.offset_y = pick(-100, 100);
            const size_t n = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
            auto& ix = indices[static_cast<size_t>(i)];
            auto& dr = drawn[static_cast<size_t>(i)];
            for (size_t k = 0; k < n; ++k) {
                // Pixels 0 to 149 are random, 150 to 299 uniform, and so on by turns. The uniform
                // stretches are drawn in odd frames and transparent in even ones, so in a wide
                // enough frame a run passes 127 pixels and the encoder has to split it.
                const bool long_run = (k / 150) % 2 == 1;
                dr.push_back(long_run ? (i % 2) : static_cast<uint8_t>(pick(0, 1)));
                // Undrawn pixels get index 0 because that is what decoding gives back for them;
                // any other value would be lost in the file and the comparison below would fail.
                ix.push_back(dr.back() ? static_cast<uint8_t>(pick(0, 255)) : 0);
            }
            f.indices = ix.data();
            f.size = n;
            // A null mask means that every pixel is drawn, so for frame 0 the expected mask is set
            // to all ones below, after the random one has served to make the indices.
            f.drawn = i == 0 ? nullptr : dr.data();
            if (i == 0) {
                std::fill(dr.begin(), dr.end(), 1);
            }
        }
        void* bytes = nullptr;
        size_t size = 0;
        ASSERT_EQ(cellcut_encode(frames.data(), frames.size(), directions, &bytes, &size), CELLCUT_OK);
        cellcut_sprite* s = nullptr;
        ASSERT_EQ(cellcut_open_memory(bytes, size, &s), CELLCUT_OK);
        // Opening has copied the bytes, so the encoder's buffer can go before the sprite is used.
        // It belongs to the caller and has to be released with cellcut_free.
        cellcut_free(bytes);
        cellcut_counts counts{};
        ASSERT_EQ(cellcut_get_counts(s, &counts), CELLCUT_OK);
        EXPECT_EQ(counts.directions, directions);
        EXPECT_EQ(counts.frames, count);
        for (int i = 0; i < count; ++i) {
            cellcut_frame_header h{};
            ASSERT_EQ(cellcut_get_frame_header(s, i, &h), CELLCUT_OK);
            EXPECT_EQ(h.width, frames[static_cast<size_t>(i)].width);
            EXPECT_EQ(h.height, frames[static_cast<size_t>(i)].height);
            EXPECT_EQ(h.offset_x, frames[static_cast<size_t>(i)].offset_x);
            EXPECT_EQ(h.offset_y, frames[static_cast<size_t>(i)].offset_y);
            const Decoded d = decode(s, i);
            EXPECT_EQ(d.indices, indices[static_cast<size_t>(i)]) << "frame " << i;
            EXPECT_EQ(d.drawn, drawn[static_cast<size_t>(i)]) << "frame " << i;
        }
        cellcut_close(s);
    }
}

// The sample's frames decoded and encoded again make a file the tool reads into the
// images of the sample itself.
TEST(Encode, MakesFilesTheToolReads) {
    Sprite hero = open_bytes(sample("hero.dc6"));
    cellcut_counts counts{};
    ASSERT_EQ(cellcut_get_counts(hero.get(), &counts), CELLCUT_OK);
    // `frames` will point into these buffers, so all the decoding is done in a first loop and the
    // pointers are taken in a second, when `decoded` no longer grows.
    std::vector<Decoded> decoded;
    std::vector<cellcut_frame_pixels> frames;
    for (int32_t i = 0; i < counts.frames; ++i) {
        decoded.push_back(decode(hero.get(), i));
    }
    for (int32_t i = 0; i < counts.frames; ++i) {
        cellcut_frame_header h{};
        ASSERT_EQ(cellcut_get_frame_header(hero.get(), i, &h), CELLCUT_OK);
        const Decoded& d = decoded[static_cast<size_t>(i)];
        frames.push_back({h.width, h.height, h.offset_x, h.offset_y, d.indices.data(), d.drawn.data(), d.indices.size()});
    }
    void* bytes = nullptr;
    size_t size = 0;
    ASSERT_EQ(cellcut_encode(frames.data(), frames.size(), counts.directions, &bytes, &size), CELLCUT_OK);
    test::TempDir dir;
    test::write_file(dir.file("again.dc6"), std::vector<uint8_t>(static_cast<uint8_t*>(bytes),
                                                                 static_cast<uint8_t*>(bytes) + size));
    // The file has its own copy of the bytes by now, so the library's buffer is no longer needed.
    cellcut_free(bytes);
    test::write_file(dir.file("hero.pal"), sample("hero.pal"));
    const test::ProcessResult result =
        test::run_process(CELLCUT_TOOL, {"again.dc6", "-pal", "hero.pal", "-nowindow"}, test::child_environment(""),
                          test::Clock::now() + std::chrono::seconds(60), dir.path);
    ASSERT_EQ(result.status, 0) << test::process_failure("cellcut", result);
    const cellcut_palette palette = sample_palette();
    cellcut_box box{};
    // The box is taken from the original sprite. The tool's images can only match if the sizes and
    // offsets came through the encoding unchanged as well as the pixels.
    ASSERT_EQ(cellcut_box_of(hero.get(), nullptr, &box), CELLCUT_OK);
    for (int32_t i = 0; i < counts.frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "out-%03d.tga", static_cast<int>(i));
        const test::TgaFile tga = test::read_tga(test::read_file(dir.file(name)));
        EXPECT_TRUE(tga.picture.rgba == compose(box, hero.get(), nullptr, i, CELLCUT_OVERLAY_PLAIN, &palette)) << name;
    }
}

TEST(Encode, RefusesWhatCannotBeAFile) {
    const uint8_t pixel = 1;
    // Junk values at the start, never dereferenced: the first refusal must set both outputs to
    // null and 0, and later ones must leave them so. A caller can then free `bytes` after a
    // failure.
    void* bytes = reinterpret_cast<void*>(1);
    size_t size = 9;
    struct Case {
        const char* name;
        cellcut_frame_pixels frame;
        size_t count;
        int32_t directions;
        int expected;
    };
    // Each case breaks one rule: one frame cannot be shared by two directions, and a frame of 1 by
    // 2 needs two bytes where one is given. The large frame claims SIZE_MAX bytes, so its buffer
    // seems long enough and the limit on frames has to refuse it.
    const std::vector<Case> cases = {
        {"no directions", {1, 1, 0, 0, &pixel, nullptr, 1}, 1, 0, CELLCUT_EINVAL},
        {"frames not a multiple of the directions", {1, 1, 0, 0, &pixel, nullptr, 1}, 1, 2, CELLCUT_EINVAL},
        {"a negative width", {-1, 1, 0, 0, &pixel, nullptr, 1}, 1, 1, CELLCUT_EINVAL},
        {"no pixels given", {1, 1, 0, 0, nullptr, nullptr, 1}, 1, 1, CELLCUT_EINVAL},
        {"buffers smaller than the frame", {1, 2, 0, 0, &pixel, &pixel, 1}, 1, 1, CELLCUT_EBUFFER_SIZE},
        {"a frame too large", {16384, 16385, 0, 0, &pixel, nullptr, SIZE_MAX}, 1, 1, CELLCUT_EFRAME_TOO_LARGE},
        {"too many frames", {0, 0, 0, 0, nullptr, nullptr, 0}, (size_t{1} << 20) + 1, 1, CELLCUT_ETOO_MANY_FRAMES},
    };
    for (const Case& c : cases) {
        // For the case of too many frames just one exists although the count says 1048577. The
        // count must therefore be refused before a second frame is read.
        std::vector<cellcut_frame_pixels> frames(c.count > 2 ? 1 : c.count, c.frame);
        EXPECT_EQ(cellcut_encode(frames.data(), c.count, c.directions, &bytes, &size), c.expected) << c.name;
        EXPECT_EQ(bytes, nullptr) << c.name;
        EXPECT_EQ(size, 0u) << c.name;
    }
    EXPECT_EQ(cellcut_encode(nullptr, 1, 1, &bytes, &size), CELLCUT_EINVAL);
    // No frames is a valid sprite: the file is the 24-byte header with no pointer after it, and
    // null is accepted for the empty array.
    ASSERT_EQ(cellcut_encode(nullptr, 0, 1, &bytes, &size), CELLCUT_OK);
    EXPECT_EQ(size, 24u);
    cellcut_free(bytes);
}

// --- threads and errors ---

// Two threads, each with sprites of its own, and both on one shared sprite, get what one
// thread alone gets.
TEST(Threads, TwoAtOnceGetWhatOneGets) {
    const cellcut_palette palette = sample_palette();
    Sprite shared = open_bytes(sample("hero.dc6"));
    // Composes all frames of both samples and of the shared sprite, 20 times over, and returns the
    // images in a fixed order. It reports nothing through gtest: a failed open ends the list early
    // and a failed compose leaves zeros or a partial image, and either makes the result differ
    // from a sound one.
    auto work = [&](const cellcut_sprite* extra) {
        std::vector<std::vector<uint8_t>> images;
        for (int round = 0; round < 20; ++round) {
            for (const char* name : {"hero.dc6", "heros.dc6"}) {
                const std::vector<uint8_t> bytes = sample(name);
                cellcut_sprite* own = nullptr;
                if (cellcut_open_memory(bytes.data(), bytes.size(), &own) != CELLCUT_OK) {
                    return images;
                }
                // The cast gives both entries the same const type, without which the type of the
                // braced list could not be deduced.
                for (const cellcut_sprite* s : {static_cast<const cellcut_sprite*>(own), extra}) {
                    cellcut_box box{};
                    cellcut_counts counts{};
                    if (cellcut_box_of(s, nullptr, &box) != CELLCUT_OK || cellcut_get_counts(s, &counts) != 0) {
                        continue;
                    }
                    for (int32_t i = 0; i < counts.frames; ++i) {
                        images.emplace_back(static_cast<size_t>(box.width * box.height * 4));
                        cellcut_compose(&box, s, nullptr, i, CELLCUT_OVERLAY_ADD, &palette, images.back().data(),
                                        images.back().size());
                    }
                }
                cellcut_close(own);
            }
        }
        return images;
    };
    // Worked out before any thread starts, as the measure for both. The check that it is not empty
    // keeps three equal failures from passing.
    const auto alone = work(shared.get());
    ASSERT_FALSE(alone.empty());
    std::vector<std::vector<uint8_t>> first, second;
    // Each thread writes its own vector, and these are read only after the joins, so no lock is
    // needed. Sprite and palette are shared but only read.
    std::thread a([&] { first = work(shared.get()); });
    std::thread b([&] { second = work(shared.get()); });
    a.join();
    b.join();
    EXPECT_TRUE(first == alone);
    EXPECT_TRUE(second == alone);
}

// The library says nothing of its own: every call, on sound and hostile input, leaves
// standard output and standard error empty.
TEST(Errors, TheLibraryNeverPrints) {
    test::TempDir dir;
    const std::string sink = dir.file("printed");
    // Text still buffered from before must go out now; otherwise it would be written after the
    // switch and be taken for output of the library.
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    ASSERT_GE(saved_out, 0);
    ASSERT_GE(saved_err, 0);
    std::FILE* file = std::fopen(sink.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // The descriptors themselves are redirected, so the file catches whatever is written to them,
    // by printf, by a C++ stream or by a bare write.
    dup2(fileno(file), 1);
    dup2(fileno(file), 2);
    {
        // No EXPECT or ASSERT belongs in this block: gtest reports failures on standard output,
        // which would put its message in the file, and an ASSERT would leave the test with the
        // output still redirected.
        const std::vector<uint8_t> hero = sample("hero.dc6");
        // One sound sprite and three damaged ones: a negative count, a table of three pointers
        // with only one present, and the sample cut after 100 bytes.
        const std::vector<std::vector<uint8_t>> inputs = {hero, header_bytes(1, -1, {}), header_bytes(1, 3, {9}),
                                                          std::vector<uint8_t>(hero.begin(), hero.begin() + 100)};
        for (const auto& bytes : inputs) {
            cellcut_sprite* s = nullptr;
            cellcut_open_memory(bytes.data(), bytes.size(), &s);
            cellcut_box box{};
            if (s && cellcut_box_of(s, s, &box) == CELLCUT_OK) {
                std::vector<uint8_t> image(static_cast<size_t>(box.width * box.height * 4));
                cellcut_compose(&box, s, s, 0, CELLCUT_OVERLAY_ADD, nullptr, image.data(), image.size());
                // A frame number of 99, a buffer of 1 byte and, in the next call, one of 3 bytes
                // take the error paths, where a message would be most likely.
                cellcut_compose(&box, s, s, 99, CELLCUT_OVERLAY_ADD, nullptr, image.data(), 1);
                cellcut_decode_rgba(s, 0, nullptr, image.data(), 3);
            }
            cellcut_close(s);
        }
        cellcut_sprite* s = nullptr;
        cellcut_open_file(dir.file("missing").c_str(), &s);
        cellcut_palette p;
        cellcut_palette_from_file(dir.path.c_str(), &p);
        void* bytes = nullptr;
        size_t size = 0;
        cellcut_encode(nullptr, 3, 0, &bytes, &size);
    }
    // Flushed while the redirection still holds, so that anything the library left in a buffer
    // ends up in the file and not on the real output.
    std::fflush(stdout);
    std::fflush(stderr);
    // The saved copies put the original output back before they are closed; from here on failures
    // are reported normally again.
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    std::fclose(file);
    EXPECT_TRUE(test::read_file(sink).empty());
}

TEST(Errors, EveryCodeHasTextOfItsOwn) {
    std::set<std::string> texts;
    // Relies on the codes running without gaps from CELLCUT_OK to CELLCUT_EOVERLAY, the last one.
    // A code added after it has to become the new end of this loop, or the check for an unknown
    // code below fails.
    for (int code = CELLCUT_OK; code <= CELLCUT_EOVERLAY; ++code) {
        const std::string text = cellcut_strerror(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_NE(text, "unknown error") << code;
        texts.insert(text);
    }
    // The set keeps equal texts once, so two codes sharing a text make it smaller than the number
    // of codes, which is EOVERLAY + 1 because they start at 0.
    EXPECT_EQ(texts.size(), static_cast<size_t>(CELLCUT_EOVERLAY + 1));
    EXPECT_STREQ(cellcut_strerror(CELLCUT_EOVERLAY + 1), "unknown error");
    EXPECT_STREQ(cellcut_strerror(-1), "unknown error");
    // Written out in full, so a change of the library's version has to be made here as well.
    EXPECT_STREQ(cellcut_version(), "1.0.0");
}

}  // namespace
