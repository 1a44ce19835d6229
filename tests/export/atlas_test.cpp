// The atlas for engines: frames laid out on sheets within the texture limit (wrapped rows,
// further sheets, padding, extrusion, trimming), the composed sheet's pixels (transparent
// pixels given their nearest drawn colour, edges extruded), and the frames' names.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "export.h"

namespace {

// Frames of one size held as RGBA, each drawn only in the rectangle `drawn` (opaque red
// there, transparent elsewhere), with the colours the writers take.
struct Frames {
    int width, height;
    std::vector<std::vector<uint8_t>> rgba;
    std::vector<colour_set> colours;
    std::vector<frame_pixels> pixels;
    std::vector<int64_t> numbers;

    Frames(int w, int h, int count, int left = 0, int top = 0, int right = -1, int bottom = -1)
        : width(w), height(h), rgba(static_cast<size_t>(count)), colours(static_cast<size_t>(count)) {
        right = right < 0 ? w - 1 : right;
        bottom = bottom < 0 ? h - 1 : bottom;
        for (int k = 0; k < count; ++k) {
            std::vector<uint8_t>& p = rgba[static_cast<size_t>(k)];
            p.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
            for (int y = top; y <= bottom; ++y) {
                for (int x = left; x <= right; ++x) {
                    uint8_t* at = &p[4 * (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x))];
                    at[0] = 200;
                    at[1] = static_cast<uint8_t>(k);
                    at[2] = static_cast<uint8_t>(x * 16 + y);
                    at[3] = 255;
                }
            }
            colours[static_cast<size_t>(k)] = picture_colours(p.data(), int64_t{w} * h);
            numbers.push_back(k);
        }
        for (int k = 0; k < count; ++k) {
            pixels.push_back({rgba[static_cast<size_t>(k)].data(), nullptr, &colours[static_cast<size_t>(k)]});
        }
    }
};

sprite_shape shape_of(int64_t directions, int64_t per_direction, int64_t ox = 0, int64_t oy = 0) {
    sprite_shape s;
    s.known = true;
    s.directions = directions;
    s.frames_per_direction = per_direction;
    s.origin_x = ox;
    s.origin_y = oy;
    return s;
}

struct PlanCase {
    const char* name;
    int width, height, count;
    sprite_shape shape;
    std::vector<std::string> args;  // the command line's atlas options
    // what the plan must come to
    size_t sheets;
    int64_t first_width, first_height;  // sheet 0's size
    std::string error = "";
};

void PrintTo(const PlanCase& c, std::ostream* out) {
    *out << c.name;
}

class AtlasPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(AtlasPlan, KeepsEverySheetWithinTheLimitAndEveryCellApart) {
    const PlanCase& c = GetParam();
    Frames f(c.width, c.height, c.count, 1, 1, c.width - 2, c.height - 2);
    std::vector<std::string> words{"cellcut-export", "d"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    export_options options;
    std::string error;
    ASSERT_EQ(parse_export_options(static_cast<int>(argv.size()), argv.data(), options, error), export_parse::go_on)
        << error;
    const sheet_layout grid = lay_out_sheet(f.numbers, c.width, c.height, options.columns, c.shape);
    atlas_plan plan;
    ASSERT_EQ(plan_atlas(grid, f.pixels, f.numbers, c.shape, options, plan, error), c.error.empty()) << error;
    EXPECT_EQ(error, c.error);
    if (!c.error.empty()) {
        return;
    }
    ASSERT_EQ(plan.sheets.size(), c.sheets);
    EXPECT_EQ(plan.sheets[0].width, c.first_width);
    EXPECT_EQ(plan.sheets[0].height, c.first_height);
    ASSERT_EQ(plan.places.size(), f.pixels.size());
    const int64_t e = options.extrude, pad = options.padding;
    size_t listed = 0;
    for (size_t s = 0; s < plan.sheets.size(); ++s) {
        const atlas_sheet& sheet = plan.sheets[s];
        EXPECT_LE(sheet.width, options.max_size) << "sheet " << s;
        EXPECT_LE(sheet.height, options.max_size) << "sheet " << s;
        listed += sheet.frames.size();
        for (size_t a : sheet.frames) {
            EXPECT_EQ(plan.places[a].sheet, s);
        }
    }
    EXPECT_EQ(listed, f.pixels.size()) << "every frame on one sheet";
    for (size_t a = 0; a < plan.places.size(); ++a) {
        const atlas_place& p = plan.places[a];
        const atlas_sheet& sheet = plan.sheets[p.sheet];
        // the frame's rectangle and its extrusion inside the sheet
        EXPECT_GE(p.x - e, 0) << a;
        EXPECT_GE(p.y - e, 0) << a;
        EXPECT_LE(p.x + p.w + e, sheet.width) << a;
        EXPECT_LE(p.y + p.h + e, sheet.height) << a;
        // the drawn rectangle kept whole, trimmed or not
        EXPECT_LE(p.src_x, 1);
        EXPECT_LE(p.src_y, 1);
        EXPECT_GE(p.src_x + p.w, c.width - 1);
        EXPECT_GE(p.src_y + p.h, c.height - 1);
        if (options.trim) {
            EXPECT_EQ(p.src_x, 1);
            EXPECT_EQ(p.w, c.width - 2);
        } else {
            EXPECT_EQ(p.w, c.width);
            EXPECT_EQ(p.h, c.height);
        }
        // no two cells, extrusion and padding counted, meet
        for (size_t b = a + 1; b < plan.places.size(); ++b) {
            const atlas_place& q = plan.places[b];
            if (q.sheet != p.sheet) {
                continue;
            }
            const bool apart = p.x + p.w + e + pad <= q.x - e || q.x + q.w + e + pad <= p.x - e ||
                               p.y + p.h + e + pad <= q.y - e || q.y + q.h + e + pad <= p.y - e;
            EXPECT_TRUE(apart) << "frames " << a << " and " << b;
        }
    }
    // a direction on one sheet whenever one sheet holds it
    if (c.shape.known && options.columns == 0) {
        for (size_t a = 0; a + 1 < plan.places.size(); ++a) {
            if (f.numbers[a] / c.shape.frames_per_direction == f.numbers[a + 1] / c.shape.frames_per_direction &&
                c.sheets <= static_cast<size_t>(c.shape.directions)) {
                EXPECT_EQ(plan.places[a].sheet, plan.places[a + 1].sheet) << "frames " << a << " and " << a + 1;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AtlasPlan,
    ::testing::Values(
        // a row per direction, well within the limit: as the grid has it
        PlanCase{"a_row_per_direction", 19, 15, 48, shape_of(8, 6), {}, 1, 6 * 19, 8 * 15},
        // one direction of 48 frames of 200 px: 20 columns fit 4,096, the row wrapped onto 3
        PlanCase{"a_long_row_wrapped", 200, 41, 48, shape_of(1, 48), {}, 1, 20 * 200, 3 * 41},
        // 8 directions that need 2 rows each, 3 rows to a sheet: a direction a sheet
        PlanCase{"a_direction_a_sheet", 19, 15, 48, shape_of(8, 6), {"--max-size", "60", "--padding", "1"}, 8,
                 3 * 20 - 1, 2 * 16 - 1},
        // three directions' rows to a sheet of 100 x 100
        PlanCase{"three_directions_a_sheet", 19, 15, 48, shape_of(8, 6), {"--max-size", "100", "--padding", "1"}, 3,
                 5 * 20 - 1, 6 * 16 - 1},
        // a grid of COLUMNS, rows beyond the limit on further sheets
        PlanCase{"columns_over_three_sheets", 10, 10, 12, sprite_shape{}, {"--sheet", "2", "--max-size", "25"}, 3, 20, 20},
        PlanCase{"the_square_grid_narrowed", 10, 10, 9, sprite_shape{}, {"--max-size", "20"}, 3, 20, 20},
        // extruded by 2 and 3 apart: a cell takes 10 + 4 + 3
        PlanCase{"padded_and_extruded", 10, 10, 4, shape_of(2, 2), {"--padding", "3", "--extrude", "2"}, 1, 2 * 14 + 3,
                 2 * 14 + 3},
        // the drawn 8 x 8 of each 10 x 10 frame, on shelves a direction each
        PlanCase{"trimmed", 10, 10, 6, shape_of(2, 3), {"--trim", "--padding", "1"}, 1, 3 * 9 - 1, 2 * 9 - 1},
        PlanCase{"trimmed_over_sheets", 10, 10, 6, shape_of(2, 3), {"--trim", "--max-size", "24", "--extrude", "1"}, 2,
                 20, 20},
        PlanCase{"a_frame_past_the_limit", 300, 20, 2, sprite_shape{}, {"--max-size", "256"}, 0, 0, 0,
                 "a frame of 300 x 20 is larger than a sheet may be (--max-size 256)"},
        PlanCase{"a_frame_extruded_past_the_limit", 20, 20, 2, sprite_shape{}, {"--max-size", "21", "--extrude", "1"}, 0,
                 0, 0, "a frame of 20 x 20 (22 x 22 extruded) is larger than a sheet may be (--max-size 21)"},
        PlanCase{"columns_past_the_limit", 10, 10, 4, sprite_shape{}, {"--sheet", "4", "--max-size", "30"}, 0, 0, 0,
                 "--sheet 4: 4 columns of 10 pixels are wider than a sheet may be (--max-size 30)"}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// Trimmed frames of different heights: one that would pass the sheet's bottom on its
// shelf starts a shelf (here on a new sheet) instead.
TEST(AtlasPlanTrimmed, AFrameTooTallForItsShelfStartsAnother) {
    // 10 x 10 frames drawn 5 wide, 10 high but the third, drawn 1 high
    std::vector<Frames> each;
    each.reserve(4);
    for (int k = 0; k < 4; ++k) {
        each.emplace_back(10, 10, 1, 0, 0, 4, k == 2 ? 0 : 9);
    }
    std::vector<frame_pixels> frames;
    for (const Frames& f : each) {
        frames.push_back(f.pixels[0]);
    }
    const std::vector<int64_t> numbers{0, 1, 2, 3};
    export_options options;
    options.trim = true;
    options.max_size = 15;
    atlas_plan plan;
    std::string error;
    // a grid of one column: shelves 10 wide, two trimmed frames each
    const sheet_layout grid = lay_out_sheet(numbers, 10, 10, 0, sprite_shape{});
    ASSERT_TRUE(plan_atlas(grid, frames, numbers, sprite_shape{}, options, plan, error)) << error;
    for (const atlas_sheet& sheet : plan.sheets) {
        EXPECT_LE(sheet.height, 15);
        EXPECT_LE(sheet.width, 15);
    }
    ASSERT_EQ(plan.sheets.size(), 2u);
    EXPECT_EQ(plan.places[2].sheet, 0u) << "the short frame below the first shelf";
    EXPECT_EQ(plan.places[2].y, 10);
    EXPECT_EQ(plan.places[3].sheet, 1u);
    EXPECT_EQ(plan.places[3].y, 0);
}

// The pixel at (x, y) of a composed RGBA sheet.
std::vector<uint8_t> pixel(const std::vector<uint8_t>& sheet, int64_t width, int64_t x, int64_t y) {
    const size_t at = 4 * static_cast<size_t>(y * width + x);
    return {sheet[at], sheet[at + 1], sheet[at + 2], sheet[at + 3]};
}

// Frames of more than 256 colours: an RGBA sheet, whose transparent pixels take the colour
// of the nearest drawn one (alpha kept 0) and whose extrusion repeats the edges.
TEST(AtlasCompose, TransparentPixelsTakeTheNearestColourAndEdgesAreRepeated) {
    // 20 x 20 frames drawn in (5, 5) ... (14, 14), 100 colours each: 300 in all
    Frames f(20, 20, 3, 5, 5, 14, 14);
    atlas_plan plan;
    export_options options;
    options.extrude = 2;
    std::string error;
    const sheet_layout grid = lay_out_sheet(f.numbers, 20, 20, 0, sprite_shape{});
    ASSERT_TRUE(plan_atlas(grid, f.pixels, f.numbers, sprite_shape{}, options, plan, error)) << error;
    std::vector<uint8_t> sheet;
    colour_set colours;
    ASSERT_EQ(compose_atlas_sheet(plan, 0, f.pixels, sheet, colours), 0);
    ASSERT_FALSE(plan.sheets[0].indexed);
    const int64_t w = plan.sheets[0].width;
    for (size_t k = 0; k < 3; ++k) {
        const atlas_place& p = plan.places[k];
        const uint8_t g = static_cast<uint8_t>(k);
        // a drawn pixel as it was
        EXPECT_EQ(pixel(sheet, w, p.x + 5, p.y + 5), (std::vector<uint8_t>{200, g, 5 * 16 + 5, 255}));
        // left of the drawn part: the colour of its left edge, on the same line
        EXPECT_EQ(pixel(sheet, w, p.x + 2, p.y + 7), (std::vector<uint8_t>{200, g, 5 * 16 + 7, 0}));
        // the cell's top-left corner: the drawn part's
        EXPECT_EQ(pixel(sheet, w, p.x, p.y), (std::vector<uint8_t>{200, g, 5 * 16 + 5, 0}));
        // below it: the bottom edge's
        EXPECT_EQ(pixel(sheet, w, p.x + 10, p.y + 19), (std::vector<uint8_t>{200, g, 10 * 16 + 14, 0}));
        // extruded: the cell's edge pixels repeated, the corners from the corner pixel
        EXPECT_EQ(pixel(sheet, w, p.x - 1, p.y + 7), pixel(sheet, w, p.x, p.y + 7));
        EXPECT_EQ(pixel(sheet, w, p.x - 2, p.y + 7), pixel(sheet, w, p.x, p.y + 7));
        EXPECT_EQ(pixel(sheet, w, p.x + 19 + 2, p.y + 3), pixel(sheet, w, p.x + 19, p.y + 3));
        EXPECT_EQ(pixel(sheet, w, p.x + 4, p.y + 19 + 1), pixel(sheet, w, p.x + 4, p.y + 19));
        EXPECT_EQ(pixel(sheet, w, p.x - 2, p.y - 2), pixel(sheet, w, p.x, p.y));
        EXPECT_EQ(pixel(sheet, w, p.x + 21, p.y + 21), pixel(sheet, w, p.x + 19, p.y + 19));
    }
}

// Frames of few colours make an indexed sheet: no colour is given to the transparent
// pixels there (they are the one transparent entry), and the extrusion copies indices.
TEST(AtlasCompose, AnIndexedSheetKeepsOneTransparentEntry) {
    std::vector<uint8_t> rgba(4 * 4 * 4, 0);
    for (int k : {5, 6, 9, 10}) {
        rgba[4 * k] = 50;
        rgba[4 * k + 3] = 255;
    }
    std::vector<uint8_t> indices(16);
    const colour_set colours = picture_colours(rgba.data(), 16, indices.data());
    ASSERT_FALSE(colours.many);
    std::vector<frame_pixels> frames{{nullptr, indices.data(), &colours}, {nullptr, indices.data(), &colours}};
    const std::vector<int64_t> numbers{0, 1};
    export_options options;
    options.extrude = 1;
    options.padding = 1;
    atlas_plan plan;
    std::string error;
    ASSERT_TRUE(plan_atlas(lay_out_sheet(numbers, 4, 4, 0, sprite_shape{}), frames, numbers, sprite_shape{}, options,
                           plan, error));
    std::vector<uint8_t> sheet;
    colour_set sheet_colours;
    ASSERT_EQ(compose_atlas_sheet(plan, 0, frames, sheet, sheet_colours), 0);
    ASSERT_TRUE(plan.sheets[0].indexed);
    ASSERT_EQ(sheet_colours.keys.size(), 2u);
    EXPECT_EQ(sheet_colours.keys[0], 0u) << "the transparent entry first";
    // 2 cells of 4 + 2 extruded, 1 apart: 13 x 6, one index a pixel
    ASSERT_EQ(plan.sheets[0].width, 13);
    ASSERT_EQ(sheet.size(), 13u * 6u);
    const std::string want = "000000 000000"
                             "000000 000000"
                             "001100 001100"
                             "001100 001100"
                             "000000 000000"
                             "000000 000000";
    std::string got;
    for (size_t i = 0; i < sheet.size(); ++i) {
        got += i % 13 == 6 && sheet[i] == 0 ? ' ' : static_cast<char>('0' + sheet[i]);
    }
    EXPECT_EQ(got, want);
}

struct NameCase {
    const char* name;
    sprite_shape shape;
    int64_t number;
    std::string frame, animation;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class AtlasNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(AtlasNames, TellTheSpriteTheDirectionAndTheFrame) {
    const NameCase& c = GetParam();
    EXPECT_EQ(atlas_frame_name("hero", c.number, c.shape), c.frame);
    const int64_t direction = c.shape.known ? c.number / c.shape.frames_per_direction : 0;
    EXPECT_EQ(atlas_animation_name("hero", direction, c.shape), c.animation);
}

INSTANTIATE_TEST_SUITE_P(
    Names, AtlasNames,
    ::testing::Values(NameCase{"eight_directions", shape_of(8, 6), 20, "hero/d3/f02", "hero/d3"},
                      NameCase{"sixteen_directions_of_many_frames", shape_of(16, 120), 15 * 120 + 7, "hero/d15/f007",
                               "hero/d15"},
                      NameCase{"direction_zero_padded", shape_of(16, 4), 3, "hero/d00/f03", "hero/d00"},
                      NameCase{"one_direction_by_number", sprite_shape{}, 5, "hero/d0/f05", "hero/d0"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(AtlasNames, TheDefaultSpriteIsTheFoldersName) {
    EXPECT_EQ(default_sprite_name("/no/such/place/knight/"), "knight");
    EXPECT_EQ(default_sprite_name("/no/such/place/my hero"), "my_hero");
    EXPECT_EQ(default_sprite_name("/"), "sprite");
}

// The atlas of one sheet of several names the others for loaders of several sheets.
TEST(AtlasJson, NamesTheOtherSheetsAndTheFormatOfEach) {
    Frames f(10, 10, 4);
    export_options options;
    options.max_size = 10;
    atlas_plan plan;
    std::string error;
    const sprite_shape shape = shape_of(2, 2, 3, 4);
    ASSERT_TRUE(plan_atlas(lay_out_sheet(f.numbers, 10, 10, 0, shape), f.pixels, f.numbers, shape, options, plan, error));
    ASSERT_EQ(plan.sheets.size(), 4u);
    plan.sheets[1].indexed = true;
    const std::string json = atlas_json(plan, 1, f.numbers, shape, "hero", 7);
    EXPECT_NE(json.find("\"related_multi_packs\": [\"sheet-0.json\", \"sheet-2.json\", \"sheet-3.json\"]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"image\": \"sheet-1.png\""), std::string::npos);
    EXPECT_NE(json.find("\"format\": \"INDEXED8\""), std::string::npos);
    EXPECT_NE(json.find("\"hero/d0/f01\": {"), std::string::npos);
    EXPECT_NE(json.find("\"duration\": 70"), std::string::npos);
    EXPECT_NE(json.find("\"anchor\": {\"x\":0.3,\"y\":0.4}"), std::string::npos);
    EXPECT_NE(json.find("\"hero/d0\": [\"hero/d0/f01\"]"), std::string::npos) << "the animation of the sheet's frames";
    EXPECT_EQ(json.find("hero/d1"), std::string::npos);
    EXPECT_NE(atlas_json(plan, 0, f.numbers, shape, "hero", 7).find("\"format\": \"RGBA8888\""), std::string::npos);
}

}  // namespace
