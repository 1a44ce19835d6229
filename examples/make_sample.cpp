// Draws cellcut's bundled sample in code and writes it through the DC6 writer (dc6write/):
// hero.dc6 (a small wizard walking with a staff, 8 frames), heros.dc6 (the glow of the
// staff's orb, a light effect meant for "-blur") and hero.pal (256 colours, blue, green, red).
// Nothing here comes from a game; the output is the same on every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dc6_builder.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int frame_count = 8;

// The canvas every frame is drawn on, in sprite coordinates: the feet stand at (0, 0),
// x runs to the right and y downwards, so the figure lies at negative y.
constexpr int canvas_left = -40;
constexpr int canvas_top = -80;
constexpr int canvas_width = 80;
constexpr int canvas_height = 84;

// Palette layout: 16-colour ramps, dark to light.
constexpr int outline = 1;
constexpr int grey = 0;     // 0 black, then greys up to white
constexpr int skin = 16;
constexpr int robe = 32;    // blue
constexpr int wood = 48;    // brown
constexpr int gold = 64;
constexpr int cape = 80;    // red
constexpr int glow = 96;    // dark orange to pale yellow, the light of the orb
constexpr int spark = 112;  // cyan to white

struct Colour {
    double r, g, b;
};

Colour mix(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

std::vector<uint8_t> make_palette() {
    std::vector<Colour> colours(256, Colour{0, 0, 0});
    auto ramp = [&](int first, Colour dark, Colour light) {
        for (int k = 0; k < 16; ++k) {
            colours[first + k] = mix(dark, light, k / 15.0);
        }
    };
    ramp(grey, {0, 0, 0}, {255, 255, 255});
    colours[outline] = {20, 14, 28};
    ramp(skin, {90, 50, 30}, {255, 214, 170});
    ramp(robe, {14, 20, 70}, {120, 160, 255});
    ramp(wood, {40, 22, 8}, {170, 120, 60});
    ramp(gold, {90, 60, 0}, {255, 240, 120});
    ramp(cape, {70, 6, 10}, {240, 80, 70});
    ramp(glow, {60, 16, 0}, {255, 250, 200});
    ramp(spark, {0, 90, 120}, {230, 255, 255});
    // the rest of the table: a sweep of hues, so that every index has a colour
    for (int k = 128; k < 256; ++k) {
        double h = (k - 128) / 128.0 * 6.0;
        double x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
        Colour c = h < 1 ? Colour{1, x, 0} : h < 2 ? Colour{x, 1, 0} : h < 3 ? Colour{0, 1, x}
                 : h < 4 ? Colour{0, x, 1} : h < 5 ? Colour{x, 0, 1} : Colour{1, 0, x};
        colours[k] = {c.r * 200 + 30, c.g * 200 + 30, c.b * 200 + 30};
    }
    std::vector<uint8_t> bytes;
    for (const Colour& c : colours) {
        bytes.push_back(static_cast<uint8_t>(std::lround(c.b)));
        bytes.push_back(static_cast<uint8_t>(std::lround(c.g)));
        bytes.push_back(static_cast<uint8_t>(std::lround(c.r)));
    }
    return bytes;
}

// A frame being drawn: palette indices or test::transparent, on the canvas.
struct Canvas {
    std::vector<int> pixels = std::vector<int>(canvas_width * canvas_height, test::transparent);

    bool inside(int x, int y) const {
        return x >= canvas_left && x < canvas_left + canvas_width && y >= canvas_top &&
               y < canvas_top + canvas_height;
    }
    int get(int x, int y) const {
        return inside(x, y) ? pixels[(y - canvas_top) * canvas_width + (x - canvas_left)] : test::transparent;
    }
    void set(int x, int y, int index) {
        if (inside(x, y)) {
            pixels[(y - canvas_top) * canvas_width + (x - canvas_left)] = index;
        }
    }
};

// A shade from a ramp: light comes from the upper left, `t` runs from 0 (dark) to 1.
int shade(int ramp, double t) {
    int k = static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * 13.0)) + 1;
    return ramp + k;
}

