// Pictures as RGBA and the three image readers. The outside readers run as child
// processes with an argument list of their own (no shell) and a bounded time.
#include "pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "process.h"

namespace test {

namespace {

// A reader gets this long for one picture.
constexpr auto reader_time = std::chrono::seconds(10);

// "WIDTH HEIGHT ...\n" followed by width x height RGBA pixels, as both outside readers
// are asked to print a picture.
Image picture_after_size_line(const std::string& out, const std::string& who) {
    // The pixels are raw bytes and may hold newline values themselves, so the first newline is the
    // one that ends the size line. sscanf takes the two numbers and ignores what follows them,
    // such as the mode the PIL script prints.
    size_t line_end = out.find('\n');
    Image image;
    if (line_end == std::string::npos || std::sscanf(out.c_str(), "%d %d", &image.width, &image.height) != 2 ||
        image.width <= 0 || image.height <= 0) {
        throw std::runtime_error(who + " gave no size");
    }
    image.rgba.assign(out.begin() + static_cast<std::ptrdiff_t>(line_end) + 1, out.end());
    // The length has to match exactly, which also catches output cut short or extra text among the
    // pixels: a 2 x 3 picture needs 2 * 3 * 4 = 24 bytes.
    if (image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
        throw std::runtime_error(who + " gave " + std::to_string(image.rgba.size()) + " bytes for a " +
                                 std::to_string(image.width) + " x " + std::to_string(image.height) + " picture");
    }
    return image;
}

Image read_through(const std::string& tool, const std::vector<std::string>& args, const std::string& who) {
    ProcessResult r = run_process(find_executable(tool), args, child_environment(""), Clock::now() + reader_time);
    // Process::status gives -1 for a child ended by a signal, so that case is refused here too,
    // and process_failure words the reason.
    if (r.status != 0) {
        throw std::runtime_error(process_failure(who, r));
    }
    return picture_after_size_line(r.out, who);
}

}  // namespace

bool operator==(const Rgba& left, const Rgba& right) {
    return left.r == right.r && left.g == right.g && left.b == right.b && left.a == right.a;
}

bool operator!=(const Rgba& left, const Rgba& right) {
    return !(left == right);
}

std::ostream& operator<<(std::ostream& out, const Rgba& pixel) {
    // The channels are widened to int because a stream would print a uint8_t as a character.
    return out << "(" << int{pixel.r} << ", " << int{pixel.g} << ", " << int{pixel.b} << ", alpha "
               << int{pixel.a} << ")";
}

Rgba Image::at(int x, int y) const {
    if (!contains(x, y)) {
        throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") outside a " +
                                std::to_string(width) + " x " + std::to_string(height) + " picture");
    }
    // Four bytes a pixel, line after line: in a picture 4 wide, (1, 2) starts at byte (2 * 4 + 1)
    // * 4 = 36. Widening before the multiplication keeps the product out of int range limits.
    size_t k = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return Rgba{rgba[k], rgba[k + 1], rgba[k + 2], rgba[k + 3]};
}

Image Image::crop(int x, int y, int w, int h) const {
    // Both corners are clamped, the second no lower than the first, so the size cannot go
    // negative. In a picture 10 wide, x = -2 with w = 5 gives 0 to 3, a part 3 wide and not 5; x =
    // 12 gives 10 to 10, an empty part.
    int x0 = std::clamp(x, 0, width);
    int y0 = std::clamp(y, 0, height);
    int x1 = std::clamp(x + std::max(w, 0), x0, width);
    int y1 = std::clamp(y + std::max(h, 0), y0, height);
    Image part;
    part.width = x1 - x0;
    part.height = y1 - y0;
    part.rgba.reserve(static_cast<size_t>(part.width) * static_cast<size_t>(part.height) * 4);
    for (int row = y0; row < y1; ++row) {
        auto first = rgba.begin() + (static_cast<ptrdiff_t>(row) * width + x0) * 4;
        part.rgba.insert(part.rgba.end(), first, first + static_cast<ptrdiff_t>(part.width) * 4);
    }
    return part;
}

// Counts in a cropped copy, so pixels of the asked part that lie outside the picture are left out
// and an empty part gives 0.
int Image::count(const Rgba& colour, int x, int y, int w, int h) const {
    Image part = crop(x, y, w, h);
    int n = 0;
    for (size_t k = 0; k + 3 < part.rgba.size(); k += 4) {
        if (Rgba{part.rgba[k], part.rgba[k + 1], part.rgba[k + 2], part.rgba[k + 3]} == colour) {
            ++n;
        }
    }
    return n;
}

