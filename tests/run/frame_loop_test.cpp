// The frame loop over a range without a window, on any number of threads: random
// sprites (frames of random sizes and placements, a skill sprite over them or not,
// images that cannot be written among the others) converted one turn after the other,
// then by convert_frames with CELLCUT_JOBS at 1, 2, 3 and many threads. Every run must
// print the same bytes on both streams, end with the same status and write the same
// files, byte for byte, whatever the threads and however the images are shared out.
#include "cellcut.h"

#include "dc6_builder.h"
#include "in_process.h"
#include "memory_bitmaps.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

struct LoopCase {
    const char* name;
    unsigned seed;
    int frames;         // body frames
    int skill_frames;   // 0: no skill sprite
    bool blur;
    int most_width;     // frames are 1 to this wide
    int most_height;    // and 1 to this high
    int spread;         // placements lie within this of the origin
    int32_t from = -1;  // the range, as -from and -to give it
    int32_t to = -1;
    std::vector<int> in_the_way = {};  // frames whose image has a folder in its way
    int spare_files = 0;               // >0: the limit of open files this far above those open
};

void PrintTo(const LoopCase& c, std::ostream* out) { *out << c.name; }

// Rows of a random frame: runs of palette indices (0 to 255) and of transparent pixels,
// some of them longer than a literal run holds, some lines empty.
test::Dc6Frame random_frame(std::mt19937& random, const LoopCase& c) {
    std::uniform_int_distribution<int> width_of(1, c.most_width);
    std::uniform_int_distribution<int> height_of(1, c.most_height);
    std::uniform_int_distribution<int> place(-c.spread, c.spread);
    std::uniform_int_distribution<int> index(0, 255);
    std::uniform_int_distribution<int> run(1, 160);
    const int width = width_of(random);
    const int height = height_of(random);
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(height));
    for (auto& row : rows) {
        if (random() % 8 == 0) {
            row.assign(static_cast<std::size_t>(width), test::transparent);
            continue;
        }
        bool drawn = random() % 2 == 0;
        while (static_cast<int>(row.size()) < width) {
            const int n = std::min(run(random), width - static_cast<int>(row.size()));
            for (int k = 0; k < n; ++k) {
                row.push_back(drawn ? index(random) : test::transparent);
            }
            drawn = !drawn;
        }
    }
    test::Dc6Frame frame = test::frame_of(rows, place(random), place(random));
    frame.width = width;  // a frame whose last columns are transparent keeps its width
    return frame;
}

class LoopRun : public run_context {
public:
    explicit LoopRun(const LoopCase& c) : in_dir_(dir_.path) {
        set_color_depth(32);
        std::mt19937 random(c.seed);
        for (palette_entry& entry : context.palette) {
            entry = palette_entry{static_cast<unsigned char>(random()), static_cast<unsigned char>(random()),
                                  static_cast<unsigned char>(random()), 0};
        }
        write_sprite(random, c, "hero.dc6", c.frames);
        open_and_read("hero.dc6", context.body, context.body_f);
        if (c.skill_frames > 0) {
            write_sprite(random, c, "heros.dc6", c.skill_frames);
            context.options.use_skill = -1;
            open_and_read("heros.dc6", context.skill, context.skill_f);
        }
        context.options.blur = c.blur ? -1 : 0;
        EXPECT_EQ(compute_box(context), 0);
        EXPECT_TRUE(create_box(context));
        range = compute_frame_range(c.from, c.to, context.body.blockcount);
        for (int i : c.in_the_way) {
            std::filesystem::create_directory(dir_.file(test_image_name(i)));
        }
    }

    ~LoopRun() {
        destroy_box(context);
        release_inputs(context);
    }

    LoopRun(const LoopRun&) = delete;
    LoopRun& operator=(const LoopRun&) = delete;

    struct Result {
        test::Said said;
        std::map<std::string, bytes> files;  // every file of the folder but the inputs
    };

    // One run of the loop, `loop` or the turns one by one, after every image of the run
    // before is removed.
    template <typename Loop>
    Result run(Loop&& loop) {
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("out-", 0) == 0 && entry.is_regular_file()) {
                std::filesystem::remove(entry.path());
            }
        }
        Result result;
        result.said = test::capture_output(loop);
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path)) {
            const std::string name = entry.path().filename().string();
            if (name == "hero.dc6" || name == "heros.dc6") {
                continue;
            }
            result.files[name] = entry.is_regular_file() ? test::read_file(entry.path().string()) : bytes{};
        }
        return result;
    }

    frame_range range{0, 0};

