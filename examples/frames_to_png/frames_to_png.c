/* frames_to_png: the frames of a DC6 sprite as PNG pictures, through libcellcut.
 *
 *   frames_to_png SPRITE.dc6 PALETTE.dat FOLDER
 *
 * writes FOLDER/out-000.png, out-001.png ...: every frame in the sprite's common box, as
 * the cellcut tool lays them out (transparent where no frame is drawn). PNG by libspng.
 * A picture is written under a hidden name and gets its own only when it is whole; a
 * file already of that name is left as it is, and the run fails. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fcntl.h>
#include <unistd.h>

#include <cellcut/cellcut.h>
#include <spng.h>

static int encode_png(FILE* file, const uint8_t* rgba, uint32_t width, uint32_t height) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    struct spng_ihdr ihdr = {0};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    int failed = !ctx || spng_set_png_file(ctx, file) || spng_set_ihdr(ctx, &ihdr) ||
                 spng_encode_image(ctx, rgba, (size_t)width * height * 4, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    spng_ctx_free(ctx);
    return failed;
}

/* FOLDER/out-NNN.png, through FOLDER/.out-NNN.png.part: 0, or 1 with nothing left behind. */
static int write_png(const char* folder, int32_t i, const uint8_t* rgba, uint32_t width, uint32_t height) {
    char name[4096];
    char part[4096 + 8];
    if (snprintf(name, sizeof name, "%s/out-%03d.png", folder, (int)i) >= (int)sizeof name ||
        snprintf(part, sizeof part, "%s/.out-%03d.png.part", folder, (int)i) >= (int)sizeof part) {
        fprintf(stderr, "frames_to_png: the folder's name is too long\n");
        return 1;
    }
    int fd = open(part, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    FILE* file = fd < 0 ? NULL : fdopen(fd, "wb");
    if (!file) {
        fprintf(stderr, "frames_to_png: cannot write %s\n", part);
        if (fd >= 0) {
            close(fd);
            unlink(part);
        }
        return 1;
    }
    int failed = encode_png(file, rgba, width, height);
    failed = fclose(file) != 0 || failed;
    if (failed) {
        fprintf(stderr, "frames_to_png: cannot write %s\n", name);
    } else if (link(part, name) != 0) {
        fprintf(stderr, "frames_to_png: cannot name %s (is there a file of that name?)\n", name);
        failed = 1;
    }
    unlink(part);
    return failed;
}

int main(int argc, char** argv) {
    /* a closed standard descriptor gets /dev/null, so that no picture takes its place and
       a message meant for it lands in the picture */
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) {
            return 1;
        }
    }
    if (argc != 4) {
        fprintf(stderr, "usage: frames_to_png SPRITE.dc6 PALETTE.dat FOLDER\n");
        return 2;
    }
    cellcut_sprite* sprite = NULL;
    cellcut_palette palette;
    cellcut_box box;
    cellcut_counts counts;
    const char* about = argv[2];
    int status = cellcut_palette_from_file(argv[2], &palette);
    if (status == CELLCUT_OK) {
        about = argv[1];
        status = cellcut_open_file(argv[1], &sprite);
    }
    if (status == CELLCUT_OK) {
        status = cellcut_box_of(sprite, NULL, &box);
    }
    if (status == CELLCUT_OK) {
        status = cellcut_get_counts(sprite, &counts);
    }
    if (status != CELLCUT_OK) {
        fprintf(stderr, "frames_to_png: %s: %s\n", about, cellcut_strerror(status));
        cellcut_close(sprite);
        return 1;
    }
    /* the box holds at most CELLCUT_MAX_PIXELS pixels, so its size fits */
    size_t size = (size_t)box.width * (size_t)box.height * 4;
    uint8_t* rgba = malloc(size);
    int failed = rgba == NULL;
    for (int32_t i = 0; !failed && i < counts.frames; ++i) {
        status = cellcut_compose(&box, sprite, NULL, i, CELLCUT_OVERLAY_PLAIN, &palette, rgba, size);
        if (status != CELLCUT_OK) {
            fprintf(stderr, "frames_to_png: frame %d: %s\n", (int)i, cellcut_strerror(status));
            failed = 1;
        } else {
            failed = write_png(argv[3], i, rgba, (uint32_t)box.width, (uint32_t)box.height);
        }
    }
    free(rgba);
    cellcut_close(sprite);
    return failed;
}
