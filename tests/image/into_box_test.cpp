// Frames decoded straight into the box (every run without a window) against the plain
// path: each frame decoded into a bitmap of its own and drawn into the box with the
// library's own calls. Seeded random frames of valid but unusual data (literal runs of
// nothing, runs past the right edge, lines above the top, data that ends inside a run
// or stops short, transparent runs far past the edge), placed partly outside a box cut
// smaller than the frames need, with and without a skill frame laid over them plainly
// or added: every image must come out byte for byte the same both ways.
#include "cellcut.h"

#include "dc6_builder.h"
#include "in_process.h"
#include "memory_bitmaps.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

struct IntoBoxCase {
    const char* name;
    unsigned seed;
    bool skill;
    bool blur;
    std::array<int, 4> cut;  // columns left, lines top, columns right, lines bottom taken off the box
};

void PrintTo(const IntoBoxCase& c, std::ostream* out) { *out << c.name; }

// A frame of random size and placement whose data is a random sequence of control bytes
// with their pixels, its length field at times shorter or longer than the data.
test::Dc6Frame random_frame(std::mt19937& random) {
    std::uniform_int_distribution<int> side(1, 24);
    std::uniform_int_distribution<int> place(-12, 12);
    std::uniform_int_distribution<int> byte(0, 255);
    test::Dc6Frame f;
    f.width = side(random);
    f.height = side(random);
    f.offset_x = place(random);
    f.offset_y = place(random);
    bytes data;
    const int controls = std::uniform_int_distribution<int>(0, 4 * f.height + 8)(random);
    for (int k = 0; k < controls; ++k) {
        switch (random() % 6) {
        case 0:
            data.push_back(0x80);  // end of line
            break;
        case 1:
            data.push_back(static_cast<uint8_t>(0x81 + random() % 127));  // transparent run
            break;
        case 2:
            data.push_back(0x00);  // a literal run of no pixels
            break;
        default: {
            // a literal run, often long enough to pass the right edge
            const int n = 1 + static_cast<int>(random() % (random() % 4 == 0 ? 127 : 2 * f.width));
            data.push_back(static_cast<uint8_t>(n));
            for (int p = 0; p < n; ++p) {
                data.push_back(static_cast<uint8_t>(byte(random)));
            }
            break;
        }
        }
    }
    switch (random() % 5) {
    case 0:
        f.length = static_cast<int32_t>(data.size() / 2);  // the data stops short, maybe inside a run
        break;
    case 1:
        f.length = static_cast<int32_t>(data.size() + 7);  // claims bytes past its own
        break;
    default:
        break;
    }
    f.data = data;
    return f;
}

class IntoBoxRun {
public:
    IntoBoxRun(const IntoBoxCase& c, bool plain) : in_dir_(dir_.path) {
        test::with_module(run);
        set_color_depth(32);
        run.frame_bitmaps = plain;
        run.reference_paths = plain;
        std::mt19937 random(c.seed);
        for (palette_entry& entry : run.palette) {
            entry = palette_entry{static_cast<unsigned char>(random()), static_cast<unsigned char>(random()),
                                  static_cast<unsigned char>(random()), 0};
        }
        frames_ = 40;
        write_sprite(random, "hero.dc6", frames_);
        read("hero.dc6", run.body, run.body_f);
        if (c.skill) {
            write_sprite(random, "heros.dc6", frames_ - 7);  // the last frames have none
            run.options.use_skill = -1;
            read("heros.dc6", run.skill, run.skill_f);
        }
        run.options.blur = c.blur ? -1 : 0;
        EXPECT_EQ(compute_box(run), 0);
        run.frame_box.min_x += c.cut[0];
        run.frame_box.min_y += c.cut[1];
        run.frame_box.width -= c.cut[0] + c.cut[2];
        run.frame_box.height -= c.cut[1] + c.cut[3];
        EXPECT_TRUE(create_box(run));
        EXPECT_EQ(decodes_into_box(run), !plain);
    }

    ~IntoBoxRun() {
        run.window->release_frame(cellcut_body_slot);
        run.window->release_frame(cellcut_skill_slot);
        destroy_box(run);
        release_inputs(run);
    }

    IntoBoxRun(const IntoBoxRun&) = delete;
    IntoBoxRun& operator=(const IntoBoxRun&) = delete;

    // Every frame converted one turn after the other: what was printed, and the images.
    std::map<std::string, bytes> convert(std::string& printed) {
        const test::Said said = test::capture_output([&] {
            int status = 0;
            for (int32_t i = 0; i < frames_; ++i) {
                status |= convert_frame(run, i);
            }
            return status;
        });
        EXPECT_EQ(said.status, 0) << said.err;
        printed = said.out + said.err;
        std::map<std::string, bytes> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("out-", 0) == 0) {
                files[name] = test::read_file(entry.path().string());
            }
        }
        return files;
    }

private:
    void write_sprite(std::mt19937& random, const std::string& name, int frames) {
        test::Dc6Builder built;
        for (int k = 0; k < frames; ++k) {
            built.add(random_frame(random));
        }
        test::write_file(dir_.file(name), built.build());
    }

    void read(const std::string& name, dc6_file& record, std::FILE*& file) {
        file = nullptr;
        const test::Said said = test::open_and_read(dir_.file(name), name, record, file);
        EXPECT_EQ(said.status, 0) << said.out << said.err;
    }

    run_context run;
    test::TempDir dir_;
    test::InFolder in_dir_;
    int32_t frames_ = 0;
};

class IntoBox : public testing::TestWithParam<IntoBoxCase> {};

TEST_P(IntoBox, WritesWhatThePlainPathWrites) {
    const IntoBoxCase& c = GetParam();
    std::string fast_printed;
    std::map<std::string, bytes> fast;
    {
        IntoBoxRun run(c, false);
        ASSERT_FALSE(HasFailure());
        fast = run.convert(fast_printed);
    }
    std::string plain_printed;
    std::map<std::string, bytes> plain;
    {
        IntoBoxRun run(c, true);
        ASSERT_FALSE(HasFailure());
        plain = run.convert(plain_printed);
    }
    EXPECT_EQ(fast_printed, plain_printed);
    ASSERT_EQ(fast.size(), plain.size());
    for (const auto& file : plain) {
        auto other = fast.find(file.first);
        ASSERT_NE(other, fast.end()) << file.first;
        EXPECT_TRUE(other->second == file.second) << file.first << " differs from the plain path's";
    }
}

INSTANTIATE_TEST_SUITE_P(RandomFrames, IntoBox,
                         testing::Values(IntoBoxCase{"body_alone", 21, false, false, {0, 0, 0, 0}},
                                         IntoBoxCase{"body_alone_in_a_cut_box", 22, false, false, {3, 2, 4, 5}},
                                         IntoBoxCase{"skill_over_the_body", 23, true, false, {0, 0, 0, 0}},
                                         IntoBoxCase{"skill_over_the_body_in_a_cut_box", 24, true, false, {5, 1, 2, 6}},
                                         IntoBoxCase{"skill_added", 25, true, true, {0, 0, 0, 0}},
                                         IntoBoxCase{"skill_added_in_a_cut_box", 26, true, true, {2, 6, 5, 1}}),
                         [](const testing::TestParamInfo<IntoBoxCase>& info) { return std::string(info.param.name); });

}  // namespace
