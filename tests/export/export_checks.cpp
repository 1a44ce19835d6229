// The export's tests' readers: libspng and giflib, used as any program that takes these
// files would use them.
#include "export_checks.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gif_lib.h>
#include <spng.h>

namespace export_test {

// The same arguments give the same picture. The first `colours` pixels take the colours in turn,
// so each occurs at least once when the picture has that many pixels; later ones are drawn by the
// generator. Two pictures share colours where their ranges from `first` overlap, whatever their
// seeds. `colours` must be positive, as it is a divisor.
Rgba random_picture(int width, int height, int colours, int clear_every, uint32_t seed, int first) {
    Rgba p;
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    uint32_t state = seed;
    for (int k = 0; k < width * height; ++k) {
        // Unsigned overflow is wanted here: it is the generator's modulus of 2^32. The low bits of
        // such a generator repeat quickly (bit 0 merely alternates), so the draws below shift them
        // away.
        state = state * 1103515245u + 12345u;
        int c = k < colours ? k : static_cast<int>((state >> 8) % static_cast<uint32_t>(colours));
        uint8_t* px = &p.pixels[static_cast<std::size_t>(k) * 4];
        // The first `colours` pixels are never cleared, or a colour could vanish and the count the
        // tests expect would be wrong.
        bool clear = clear_every > 0 && k >= colours && (state >> 20) % static_cast<uint32_t>(clear_every) == 0;
        // colour n is told by its red (n's low byte) and green (its high byte)
        const int n = (first + c) & 0xffff;
        px[0] = static_cast<uint8_t>(n);
        // Colour 300 has low byte 44 and high byte 1, so it becomes red 44, green 254 and blue 907
        // mod 256 = 139. Red and green alone keep all 65536 values of n apart; blue adds only
        // variety.
        px[1] = static_cast<uint8_t>(255 - (n >> 8));
        px[2] = static_cast<uint8_t>(3 * n + 7);
        px[3] = clear ? 0 : 255;
        if (clear) {
            // as the tool writes an undrawn pixel
            px[0] = px[1] = px[2] = 0;
        }
    }
    return p;
}

// The frame keeps a pointer to `picture`, not a copy, so the picture must outlive it; a temporary
// passed here would leave the pointer dangling. With more than 256 colours `indices` stays empty.
Frame frame_of(const Rgba& picture) {
    Frame f;
    f.picture = &picture;
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    f.colours = picture_colours(picture.pixels.data(), static_cast<int64_t>(pixels));
    if (!f.colours.many) {
        // by the table, not by picture_colours' own indices, which the writers' tests
        // then check against
        f.indices.resize(pixels);
        index_pixels(make_lookup(f.colours.keys), picture.pixels.data(), pixels, f.indices.data());
    }
    return f;
}

// The result points into this frame and its picture, and is valid only as long as both are.
// `compact` is a wish: a frame of many colours has no indices, so it gives RGBA all the same.
frame_pixels Frame::pixels(bool compact) const {
    frame_pixels p;
    p.colours = &colours;
    if (compact && !colours.many) {
        p.indices = indices.data();
    } else {
        p.rgba = picture->pixels.data();
    }
    return p;
}

// Brings pixels of alpha 0 to one form, so that pictures compare equal whatever colour lay hidden
// there: (1, 2, 3, 0) becomes (0, 0, 0, 0). The caller's vector is untouched, being taken by
// value.
std::vector<uint8_t> cleared(std::vector<uint8_t> pixels) {
    for (std::size_t k = 0; k + 3 < pixels.size(); k += 4) {
        if (pixels[k + 3] == 0) {
            pixels[k] = pixels[k + 1] = pixels[k + 2] = 0;
        }
    }
    return pixels;
}

Png read_png(const std::vector<uint8_t>& bytes) {
    Png png;
    // the chunk list, walked by hand
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const uint32_t length = uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
                                uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        png.chunks.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, and the length counts
        // the data alone. A 13-byte IHDR at offset 8 thus puts the next chunk at 33.
        at += 12 + static_cast<std::size_t>(length);
    }
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx) {
        throw std::runtime_error("no spng context");
    }
    // Frees the context on every way out, the throws below included.
    struct owner {
        spng_ctx* ctx;
        ~owner() { spng_ctx_free(ctx); }
    } own{ctx};
    int error = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    if (!error) {
        error = spng_get_ihdr(ctx, &ihdr);
    }
    if (error) {
        throw std::runtime_error(std::string("libspng: ") + spng_strerror(error));
    }
    png.width = static_cast<int>(ihdr.width);
    png.height = static_cast<int>(ihdr.height);
    png.bit_depth = ihdr.bit_depth;
    png.colour_type = ihdr.color_type;
    spng_plte plte{};
    // A PNG without a palette is no error here: the call fails and the count keeps its initial
    // value. The same goes for tRNS below.
    if (spng_get_plte(ctx, &plte) == 0) {
        png.palette_entries = static_cast<int>(plte.n_entries);
    }
    spng_trns trns{};
    if (spng_get_trns(ctx, &trns) == 0) {
        png.trns_entries = static_cast<int>(trns.n_type3_entries);
    }
    std::size_t size = 0;
    error = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (!error) {
        png.rgba.resize(size);
        // The flag applies tRNS, without which the transparent entries of an indexed image would
        // come out opaque.
        error = spng_decode_image(ctx, png.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    if (error) {
        throw std::runtime_error(std::string("libspng: ") + spng_strerror(error));
    }
    return png;
}

Gif read_gif(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) {
        throw std::runtime_error(std::string("giflib cannot open ") + path + ": " + GifErrorString(error));
    }
    struct owner {
        GifFileType* gif;
        ~owner() {
            int e = 0;
            DGifCloseFile(gif, &e);
        }
    } own{gif};
    // Reads the whole file into SavedImages, where each image carries the extension blocks stored
    // before it; the loop count is therefore looked for among the images' blocks.
    if (DGifSlurp(gif) != GIF_OK) {
        throw std::runtime_error(std::string("giflib cannot read ") + path + ": " + GifErrorString(gif->Error));
    }
    Gif out;
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    out.global_table = gif->SColorMap != nullptr;
    for (int k = 0; k < gif->ImageCount; ++k) {
        const SavedImage& image = gif->SavedImages[k];
        GifFrame frame;
        for (int e = 0; e < image.ExtensionBlockCount; ++e) {
            const ExtensionBlock& block = image.ExtensionBlocks[e];
            if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
                std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && e + 1 < image.ExtensionBlockCount) {
                const ExtensionBlock& data = image.ExtensionBlocks[e + 1];
                if (data.ByteCount >= 3) {
                    // The count is little-endian after a leading id byte: bytes 1, 5, 1 give 5 +
                    // 256 = 261.
                    out.loop = data.Bytes[1] | data.Bytes[2] << 8;
                }
            }
        }
        GraphicsControlBlock control;
        if (DGifSavedExtensionToGCB(gif, k, &control) == GIF_OK) {
            frame.disposal = control.DisposalMode;
            frame.delay = control.DelayTime;
            frame.transparent = control.TransparentColor;
        }
        const GifImageDesc& d = image.ImageDesc;
        frame.left = d.Left;
        frame.top = d.Top;
        frame.width = d.Width;
        frame.height = d.Height;
        frame.local_table = d.ColorMap != nullptr;
        // A frame's own table takes precedence over the global one.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map) {
            throw std::runtime_error(path + ": a frame without a colour table");
        }
        frame.table_size = map->ColorCount;
        frame.rgba.resize(static_cast<std::size_t>(d.Width) * d.Height * 4);
        for (int p = 0; p < d.Width * d.Height; ++p) {
            const int index = image.RasterBits[p];
            uint8_t* px = &frame.rgba[static_cast<std::size_t>(p) * 4];
            // An index past the table's end is shown as transparent, which also keeps the lookup
            // inside Colors.
            if (index == frame.transparent || index >= map->ColorCount) {
                px[0] = px[1] = px[2] = px[3] = 0;
            } else {
                px[0] = map->Colors[index].Red;
                px[1] = map->Colors[index].Green;
                px[2] = map->Colors[index].Blue;
                px[3] = 255;
            }
        }
        out.frames.push_back(std::move(frame));
    }
    return out;
}

