// The picture readers over bytes in memory, and the checks of what they give.
#include "picture_checks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace fuzzing {

namespace {

std::string number(int64_t n) {
    return std::to_string(n);
}

std::string size_of(const picture& out) {
    return number(out.width) + " x " + number(out.height);
}

// The chunks of a PNG file with their CRCs made right, as far as whole chunks go; false
// when every CRC already was (or the bytes are no PNG file).
bool with_right_crcs(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out) {
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (size < sizeof signature || std::memcmp(data, signature, sizeof signature) != 0) {
        return false;
    }
    // The repair works on a copy, so the caller's bytes stay as they were; when every CRC was
    // right, `out` holds that copy although the answer is false.
    out.assign(data, data + size);
    bool changed = false;
    std::size_t at = sizeof signature;
    // A chunk takes at least twelve bytes: four each for length, type and CRC. A chunk that does
    // not fit ends the loop, so `at` never passes `size` and the unsigned subtraction cannot wrap.
    while (size - at >= 12) {
        const uint8_t* p = out.data() + at;
        const std::size_t length = std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
        // Compared by subtraction because adding 12 to a length near the 32-bit limit could wrap
        // where size_t is that narrow. With 20 bytes left, a length of 8 fits and 9 stops the
        // walk.
        if (length > size - at - 12) {
            break;
        }
        // A PNG chunk's CRC covers its type and data but not its length field, hence the start at
        // p + 4 and the four bytes added to the length.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), p + 4, static_cast<uInt>(length + 4));
        uint8_t* stored = out.data() + at + 8 + length;
        const uint8_t right[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                  static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
        if (std::memcmp(stored, right, 4) != 0) {
            std::memcpy(stored, right, 4);
            changed = true;
        }
        at += 12 + length;
    }
    return changed;
}

// Appends one chunk: length, type, data, CRC, with the numbers high byte first. `data` may be null
// when `size` is 0, as for IEND, since the inserted range is then empty.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, std::size_t size) {
    const uint32_t length = static_cast<uint32_t>(size);
    out.insert(out.end(), {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                           static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    // Kept as an index, not a pointer, because the inserts below may move the vector's storage
    // before the CRC is taken over type and data.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + start, static_cast<uInt>(size + 4));
    out.insert(out.end(), {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                           static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
}

}  // namespace

// Builds a PNG file from "IHDR" and seven bytes: width, height, bit depth, colour type, interlace,
// number of palette entries, number of alpha bytes. Palette, alpha and uncompressed lines follow.
// After "IHDR", the bytes 2, 3, 8, 3, 0, 4, 1 describe a 2 x 3 indexed picture with 12 palette
// bytes, one alpha byte and the rest as lines. Nothing is checked for sense, so the reader also
// meets impossible headers.
bool png_from_description(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out) {
    if (size < 4 || std::memcmp(data, "IHDR", 4) != 0) {
        return false;
    }
    uint8_t field[7] = {};
    // Fields the input is too short to give stay 0.
    std::memcpy(field, data + 4, std::min<std::size_t>(size - 4, sizeof field));
    std::size_t at = std::min<std::size_t>(size, 4 + sizeof field);
    const auto take = [&](std::size_t want) {
        // Cuts a request down to what is left, so short input gives a short or empty part instead
        // of a read past the end.
        const std::size_t got = std::min(want, size - at);
        const uint8_t* from = data + at;
        at += got;
        return std::vector<uint8_t>(from, from + got);
    };
    // The three calls must keep this order, as each moves `at` on. With 4 entries announced and 5
    // bytes left, the palette gets 5 bytes and the other two parts are empty.
    const std::vector<uint8_t> palette = take(std::size_t{field[5]} * 3);
    const std::vector<uint8_t> alpha = take(field[6]);
    const std::vector<uint8_t> lines = take(size - at);

    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    out.assign(signature, signature + sizeof signature);
    const uint8_t ihdr[13] = {0, 0, 0, field[0], 0, 0, 0, field[1], field[2], field[3], 0, 0, field[4]};
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);
    // Decided by the announced count, not by the bytes found, so a PLTE chunk may be empty or end
    // inside an entry.
    if (field[5] > 0) {
        put_chunk(out, "PLTE", palette.data(), palette.size());
    }
    if (field[6] > 0) {
        put_chunk(out, "tRNS", alpha.data(), alpha.size());
    }
    // Holds the buffer's capacity going into compress2 and the bytes written coming out, which is
    // why IDAT takes `packed_size` and not packed.size().
    uLongf packed_size = compressBound(static_cast<uLong>(lines.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, lines.data(), static_cast<uLong>(lines.size()), 1) != Z_OK) {
        return false;
    }
    put_chunk(out, "IDAT", packed.data(), packed_size);
    put_chunk(out, "IEND", nullptr, 0);
    return true;
}

// Returns "" when the result is consistent with `error`, else a sentence on the first rule broken.
// The order matters: later checks index arrays whose sizes the earlier ones have established.
std::string picture_fault(picture_error error, const picture& out, int64_t max_pixels, bool may_have_palette) {
    const int64_t pixels = int64_t{out.width} * out.height;
    if (error != picture_error::none) {
        if (!out.rgba.empty() || !out.palette.empty() || !out.indices.empty()) {
            return std::string("a refused picture (") + picture_error_text(error) + ") keeps " +
                   number(static_cast<int64_t>(out.rgba.size())) + " bytes of pixels, " +
                   number(static_cast<int64_t>(out.palette.size())) + " palette entries and " +
                   number(static_cast<int64_t>(out.indices.size())) + " indices";
        }
        // The one refusal that keeps its width and height, which must then be positive and really
        // exceed the limit.
        if (error == picture_error::too_large) {
            if (out.width <= 0 || out.height <= 0 || pixels <= max_pixels) {
                return "a picture refused as too large is " + size_of(out) + ", within the " + number(max_pixels) +
                       " pixels allowed";
            }
        } else if (out.width != 0 || out.height != 0) {
            return std::string("a refused picture (") + picture_error_text(error) + ") keeps its size, " + size_of(out);
        }
        return "";
    }
    // The signs are tested apart from the product, because -2 x -3 would pass as 6 pixels. A zero
    // side is accepted, with no pixel bytes.
    if (out.width < 0 || out.height < 0 || pixels > max_pixels) {
        return "a picture of " + size_of(out) + " was read, with " + number(max_pixels) + " pixels allowed";
    }
    if (static_cast<int64_t>(out.rgba.size()) != pixels * 4) {
        return "a picture of " + size_of(out) + " holds " + number(static_cast<int64_t>(out.rgba.size())) +
               " bytes of pixels";
    }
    // Only when both are empty is the picture taken as not indexed; one without the other goes on
    // and is reported below.
    if (out.palette.empty() && out.indices.empty()) {
        return "";
    }
    if (!may_have_palette) {
        return "a TGA picture has a palette of " + number(static_cast<int64_t>(out.palette.size())) + " entries and " +
               number(static_cast<int64_t>(out.indices.size())) + " indices";
    }
    if (out.palette.empty() || out.palette.size() > 256) {
        return "an indexed picture has a palette of " + number(static_cast<int64_t>(out.palette.size())) + " entries";
    }
    if (static_cast<int64_t>(out.indices.size()) != pixels) {
        return "an indexed picture of " + size_of(out) + " has " + number(static_cast<int64_t>(out.indices.size())) +
               " indices";
    }
    for (std::size_t k = 0; k < out.indices.size(); ++k) {
        const uint8_t index = out.indices[k];
        // Must come before the colour comparison, which reads the palette at this index.
        if (index >= out.palette.size()) {
            return "pixel " + number(static_cast<int64_t>(k)) + " has index " + number(index) + " of a palette of " +
                   number(static_cast<int64_t>(out.palette.size())) + " entries";
        }
        // All four bytes count, alpha included. The offset k * 4 stays inside `rgba` because both
        // arrays were matched to the pixel count above.
        if (std::memcmp(&out.rgba[k * 4], out.palette[index].data(), 4) != 0) {
            return "pixel " + number(static_cast<int64_t>(k)) + " is not the colour of its palette entry " +
                   number(index);
        }
    }
    return "";
}

// Gives the same bytes to each reader in turn and stops at the first fault, so the results of
// later readers are then not filled in.
PictureOutcome read_pictures(const uint8_t* data, std::size_t size, int64_t max_pixels) {
    PictureOutcome outcome;
    picture out;
    outcome.tga = read_tga(data, size, out, max_pixels);
    std::string fault = picture_fault(outcome.tga, out, max_pixels, false);
    if (!fault.empty()) {
        outcome.fault = "read_tga: " + fault;
        return outcome;
    }
    // the same picture object again: what the first read left must not show through
    outcome.png = read_png(data, size, out, max_pixels);
    fault = picture_fault(outcome.png, out, max_pixels, true);
    if (!fault.empty()) {
        outcome.fault = "read_png: " + fault;
        return outcome;
    }
    outcome.bmp = read_bmp(data, size, out, max_pixels);
    fault = picture_fault(outcome.bmp, out, max_pixels, true);
    if (!fault.empty()) {
        outcome.fault = "read_bmp: " + fault;
        return outcome;
    }
    outcome.pcx = read_pcx(data, size, out, max_pixels);
    fault = picture_fault(outcome.pcx, out, max_pixels, true);
    if (!fault.empty()) {
        outcome.fault = "read_pcx: " + fault;
        return outcome;
    }
    // A changed byte almost always breaks its chunk's CRC, and libspng stops at that: the
    // same bytes with their CRCs made right reach the chunks' contents and the pixels.
    std::vector<uint8_t> made;
    // At most one extra read follows. A PNG file whose CRCs were already right is not read twice:
    // it begins with the signature, not "IHDR", so the second branch refuses it too.
    if (with_right_crcs(data, size, made)) {
        outcome.png_made = read_png(made.data(), made.size(), out, max_pixels);
        fault = picture_fault(outcome.png_made, out, max_pixels, true);
        if (!fault.empty()) {
            outcome.fault = "read_png, with the chunks' CRCs made right: " + fault;
        }
    } else if (png_from_description(data, size, made)) {
        outcome.png_made = read_png(made.data(), made.size(), out, max_pixels);
        fault = picture_fault(outcome.png_made, out, max_pixels, true);
        if (!fault.empty()) {
            outcome.fault = "read_png, of the PNG file these bytes describe: " + fault;
        }
    }
    return outcome;
}

}  // namespace fuzzing
