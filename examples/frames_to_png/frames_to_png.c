/* frames_to_png: the frames of a DC6 sprite as PNG pictures, through libcellcut.
 *
 *   frames_to_png SPRITE.dc6 PALETTE.dat FOLDER
 *
 * writes FOLDER/out-000.png, out-001.png ...: every frame in the sprite's common box, as
 * the cellcut tool lays them out (transparent where no frame is drawn). PNG by libspng. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cellcut/cellcut.h>
#include <spng.h>

static int write_png(const char* name, const uint8_t* rgba, uint32_t width, uint32_t height) {
    FILE* file = fopen(name, "wb");
    if (!file) {
        return 1;
    }
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    struct spng_ihdr ihdr = {0};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    int failed = !ctx || spng_set_png_file(ctx, file) || spng_set_ihdr(ctx, &ihdr) ||
                 spng_encode_image(ctx, rgba, (size_t)width * height * 4, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    spng_ctx_free(ctx);
    if (fclose(file) != 0) {
        failed = 1;
    }
    return failed;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: frames_to_png SPRITE.dc6 PALETTE.dat FOLDER\n");
        return 2;
    }
    cellcut_sprite* sprite = NULL;
    cellcut_palette palette;
    cellcut_box box;
    cellcut_counts counts;
    int status = cellcut_open_file(argv[1], &sprite);
    if (status == CELLCUT_OK) {
        status = cellcut_palette_from_file(argv[2], &palette);
    }
    if (status == CELLCUT_OK) {
        status = cellcut_box_of(sprite, NULL, &box);
    }
    if (status == CELLCUT_OK) {
        status = cellcut_get_counts(sprite, &counts);
    }
    if (status != CELLCUT_OK) {
        fprintf(stderr, "frames_to_png: %s: %s\n", argv[1], cellcut_strerror(status));
        cellcut_close(sprite);
        return 1;
    }
    /* the box holds at most CELLCUT_MAX_PIXELS pixels, so its size fits */
    size_t size = (size_t)box.width * (size_t)box.height * 4;
    uint8_t* rgba = malloc(size);
    int failed = rgba == NULL;
    for (int32_t i = 0; !failed && i < counts.frames; ++i) {
        char name[4096];
        snprintf(name, sizeof name, "%s/out-%03d.png", argv[3], (int)i);
        status = cellcut_compose(&box, sprite, NULL, i, CELLCUT_OVERLAY_PLAIN, &palette, rgba, size);
        if (status != CELLCUT_OK) {
            fprintf(stderr, "frames_to_png: frame %d: %s\n", (int)i, cellcut_strerror(status));
            failed = 1;
        } else if (write_png(name, rgba, (uint32_t)box.width, (uint32_t)box.height)) {
            fprintf(stderr, "frames_to_png: cannot write %s\n", name);
            failed = 1;
        }
    }
    free(rgba);
    cellcut_close(sprite);
    return failed;
}