// Plays the frames as a viewer does, on one screen that starts transparent and carries over from
// frame to frame. Each result is a full-screen copy taken after the frame is drawn and before its
// disposal, which affects only the frames that follow.
std::vector<std::vector<uint8_t>> shown_frames(const Gif& gif) {
    const std::size_t w = static_cast<std::size_t>(gif.width);
    std::vector<uint8_t> screen(w * static_cast<std::size_t>(gif.height) * 4, 0);
    std::vector<std::vector<uint8_t>> shown;
    for (const GifFrame& f : gif.frames) {
        // The copying and clearing below index the screen unchecked and rely on this.
        if (f.left < 0 || f.top < 0 || f.width < 1 || f.height < 1 || f.left + f.width > gif.width ||
            f.top + f.height > gif.height) {
            throw std::runtime_error("a GIF frame outside the screen");
        }
        const std::vector<uint8_t> before = screen;
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                const uint8_t* px = &f.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width) +
                                             static_cast<std::size_t>(x)) * 4];
                // A transparent pixel leaves what earlier frames drew there.
                if (px[3] != 0) {
                    std::memcpy(&screen[((static_cast<std::size_t>(f.top + y)) * w + static_cast<std::size_t>(f.left + x)) * 4],
                                px, 4);
                }
            }
        }
        shown.push_back(screen);
        // Disposal 2 clears only the frame's own rectangle, and to transparent, not to the file's
        // background colour.
        if (f.disposal == 2) {
            for (int y = f.top; y < f.top + f.height; ++y) {
                std::memset(&screen[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(f.left)) * 4], 0,
                            static_cast<std::size_t>(f.width) * 4);
            }
        } else if (f.disposal == 3) {
            // Disposal 3 brings back the screen as it was before this frame was drawn.
            screen = before;
        }
    }
    return shown;
}

// An empty file gives an empty vector; one that cannot be opened throws, so the two cannot be
// confused.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace export_test