private:
    static std::string test_image_name(int i) {
        char name[32];
        std::snprintf(name, sizeof name, "out-%03d.tga", i);
        return name;
    }

    void write_sprite(std::mt19937& random, const LoopCase& c, const std::string& name, int frames) {
        test::Dc6Builder built;
        for (int k = 0; k < frames; ++k) {
            built.add(random_frame(random, c));
        }
        test::write_file(dir_.file(name), built.build());
    }

    void open_and_read(const std::string& name, dc6_file& record, std::FILE*& file) {
        file = nullptr;
        const test::Said read = test::open_and_read(dir_.file(name), name, record, file);
        EXPECT_EQ(read.status, 0) << read.out << read.err;
    }

    run_context& context = *this;
    test::TempDir dir_;
    test::InFolder in_dir_;
};

// CELLCUT_JOBS set for as long as it lives, as it was again after.
class JobsSet {
public:
    explicit JobsSet(const char* value) {
        const char* before = std::getenv("CELLCUT_JOBS");
        had_ = before != nullptr;
        kept_ = before ? before : "";
        setenv("CELLCUT_JOBS", value, 1);
    }
    ~JobsSet() {
        if (had_) {
            setenv("CELLCUT_JOBS", kept_.c_str(), 1);
        } else {
            unsetenv("CELLCUT_JOBS");
        }
    }
    JobsSet(const JobsSet&) = delete;
    JobsSet& operator=(const JobsSet&) = delete;

private:
    bool had_ = false;
    std::string kept_;
};

// The limit of open files lowered to `spare` above the descriptors open now for as long
// as this lives (nothing changed for 0), as it was again after.
class FilesLimited {
public:
    explicit FilesLimited(int spare) {
        if (spare <= 0 || getrlimit(RLIMIT_NOFILE, &before_) != 0) {
            return;
        }
        const auto open_now = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                            std::filesystem::directory_iterator{});
        rlimit lowered = before_;
        lowered.rlim_cur = static_cast<rlim_t>(open_now + spare);
        set_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        EXPECT_TRUE(set_) << "the limit of open files cannot be lowered";
    }
    ~FilesLimited() {
        if (set_) {
            setrlimit(RLIMIT_NOFILE, &before_);
        }
    }
    FilesLimited(const FilesLimited&) = delete;
    FilesLimited& operator=(const FilesLimited&) = delete;

private:
    rlimit before_{};
    bool set_ = false;
};

class FrameLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(FrameLoop, PrintsAndWritesTheSameOnAnyNumberOfThreads) {
    const LoopCase& c = GetParam();
    LoopRun run(c);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(decodes_into_box(run));
    const uint32_t* const made = run.box.pixels();
    const LoopRun::Result turns = run.run([&] {
        int status = 0;
        for (int64_t k = run.range.start; k < run.range.end; ++k) {
            status |= convert_frame(run, static_cast<int32_t>(k));
        }
        return status;
    });
    ASSERT_FALSE(turns.files.empty());
    EXPECT_EQ(turns.said.status, c.in_the_way.empty() ? 0 : 1);
    for (const char* jobs : {"1", "2", "3", "15", "64"}) {
        SCOPED_TRACE(std::string("CELLCUT_JOBS=") + jobs);
        JobsSet set(jobs);
        const LoopRun::Result loop = run.run([&] {
            FilesLimited limited(c.spare_files);
            return convert_frames(run, run.range, 0);
        });
        EXPECT_EQ(loop.said.status, turns.said.status);
        EXPECT_EQ(loop.said.out, turns.said.out);
        EXPECT_EQ(loop.said.err, turns.said.err);
        EXPECT_EQ(run.box.pixels(), made) << "the box the run made is the one it has after the loop";
        ASSERT_EQ(loop.files.size(), turns.files.size());
        for (const auto& file : turns.files) {
            auto other = loop.files.find(file.first);
            ASSERT_NE(other, loop.files.end()) << file.first << " is not written";
            EXPECT_TRUE(other->second == file.second) << file.first << " differs from the one the turns wrote";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    RandomSprites, FrameLoop,
    testing::Values(
        // tiny boxes: many images a task, tasks of a few images left over at the end
        LoopCase{"many_tiny_frames", 11, 203, 0, false, 6, 5, 3},
        LoopCase{"small_frames_with_blurred_skill", 12, 97, 60, true, 40, 30, 20},
        LoopCase{"small_frames_with_skill_over_them", 13, 61, 61, false, 30, 40, 15},
        // boxes of which only a few fit in the memory the loop may take: one image a task
        LoopCase{"large_frames_far_apart", 14, 9, 5, true, 300, 200, 400},
        LoopCase{"part_of_the_range", 15, 80, 40, true, 20, 20, 10, 17, 58},
        LoopCase{"images_that_cannot_be_written", 16, 50, 50, true, 12, 12, 6, -1, -1, {0, 7, 8, 9, 31, 49}},
        // fewer files may be open than the images the threads could take at once
        LoopCase{"few_open_files_left", 17, 150, 70, true, 10, 10, 5, -1, -1, {}, 12},
        LoopCase{"too_few_open_files_for_two", 18, 40, 0, false, 10, 10, 5, -1, -1, {}, 7}),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

}  // namespace