void write_ppm(const Image& image, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (size_t k = 0; k + 3 < image.rgba.size(); k += 4) {
        // Three of each four bytes are written, red, green and blue, since a P6 file has no place
        // for alpha.
        out.write(reinterpret_cast<const char*>(&image.rgba[k]), 3);
    }
}

Image read_image(const std::string& path) {
    // A leading "./" keeps ImageMagick from taking "name:" as a format prefix; [0] is the
    // first picture of the file. ImageMagick 6 keeps a TGA's bottom-up line order as an
    // orientation label and writes raw pixels in stored order unless told to apply it.
    std::string source = (path.empty() || path[0] == '/' ? path : "./" + path) + "[0]";
    // The turn comes before the print, so the size line describes the upright picture whose pixels
    // follow. The doubled backslash hands convert the two characters \n, which it prints as a
    // newline.
    return read_through("convert", {source, "-auto-orient", "-print", "%w %h\\n", "-depth", "8", "rgba:-"},
                        "ImageMagick reading " + path);
}

Image read_with_pil(const std::string& path) {
    // The flush matters: the size line goes through Python's text layer and the pixels straight to
    // the buffer below it, so without it the pixels could come out first. -I keeps PYTHON
    // variables and the user's own packages out of the run, and with -c the path arrives as
    // sys.argv[1].
    static const char script[] =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "im.load()\n"
        "sys.stdout.write('%d %d %s\\n' % (im.width, im.height, im.mode))\n"
        "sys.stdout.flush()\n"
        "sys.stdout.buffer.write(im.convert('RGBA').tobytes())\n";
    return read_through("python3", {"-I", "-c", script, path}, "PIL reading " + path);
}

TgaFile read_tga(const std::vector<uint8_t>& f) {
    if (f.size() < 18) {
        throw std::runtime_error("shorter than a TGA header");
    }
    // Two bytes, low one first: 0x40 then 0x01 gives 64 + 256 = 320. The size check above covers
    // the header offsets used with it.
    auto word = [&](size_t at) { return f[at] | f[at + 1] << 8; };
    const int id_length = f[0];
    const int map_type = f[1];
    const int type = f[2];
    const int width = word(12);
    const int height = word(14);
    const int bits = f[16];
    const int descriptor = f[17];
    if (map_type != 0 || type != 2) {
        throw std::runtime_error("not an uncompressed true-colour TGA: colour map type " + std::to_string(map_type) +
                                 ", image type " + std::to_string(type));
    }
    if (bits != 24 && bits != 32) {
        throw std::runtime_error(std::to_string(bits) + " bits a pixel");
    }
    if (descriptor & 0xC0) {
        throw std::runtime_error("interleaved lines");
    }
    const size_t pixel_size = static_cast<size_t>(bits) / 8;
    // The pixels follow the 18 header bytes and the image ID. No colour map can lie between them,
    // as map_type has to be 0 by now.
    const size_t start = 18 + static_cast<size_t>(id_length);
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * pixel_size;
    if (f.size() < start + size) {
        throw std::runtime_error("the pixels are cut short");
    }
    static const char footer[] = "TRUEVISION-XFILE.";
    // Unsigned, so it relies on the check above: with a file shorter than start + size it would
    // wrap round to a huge number.
    const size_t rest = f.size() - start - size;
    // Either nothing follows the pixels or exactly 26 bytes do, the last 18 being the signature:
    // 17 characters and the closing zero that sizeof and the array include. The 8 bytes before the
    // signature are not looked at.
    if (rest != 0 && !(rest == 26 && std::memcmp(&f[f.size() - 18], footer, 18) == 0)) {
        throw std::runtime_error(std::to_string(rest) + " bytes after the pixels");
    }
    TgaFile t;
    t.alpha_bits = descriptor & 0x0F;
    t.picture.width = width;
    t.picture.height = height;
    t.picture.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    const bool top_first = descriptor & 0x20;
    const bool right_first = descriptor & 0x10;
    const uint8_t* p = f.data() + start;
    for (int line = 0; line < height; ++line) {
        int y = top_first ? line : height - 1 - line;
        // p walks the file in stored order whatever the orientation; x and y alone decide where a
        // pixel lands.
        for (int column = 0; column < width; ++column, p += pixel_size) {
            int x = right_first ? width - 1 - column : column;
            uint8_t* q = &t.picture.rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4];
            // Stored as blue, green, red, so the first and third bytes change places. A 24-bit
            // pixel has no fourth byte and becomes opaque.
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = bits == 32 ? p[3] : 255;
        }
    }
    return t;
}

}  // namespace test
