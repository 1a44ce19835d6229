// The written images under faults, through the real cellcut without a window: a disk
// that is full before the run or fills up during it, a file-size limit, a frame whose
// bitmap cannot be had, FIFOs as inputs, and the dump of a valid file whose blocks are
// stored out of order (runs cut short by a signal are in signals_test.cpp). After every
// fault each out-NNN.tga that exists is whole (byte for byte the image of an undisturbed
// run), every image that is missing has its line, the status is 1, and nothing else is
// left in the folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "e2e.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string shutdown = test::shutdown_lines;
constexpr uint64_t page = 4096;

using test::image_name;
using test::names_in;

std::string cant_write(int i) {
    return "can't write image : " + image_name(i) + "\n";
}

// A sprite of `count` frames that fill a box of side x side pixels, each frame in a
// colour of its own (palette index k + 1), so that images cannot be mixed up.
Bytes square_sprite(int side, int count) {
    test::Dc6Builder b;
    for (int k = 0; k < count; ++k) {
        std::vector<std::vector<int>> rows(static_cast<size_t>(side - 1), std::vector<int>(side - 1, k + 1));
        rows[0][0] = test::transparent;  // every image has pixels of alpha 0 and of alpha 255
        b.add(test::frame_of(rows, 0, side - 1));
    }
    return b.build();
}

// Every palette entry a colour of its own.
Bytes palette_file() {
    return test::palette_file([](int k) {
        return test::Rgba{static_cast<uint8_t>(k), static_cast<uint8_t>(k * 7), static_cast<uint8_t>(255 - k)};
    });
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The images an undisturbed run of the same sprite and options writes, by name.
struct Reference {
    test::TempDir dir;

    Reference(const Bytes& sprite, const std::vector<std::string>& options) {
        test::write_file(dir.file("hero.dc6"), sprite);
        test::write_file(dir.file("pal.dat"), palette_file());
        std::vector<std::string> args{"hero.dc6"};
        args.insert(args.end(), options.begin(), options.end());
        test::RunResult r = test::run_cellcut(dir, args, test::without_display());
        EXPECT_EQ(r.status, 0) << "the reference run: " << r.describe() << "\n" << r.out;
    }

    void expect_same(const std::string& folder, const std::string& name) const {
        EXPECT_TRUE(test::read_file(folder + "/" + name) == test::read_file(dir.file(name)))
            << name << " differs from the image of an undisturbed run";
    }
};

// ---------------------------------------------------------------------------------------
// Full disks and a file-size limit: the images that fit are whole, each one that does not
// has its line, and no partial file is left.

struct DiskCase {
    const char* name;
    int side;                   // the box's side
    int frames;
    uint64_t tmpfs_bytes;       // 0: no tmpfs, the run's own folder
    int64_t pages_left;         // free pages left before the run; -1: none
    uint64_t file_size_limit;   // RLIMIT_FSIZE; 0: none
    std::vector<int> written;
    std::vector<int> failing;
    // The run is refused before its first image: the disk its images need, and the free
    // space left (0: the run goes on).
    int64_t needed = 0;
    int64_t left = 0;
};

void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << c.name;
}

class WrittenImagesDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(WrittenImagesDisk, WholeImagesOrALineForEach) {
    const DiskCase& c = GetParam();
    const Bytes sprite = square_sprite(c.side, c.frames);

    // the inputs lie outside the folder the run writes in, so that they take no room
    test::TempDir inputs;
    test::write_file(inputs.file("hero.dc6"), sprite);
    test::write_file(inputs.file("pal.dat"), palette_file());
    Reference reference(sprite, {"-pal", "pal.dat", "-nowindow"});

    std::optional<test::SmallDisk> tmpfs;
    std::optional<test::TempDir> plain;
    const test::TempDir* run_dir = nullptr;
    std::vector<std::string> before;
    if (c.tmpfs_bytes > 0) {
        tmpfs.emplace(c.tmpfs_bytes);
        if (!tmpfs->mounted) {
            GTEST_SKIP() << "no tmpfs can be mounted here (" << tmpfs->why
                         << "); the full-disk rows need one (run them as root)";
        }
        const uint64_t left = c.pages_left < 0 ? 0 : static_cast<uint64_t>(c.pages_left) * page;
        ASSERT_TRUE(tmpfs->fill_leaving(left)) << "the tmpfs could not be filled to " << left << " free bytes";
        run_dir = &tmpfs->dir;
        before = {"filler"};
    } else {
        plain.emplace();
        run_dir = &*plain;
    }