void fill_ellipse(Canvas& c, double cx, double cy, double rx, double ry, int ramp) {
    for (int y = static_cast<int>(std::floor(cy - ry)); y <= static_cast<int>(std::ceil(cy + ry)); ++y) {
        for (int x = static_cast<int>(std::floor(cx - rx)); x <= static_cast<int>(std::ceil(cx + rx)); ++x) {
            double dx = (x + 0.5 - cx) / rx;
            double dy = (y + 0.5 - cy) / ry;
            double d = dx * dx + dy * dy;
            if (d <= 1.0) {
                double light = 0.75 - 0.45 * dx - 0.45 * dy - 0.3 * d;
                c.set(x, y, shade(ramp, light));
            }
        }
    }
}

// A quadrilateral whose left and right edges run straight from the top line to the
// bottom line (the robe, the hat, the cape).
void fill_trapezoid(Canvas& c, double top, double bottom, double top_l, double top_r, double bottom_l,
                    double bottom_r, int ramp) {
    for (int y = static_cast<int>(std::floor(top)); y < static_cast<int>(std::ceil(bottom)); ++y) {
        double t = (y + 0.5 - top) / (bottom - top);
        if (t < 0 || t > 1) {
            continue;
        }
        double l = top_l + (bottom_l - top_l) * t;
        double r = top_r + (bottom_r - top_r) * t;
        for (int x = static_cast<int>(std::floor(l)); x < static_cast<int>(std::ceil(r)); ++x) {
            double across = (x + 0.5 - l) / std::max(r - l, 1.0);
            double light = 0.95 - 0.7 * across - 0.25 * t;
            c.set(x, y, shade(ramp, light));
        }
    }
}

// A thick straight line, shaded across its width.
void fill_line(Canvas& c, double x0, double y0, double x1, double y1, double half_width, int ramp) {
    double len = std::hypot(x1 - x0, y1 - y0);
    int steps = static_cast<int>(len * 3) + 1;
    for (int s = 0; s <= steps; ++s) {
        double t = static_cast<double>(s) / steps;
        double px = x0 + (x1 - x0) * t;
        double py = y0 + (y1 - y0) * t;
        for (int y = static_cast<int>(std::floor(py - half_width)); y <= static_cast<int>(py + half_width); ++y) {
            for (int x = static_cast<int>(std::floor(px - half_width)); x <= static_cast<int>(px + half_width);
                 ++x) {
                double across = (x + 0.5 - px) / half_width;
                if (std::fabs(across) <= 1.0 && std::fabs(y + 0.5 - py) <= half_width + 0.5) {
                    c.set(x, y, shade(ramp, 0.7 - 0.4 * across));
                }
            }
        }
    }
}

// Every empty pixel that touches a drawn one gets the outline colour.
void add_outline(Canvas& c) {
    Canvas out = c;
    for (int y = canvas_top; y < canvas_top + canvas_height; ++y) {
        for (int x = canvas_left; x < canvas_left + canvas_width; ++x) {
            if (c.get(x, y) != test::transparent) {
                continue;
            }
            bool touches = c.get(x - 1, y) != test::transparent || c.get(x + 1, y) != test::transparent ||
                           c.get(x, y - 1) != test::transparent || c.get(x, y + 1) != test::transparent;
            if (touches) {
                out.set(x, y, outline);
            }
        }
    }
    c = out;
}

struct Pose {
    double bob;      // the whole body rises on each step
    double stride;   // how far the front foot is ahead
    double staff_x;  // the staff's foot
    double orb_x, orb_y;
};

Pose pose_of(int frame) {
    double phase = 2 * pi * frame / frame_count;
    Pose p;
    p.bob = -2.0 * std::fabs(std::sin(phase));
    p.stride = 6.0 * std::sin(phase);
    p.staff_x = 13.0 + 3.0 * std::sin(phase);
    p.orb_x = p.staff_x + 1.0 - 2.0 * std::cos(phase);
    p.orb_y = -58.0 + p.bob;
    return p;
}

