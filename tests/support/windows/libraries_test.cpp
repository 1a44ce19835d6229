// The formats' libraries as scripts/build-windows cross-builds them from Debian's source
// packages, and MinGW's zlib: each linked statically into a Windows program and used for
// a small picture there and back (PNG through libspng, GIF through giflib, a palette of a
// picture of many colours through libimagequant's SSE code).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gif_lib.h>
#include <libimagequant.h>
#include <spng.h>
#include <zlib.h>

namespace {

// 4 x 3 pixels of four colours, RGBA.
std::vector<uint8_t> picture() {
    // Each row starts one colour further on than the row above. With k + k / 4, row 0 takes
    // colours 0 1 2 3, row 1 (k = 4 gives 5 % 4) takes 1 2 3 0, and row 2 (k = 8 gives 10 % 4)
    // takes 2 3 0 1, so swapped rows or columns would show in a comparison.
    const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    std::vector<uint8_t> out;
    for (int k = 0; k < 12; ++k) {
        out.insert(out.end(), colours[(k + k / 4) % 4], colours[(k + k / 4) % 4] + 4);
    }
    return out;
}

TEST(Libraries, ZlibThereAndBack) {
    const std::vector<uint8_t> in(10000, 7);
    // compressBound gives the largest size compress can need for this input, so the call cannot
    // fail for lack of room.
    std::vector<uint8_t> packed(compressBound(in.size()));
    // The size goes in as the buffer's capacity and comes back as the number of bytes really
    // written; only that many are handed to uncompress.
    uLongf packed_size = packed.size();
    ASSERT_EQ(compress(packed.data(), &packed_size, in.data(), in.size()), Z_OK);
    EXPECT_LT(packed_size, in.size());
    std::vector<uint8_t> back(in.size());
    uLongf back_size = back.size();
    ASSERT_EQ(uncompress(back.data(), &back_size, packed.data(), packed_size), Z_OK);
    EXPECT_EQ(back, in);
}

TEST(Libraries, SpngWritesAPngAndReadsItBack) {
    const std::vector<uint8_t> rgba = picture();
    spng_ctx* writer = spng_ctx_new(SPNG_CTX_ENCODER);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(spng_set_option(writer, SPNG_ENCODE_TO_BUFFER, 1), 0);
    spng_ihdr header{};
    header.width = 4;
    header.height = 3;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    ASSERT_EQ(spng_set_ihdr(writer, &header), 0);
    // SPNG_FMT_PNG says that the pixels are already laid out as the header describes them, and
    // SPNG_ENCODE_FINALIZE writes the end of the PNG after the last row.
    ASSERT_EQ(spng_encode_image(writer, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    size_t size = 0;
    int error = 0;
    // The buffer passes to the caller here, which is why the writer can be freed before the PNG is
    // read, and why free() is called on it at the end.
    void* png = spng_get_png_buffer(writer, &size, &error);
    spng_ctx_free(writer);
    ASSERT_NE(png, nullptr) << spng_strerror(error);

    spng_ctx* reader = spng_ctx_new(0);
    ASSERT_NE(reader, nullptr);
    // The reader works from this memory and takes no copy, so the PNG is freed only after the
    // reader.
    ASSERT_EQ(spng_set_png_buffer(reader, png, size), 0);
    size_t out_size = 0;
    ASSERT_EQ(spng_decoded_image_size(reader, SPNG_FMT_RGBA8, &out_size), 0);
    std::vector<uint8_t> back(out_size);
    ASSERT_EQ(spng_decode_image(reader, back.data(), back.size(), SPNG_FMT_RGBA8, 0), 0);
    spng_ctx_free(reader);
    free(png);
    EXPECT_EQ(back, rgba);
}

// The file in memory for both giflib callbacks: writing appends to bytes, reading moves `at`
// forward, and `at` never passes bytes.size().
struct memory_stream {
    std::vector<uint8_t> bytes;
    std::size_t at = 0;
};

TEST(Libraries, GiflibWritesAGifAndReadsItBack) {
    memory_stream stream;
    int error = 0;
    GifFileType* out = EGifOpen(
        &stream,
        [](GifFileType* gif, const GifByteType* bytes, int size) {
            auto* s = static_cast<memory_stream*>(gif->UserData);
            s->bytes.insert(s->bytes.end(), bytes, bytes + size);
            return size;
        },
        &error);
    ASSERT_NE(out, nullptr) << GifErrorString(error);
    const GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // giflib wants a colour count that is a power of two, as 4 is. The screen description takes
    // its own copy of the map, so this one can be freed before the file is closed.
    ColorMapObject* map = GifMakeMapObject(4, colours);
    const GifByteType pixels[12] = {0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1};
    ASSERT_EQ(EGifPutScreenDesc(out, 4, 3, 2, 0, map), GIF_OK);
    ASSERT_EQ(EGifPutImageDesc(out, 0, 0, 4, 3, false, nullptr), GIF_OK);
    for (int row = 0; row < 3; ++row) {
        ASSERT_EQ(EGifPutLine(out, const_cast<GifByteType*>(pixels + row * 4), 4), GIF_OK);
    }
    GifFreeMapObject(map);
    // Closing writes the GIF's trailer through the callback, so stream.bytes is a whole file only
    // from here on.
    ASSERT_EQ(EGifCloseFile(out, &error), GIF_OK);

    GifFileType* in = DGifOpen(
        &stream,
        [](GifFileType* gif, GifByteType* bytes, int size) {
            auto* s = static_cast<memory_stream*>(gif->UserData);
            // A request past the end is cut to what is left, and the smaller count returned tells
            // giflib that the data ended. With 5 bytes left and 8 asked for, 5 are copied and the
            // next call gives 0.
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), s->bytes.size() - s->at);
            std::memcpy(bytes, s->bytes.data() + s->at, n);
            s->at += n;
            return static_cast<int>(n);
        },
        &error);
    ASSERT_NE(in, nullptr) << GifErrorString(error);
    ASSERT_EQ(DGifSlurp(in), GIF_OK);
    ASSERT_EQ(in->ImageCount, 1);
    EXPECT_EQ(std::vector<GifByteType>(in->SavedImages[0].RasterBits, in->SavedImages[0].RasterBits + 12),
              std::vector<GifByteType>(pixels, pixels + 12));
    EXPECT_EQ(in->SColorMap->Colors[2].Blue, 255);
    DGifCloseFile(in, &error);
}

TEST(Libraries, ImagequantFindsThePicturesFourColours) {
    const std::vector<uint8_t> rgba = picture();
    liq_attr* attr = liq_attr_create();
    ASSERT_NE(attr, nullptr);
    // Sixteen are allowed though the picture has four, so a palette of exactly four shows that no
    // colour was added or merged.
    ASSERT_EQ(liq_set_max_colors(attr, 16), LIQ_OK);
    // The image refers to the pixels in rgba without copying them, so rgba must outlive it. A
    // gamma of 0 selects the library's default.
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), 4, 3, 0);
    ASSERT_NE(image, nullptr);
    liq_result* result = nullptr;
    ASSERT_EQ(liq_image_quantize(image, attr, &result), LIQ_OK);
    std::vector<uint8_t> indices(12);
    ASSERT_EQ(liq_write_remapped_image(result, image, indices.data(), indices.size()), LIQ_OK);
    const liq_palette* palette = liq_get_palette(result);
    EXPECT_EQ(palette->count, 4u);
    for (int k = 0; k < 12; ++k) {
        // The order of the palette is the library's own choice, so each pixel is compared by the
        // colour its index leads to, not by the index.
        const liq_color& c = palette->entries[indices[k]];
        EXPECT_EQ((std::vector<int>{c.r, c.g, c.b, c.a}),
                  (std::vector<int>{rgba[k * 4], rgba[k * 4 + 1], rgba[k * 4 + 2], rgba[k * 4 + 3]}))
            << "pixel " << k;
    }
    liq_result_destroy(result);
    liq_image_destroy(image);
    liq_attr_destroy(attr);
}

}  // namespace