    test::RunSettings settings = test::without_display();
    if (c.file_size_limit > 0) {
        settings.limits = {{RLIMIT_FSIZE, c.file_size_limit}};
    }
    test::RunResult r = test::run_cellcut(
        *run_dir, {inputs.file("hero.dc6"), "-pal", inputs.file("pal.dat"), "-nowindow"}, settings);

    EXPECT_EQ(r.signal, 0) << r.describe();
    if (c.needed > 0) {
        EXPECT_EQ(r.status, 1) << r.describe();
        EXPECT_EQ(r.err, "cellcut: " + inputs.file("hero.dc6") + ": " + std::to_string(c.frames) +
                             (c.frames == 1 ? " image" : " images") + " of " + std::to_string(c.side) + " x " +
                             std::to_string(c.side) + " pixels need " + std::to_string(c.needed) +
                             " bytes of disk, more than the " + std::to_string(c.left) +
                             " free in the working folder's file system\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(names_in(run_dir->path), before) << "nothing is written";
        return;
    }
    EXPECT_EQ(r.status, c.failing.empty() ? 0 : 1) << r.describe();
    std::string lines = "opening palette : " + inputs.file("pal.dat") + "\n";
    std::string reasons;
    for (int i : c.failing) {
        lines += cant_write(i);
        reasons += "cellcut: can't write " + image_name(i) + ": " +
                   (c.file_size_limit > 0 ? "File too large" : "No space left on device") + "\n";
    }
    EXPECT_EQ(r.err, reasons);
    EXPECT_EQ(r.out, lines + shutdown);
    std::vector<std::string> expected = before;
    for (int i : c.written) {
        expected.push_back(image_name(i));
    }
    EXPECT_EQ(names_in(run_dir->path), sorted(expected)) << "no partial file may be left";
    for (int i : c.written) {
        reference.expect_same(run_dir->path, image_name(i));
    }
}

// A 10 x 10 box gives images of 418 bytes (one page), a 100 x 100 box images of 40018
// bytes (ten pages, the last one nearly full). A run whose images do not fit in the free
// space is refused before the first, so the writer meets a full disk only when it fills
// under the run; the file-size limit makes writes fail in the middle of a run.
INSTANTIATE_TEST_SUITE_P(
    Faults, WrittenImagesDisk,
    ::testing::Values(DiskCase{"tmpfs_full_before_the_run", 10, 3, 64 << 10, -1, 0, {}, {}, 3 * page, 0},
                      DiskCase{"tmpfs_with_nine_pages_for_an_image_of_ten", 100, 1, 64 << 10, 9, 0, {}, {}, 10 * page,
                               9 * page},
                      DiskCase{"tmpfs_with_ten_pages_for_an_image_of_ten", 100, 1, 64 << 10, 10, 0, {0}, {}},
                      DiskCase{"tmpfs_with_room_for_two_of_four_images", 100, 4, 256 << 10, 25, 0, {}, {}, 40 * page,
                               25 * page},
                      DiskCase{"file_size_limit_below_the_image", 100, 2, 0, 0, 16 << 10, {}, {0, 1}},
                      DiskCase{"file_size_limit_above_the_image", 100, 2, 0, 0, 40018, {0, 1}, {}}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A frame whose bitmap cannot be created under a limit of the address space: its line,
// no image for its index (an image without one of its frames would be wrong), the other
// frames written, status 1. That is a window run's, whose previews need the frame
// bitmaps; without a window the frames are decoded straight into the box, so the same
// limit leaves every image written as it is without a limit.

// Three frames; frame 1 is 3000 x 3000 pixels when `huge` is set, else 1 x 1.
Bytes frames_with_a_huge_one(bool huge) {
    test::Dc6Builder b;
    b.add(test::frame_of({{1, 2}, {3, 4}}, 0, 2));
    test::Dc6Frame big;
    big.width = huge ? 3000 : 1;
    big.height = huge ? 3000 : 1;
    big.offset_y = big.height;
    big.data = Bytes{0x01, 5, 0x80};
    b.add(big);
    b.add(test::frame_of({{7}}, 1, 1));
    return b.build();
}

struct MemoryCase {
    const char* name;
    bool skill;   // the huge frame is the skill file's (-skill), else the body's
    bool window;  // a window run, else -nowindow
    int status;
    std::string line;
    std::vector<std::string> written;
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
    *os << c.name;
}

class WrittenImagesMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(WrittenImagesMemory, FrameBitmapsAndTheirLimit) {
    if (test::sanitized_build) {
        GTEST_SKIP() << "the sanitizer reserves far more address space than the limit allows";
    }
    const MemoryCase& c = GetParam();
    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), frames_with_a_huge_one(!c.skill));
    std::vector<std::string> args{"hero.dc6"};
    if (!c.window) {
        args.push_back("-nowindow");
    }
    if (c.skill) {
        test::write_file(dir.file("heros.dc6"), frames_with_a_huge_one(true));
        args.push_back("-skill");
    }
    test::TempDir undisturbed;
    for (const std::string& name : names_in(dir.path)) {
        fs::copy_file(dir.file(name), undisturbed.file(name));
    }
    const test::RunSettings unlimited = c.window ? test::RunSettings{} : test::without_display();
    test::RunResult reference = test::run_cellcut(undisturbed, args, unlimited);
    ASSERT_EQ(reference.status, 0) << "the reference run: " << reference.describe();

    test::RunSettings settings = unlimited;
    // the 3001 x 3001 box (36 MB) fits, a second bitmap of that size does not
    settings.limits = {{RLIMIT_AS, uint64_t{64} << 20}};
    test::RunResult r = test::run_cellcut(dir, args, settings);

    EXPECT_EQ(r.status, c.status) << r.describe();
    EXPECT_EQ(r.err, reference.err);
    EXPECT_EQ(r.out, reference.out.substr(0, reference.out.size() - shutdown.size()) + c.line + shutdown);
    EXPECT_EQ(r.created, c.written);
    for (const std::string& name : c.written) {
        EXPECT_TRUE(test::read_file(dir.file(name)) == test::read_file(undisturbed.file(name))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WrittenImagesMemory,
    ::testing::Values(MemoryCase{"body_frame_in_a_window", false, true, 1,
                                 "hero.dc6 : can't create a 3000 x 3000 bitmap for frame 1\n",
                                 {"out-000.tga", "out-002.tga"}},
                      MemoryCase{"skill_frame_in_a_window", true, true, 1,
                                 "heros.dc6 : can't create a 3000 x 3000 bitmap for frame 1\n",
                                 {"out-000.tga", "out-002.tga"}},
                      MemoryCase{"body_frame_without_a_window", false, false, 0, "",
                                 {"out-000.tga", "out-001.tga", "out-002.tga"}},
                      MemoryCase{"skill_frame_without_a_window", true, false, 0, "",
                                 {"out-000.tga", "out-001.tga", "out-002.tga"}}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A FIFO as an input: refused at once with the line of any file that is not regular, as
// a folder is; the run never waits for a writer.

struct FifoCase {
    const char* name;
    const char* fifo;  // which input is a FIFO
    std::vector<std::string> args;
    int status;
    std::string out;
    std::vector<int> written;
};

void PrintTo(const FifoCase& c, std::ostream* os) {
    *os << c.name;
}

class WrittenImagesFifo : public ::testing::TestWithParam<FifoCase> {};

TEST_P(WrittenImagesFifo, IsRefusedWithoutWaiting) {
    const FifoCase& c = GetParam();
    test::TempDir dir;
    for (const char* input : {"hero.dc6", "heros.dc6"}) {
        test::write_file(dir.file(input), square_sprite(4, 2));
    }
    test::write_file(dir.file("pal.dat"), palette_file());
    fs::remove(dir.file(c.fifo));
    ASSERT_EQ(mkfifo(dir.file(c.fifo).c_str(), 0644), 0) << std::strerror(errno);

    test::RunSettings settings = test::without_display();
    settings.timeout_seconds = 10;
    test::RunResult r = test::run_cellcut(dir, c.args, settings);
    EXPECT_EQ(r.status, c.status) << r.describe();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    std::vector<std::string> created;
    for (int i : c.written) {
        created.push_back(image_name(i));
    }
    EXPECT_EQ(r.created, created);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WrittenImagesFifo,
    ::testing::Values(
        FifoCase{"body", "hero.dc6", {"hero.dc6", "-nowindow"}, 1, "hero.dc6 : not a regular file\n", {}},
        FifoCase{"body_verbose",
                 "hero.dc6",
                 {"hero.dc6", "-v", "-nowindow"},
                 1,
                 "====================\nhero.dc6\n====================\nfile size   : 0\n\n"
                 "hero.dc6 : not a regular file\n",
                 {}},
        FifoCase{"skill", "heros.dc6", {"hero.dc6", "-skill", "-nowindow"}, 0,
                 "heros.dc6 : not a regular file\n" + shutdown, {0, 1}},
        FifoCase{"palette", "pal.dat", {"hero.dc6", "-pal", "pal.dat", "-nowindow"}, 0,
                 "can't open palette : pal.dat\n" + shutdown, {0, 1}}),
    [](const ::testing::TestParamInfo<FifoCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A valid file whose blocks are stored out of order: the verbose dump shows every byte of
// every gap (gaps that overlap each other included), and the images are those of the
// same frames stored in order.

std::string hex_of(const Bytes& bytes, int64_t from, int64_t to) {
    std::string text;
    for (int64_t k = std::max<int64_t>(from, 0); k < to; ++k) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned>(bytes[static_cast<size_t>(k)]));
        text += b;
    }
    return text;
}

TEST(WrittenImagesOrder, BlocksStoredOutOfOrderShowEveryHoleByte) {
    std::vector<test::Dc6Frame> frames;
    for (int k = 0; k < 5; ++k) {
        frames.push_back(test::frame_of({{k + 1, k + 2, test::transparent}, {k + 3, k + 4, k + 5}}, k, 2 + k));
    }
    test::Dc6Builder in_order;
    for (const auto& f : frames) {
        in_order.add(f);
    }
    // stored as blocks 0, 2, 4, 1, 3: the gaps before blocks 1 and 3 overlap (block 4)
    const std::vector<int> stored{0, 2, 4, 1, 3};
    test::Dc6Builder shuffled;
    for (int k : stored) {
        shuffled.add(frames[static_cast<size_t>(k)]);
    }
    const std::vector<int32_t> at = shuffled.offsets();
    std::vector<int32_t> pointers(5);
    for (size_t place = 0; place < stored.size(); ++place) {
        pointers[static_cast<size_t>(stored[place])] = at[place];
    }
    shuffled.block_ptr = pointers;
    const Bytes bytes = shuffled.build();

    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), bytes);
    test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-v", "-nowindow"}, test::without_display());
    EXPECT_EQ(r.status, 0) << r.describe();

    int shown_holes = 0;
    for (int i = 1; i < 5; ++i) {
        const int64_t length = static_cast<int64_t>(test::encode_rows(frames[static_cast<size_t>(i - 1)].rows).size());
        const int64_t gap = int64_t{pointers[static_cast<size_t>(i)]} - pointers[static_cast<size_t>(i - 1)] - length - 32;
        const std::string header = "\n   block header 00" + std::to_string(i) + " (offset " +
                                   std::to_string(pointers[static_cast<size_t>(i)]) + " in file):\n";
        std::string report = "\n      HOLE       : " + std::to_string(gap) + " ( " +
                             (gap > 0 ? hex_of(bytes, pointers[static_cast<size_t>(i)] - gap, pointers[static_cast<size_t>(i)]) : "") +
                             ")\n";
        EXPECT_NE(r.out.find(report + header), std::string::npos) << "block " << i << ":\n" << r.out;
        shown_holes += gap > 0 ? 1 : 0;
    }
    EXPECT_EQ(shown_holes, 2);

    test::TempDir plain;
    test::write_file(plain.file("hero.dc6"), in_order.build());
    test::RunResult reference = test::run_cellcut(plain, {"hero.dc6", "-nowindow"}, test::without_display());
    ASSERT_EQ(reference.status, 0) << reference.describe();
    ASSERT_EQ(reference.created.size(), 5u);
    EXPECT_EQ(r.created, reference.created);
    for (const std::string& name : reference.created) {
        EXPECT_TRUE(test::read_file(dir.file(name)) == test::read_file(plain.file(name))) << name;
    }
}

}  // namespace