Canvas draw_hero(int frame) {
    Pose p = pose_of(frame);
    Canvas c;
    double b = p.bob;
    // the cape behind everything, swinging against the stride
    fill_trapezoid(c, -40 + b, -8 + b, -6, 2, -14 - p.stride * 0.5, -2, cape);
    // legs and boots
    for (double side : {-1.0, 1.0}) {
        double foot = side * p.stride;
        double lift = side * p.stride > 3 ? -1.5 : 0.0;
        fill_line(c, side * 2.5, -14 + b, foot, -3 + lift, 2.0, robe);
        fill_ellipse(c, foot + 1.5, -2.2 + lift, 3.5, 2.2, wood);
    }
    // the robe, its belt and collar
    fill_trapezoid(c, -38 + b, -11 + b, -6, 6, -11, 11, robe);
    fill_trapezoid(c, -29 + b, -26 + b, -8, 8, -8.5, 8.5, gold);
    fill_ellipse(c, 0, -38 + b, 7, 2.5, gold);
    // the head and the pointed hat with a gold band
    fill_ellipse(c, 1, -44 + b, 5.5, 5.5, skin);
    c.set(4, -45 + static_cast<int>(b), outline);  // the eye
    fill_trapezoid(c, -64 + b, -48 + b, -4 + p.stride * 0.2, -2 + p.stride * 0.2, -9, 10, robe);
    fill_trapezoid(c, -50 + b, -47 + b, -9.5, 10.5, -10, 11, gold);
    // the arm reaching for the staff, the staff and its orb
    fill_line(c, 4, -35 + b, p.staff_x - 1, -30 + b, 2.0, robe);
    fill_ellipse(c, p.staff_x - 1, -30 + b, 2.2, 2.2, skin);
    fill_line(c, p.staff_x, -1, p.orb_x, p.orb_y + 2, 1.2, wood);
    fill_ellipse(c, p.orb_x, p.orb_y, 3.2, 3.2, gold);
    add_outline(c);
    return c;
}

// The orb's light: a soft disc pulsing from frame to frame, and four sparks turning
// around it. Dark at the rim and bright at the centre, as light is meant to be added.
Canvas draw_glow(int frame) {
    Pose p = pose_of(frame);
    double phase = 2 * pi * frame / frame_count;
    double radius = 13.0 + 3.0 * std::sin(phase * 2);
    Canvas c;
    for (int y = canvas_top; y < canvas_top + canvas_height; ++y) {
        for (int x = canvas_left; x < canvas_left + canvas_width; ++x) {
            double d = std::hypot(x + 0.5 - p.orb_x, y + 0.5 - p.orb_y) / radius;
            if (d < 1.0) {
                double light = std::pow(1.0 - d, 1.6);
                if (light > 0.04) {
                    c.set(x, y, glow + static_cast<int>(std::lround(light * 15.0)));
                }
            }
        }
    }
    for (int k = 0; k < 4; ++k) {
        double a = phase + k * pi / 2;
        double r = radius + 3.0;
        int sx = static_cast<int>(std::lround(p.orb_x + r * std::cos(a)));
        int sy = static_cast<int>(std::lround(p.orb_y + r * std::sin(a)));
        c.set(sx, sy, spark + 15);
        c.set(sx - 1, sy, spark + 8);
        c.set(sx + 1, sy, spark + 8);
        c.set(sx, sy - 1, spark + 8);
        c.set(sx, sy + 1, spark + 8);
    }
    return c;
}

// The frame of a canvas: cut to the drawn pixels, placed by its left column and by the
// line just below its bottom line, as DC6 frames are.
test::Dc6Frame frame_from(const Canvas& c) {
    int left = canvas_left + canvas_width, right = canvas_left - 1;
    int top = canvas_top + canvas_height, bottom = canvas_top - 1;
    for (int y = canvas_top; y < canvas_top + canvas_height; ++y) {
        for (int x = canvas_left; x < canvas_left + canvas_width; ++x) {
            if (c.get(x, y) != test::transparent) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    std::vector<std::vector<int>> rows;
    for (int y = top; y <= bottom; ++y) {
        std::vector<int> row;
        for (int x = left; x <= right; ++x) {
            row.push_back(c.get(x, y));
        }
        rows.push_back(row);
    }
    return test::frame_of(rows, left, bottom + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    test::Dc6Builder hero;
    test::Dc6Builder glow_file;
    for (int i = 0; i < frame_count; ++i) {
        hero.add(frame_from(draw_hero(i)));
        glow_file.add(frame_from(draw_glow(i)));
    }
    try {
        test::write_file(folder + "/hero.dc6", hero.build());
        test::write_file(folder + "/heros.dc6", glow_file.build());
        test::write_file(folder + "/hero.pal", make_palette());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
