// The kept inputs, and a sound file damaged at every byte, through the reading and
// The kept inputs, and a sound file damaged at every byte, through the reading and
// decoding the fuzz target runs: verbose with the same bytes as skill file ("-blur"), and
// plain with every frame decoded at any size and drawn by every path as a plain decoder
// of the rules draws it, each with its first frames through the tool's turn of the frame
// loop. Each read ends with status 0 or 1, prints no more than a
// few lines a block, and a file that reads is decoded frame by frame without a bad access
// (the sanitizers watch). The kept pictures through the picture readers as their fuzz
// target reads them, each read giving what the readers promise; and the check of that
// promise shown to catch what it is there to catch.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "cellcut.h"
#include "dc6_builder.h"
#include "folders.h"
#include "known_faults.h"
#include "picture_checks.h"
#include "read_and_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int T = test::transparent;

struct Replay {
    fuzzing::Outcome dump;
    fuzzing::Outcome plain;
};

Replay replay(const Bytes& bytes) {
    fuzzing::start_library_without_display();
    fuzzing::Pass dump;
    dump.verbose = true;
    dump.skill = true;
    dump.decode = true;
    dump.blur = true;
    dump.convert_frames = 4;
    fuzzing::Pass plain;
    plain.convert_frames = 4;
    plain.against_reference = true;
    return Replay{fuzzing::read_and_decode(bytes.data(), bytes.size(), dump),
                  fuzzing::read_and_decode(bytes.data(), bytes.size(), plain)};
}

void expect_sound_outcome(const Replay& r, const Bytes& bytes) {
    for (const fuzzing::Outcome* o : {&r.dump, &r.plain}) {
        EXPECT_EQ(o->open_status, 0);
        EXPECT_TRUE(o->read_status == 0 || o->read_status == 1) << o->read_status;
        EXPECT_LE(o->printed, fuzzing::printed_bound(bytes.size()));
        // every pointer takes four bytes of the file, so no more frames than that
        EXPECT_LE(o->frames_decoded, 2 * static_cast<int64_t>(bytes.size() / 4));
        EXPECT_LE(o->frames_converted, 4);
    }
    // verbose or not, with the same bytes as skill file or not, the file reads the same
    // way: a body that reads gives a skill file that reads, over the same frames
    EXPECT_EQ(r.dump.read_status, r.plain.read_status);
    // every frame decoded drawn by every path as the rules draw it
    EXPECT_EQ(r.plain.differs, "");
    if (r.dump.read_status == 0) {
        EXPECT_TRUE(r.dump.skill_read);
    }
}

TEST(Regressions, EveryKeptInputReadsAndDecodesSafely) {
    const std::vector<std::filesystem::path> inputs = test::files_in(CELLCUT_REGRESSIONS_DIR, ".dc6");
    ASSERT_FALSE(inputs.empty()) << "no input kept in " << CELLCUT_REGRESSIONS_DIR;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        Bytes bytes = test::read_file(input.string());
        expect_sound_outcome(replay(bytes), bytes);
    }
}

TEST(Regressions, EveryKeptPictureReadsAsTheReadersPromise) {
    std::vector<std::filesystem::path> inputs = test::files_in(CELLCUT_REGRESSIONS_DIR, ".tga");
    for (const char* extension : {".png", ".bmp"}) {
        for (const auto& kept : test::files_in(CELLCUT_REGRESSIONS_DIR, extension)) {
            inputs.push_back(kept);
        }
    }
    ASSERT_FALSE(inputs.empty()) << "no picture kept in " << CELLCUT_REGRESSIONS_DIR;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const Bytes bytes = test::read_file(input.string());
        EXPECT_EQ(fuzzing::read_pictures(bytes.data(), bytes.size()).fault, "");
    }
}

// A picture of w x h pixels, every one the colour of entry (x + y) % entries of a palette
// (no palette at all for 0 entries).
picture picture_of(int w, int h, int entries) {
    picture p;
    p.width = w;
    p.height = h;
    for (int e = 0; e < entries; ++e) {
        p.palette.push_back({static_cast<uint8_t>(e), static_cast<uint8_t>(2 * e), 7, 255});
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t index = static_cast<uint8_t>(entries > 0 ? (x + y) % entries : 0);
            if (entries > 0) {
                p.indices.push_back(index);
            }
            const std::array<uint8_t, 4> colour = entries > 0 ? p.palette[index] : std::array<uint8_t, 4>{9, 8, 7, 255};
            p.rgba.insert(p.rgba.end(), colour.begin(), colour.end());
        }
    }
    return p;
}

struct FaultCase {
    const char* name;
    picture_error error;
    picture got;
    bool from_png;  // a palette may come with it
    bool sound;
};

TEST(Regressions, PictureCheckCatchesWhatTheReadersMustNotGive) {
    const int64_t budget = 100;
    std::vector<FaultCase> cases;
    cases.push_back({"true_colour", picture_error::none, picture_of(5, 4, 0), false, true});
    cases.push_back({"indexed", picture_error::none, picture_of(5, 4, 3), true, true});
    cases.push_back({"full_palette_and_budget", picture_error::none, picture_of(10, 10, 256), true, true});
    cases.push_back({"no_pixels", picture_error::none, picture_of(0, 0, 0), false, true});
    cases.push_back({"over_the_budget", picture_error::none, picture_of(101, 1, 0), false, false});
    picture short_rgba = picture_of(5, 4, 0);
    short_rgba.rgba.pop_back();
    cases.push_back({"pixels_short", picture_error::none, short_rgba, false, false});
    cases.push_back({"tga_with_a_palette", picture_error::none, picture_of(5, 4, 3), false, false});
    picture index_past = picture_of(5, 4, 3);
    index_past.indices[7] = 3;
    cases.push_back({"index_past_the_palette", picture_error::none, index_past, true, false});
    picture wrong_colour = picture_of(5, 4, 3);
    wrong_colour.rgba[4 * 6 + 1] ^= 1;
    cases.push_back({"pixel_not_its_entry", picture_error::none, wrong_colour, true, false});
    picture few_indices = picture_of(5, 4, 3);
    few_indices.indices.pop_back();
    cases.push_back({"an_index_missing", picture_error::none, few_indices, true, false});
    picture large_palette = picture_of(2, 2, 256);
    large_palette.palette.push_back({1, 2, 3, 4});
    cases.push_back({"palette_past_256", picture_error::none, large_palette, true, false});
    picture no_palette = picture_of(2, 2, 2);
    no_palette.palette.clear();
    cases.push_back({"indices_without_palette", picture_error::none, no_palette, true, false});
    picture refused;
    refused.width = 300;
    refused.height = 2;
    cases.push_back({"too_large_kept_size", picture_error::too_large, refused, true, true});
    cases.push_back({"damaged_empty", picture_error::damaged, picture{}, true, true});
    refused.width = 10;
    refused.height = 10;
    cases.push_back({"too_large_within_budget", picture_error::too_large, refused, true, false});
    refused.height = 0;
    cases.push_back({"too_large_without_height", picture_error::too_large, refused, true, false});
    cases.push_back({"damaged_keeps_pixels", picture_error::damaged, picture_of(2, 2, 0), false, false});
    picture sized;
    sized.width = 3;
    sized.height = 3;
    cases.push_back({"damaged_keeps_size", picture_error::damaged, sized, true, false});
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fault = fuzzing::picture_fault(c.error, c.got, budget, c.from_png);
        EXPECT_EQ(fault.empty(), c.sound) << fault;
    }
}

// The inputs of the faults built in code are kept as they are built: a file that no longer
// matches its code (or is gone) says so, and cellcut_regression_inputs writes it again.
TEST(Regressions, FaultsBuiltInCodeAreKeptAsBuilt) {
    for (const regressions::KnownFault& fault : regressions::known_faults()) {
        SCOPED_TRACE(fault.file + ": " + fault.what);
        const std::filesystem::path kept = std::filesystem::path(CELLCUT_REGRESSIONS_DIR) / fault.file;
        ASSERT_TRUE(std::filesystem::is_regular_file(kept)) << kept << " is missing";
        EXPECT_TRUE(test::read_file(kept.string()) == fault.bytes) << kept << " is not what known_faults.cpp builds";
    }
}

// A sound file of three frames with bytes between its blocks.
Bytes sound_file() {
    test::Dc6Builder b;
    b.add(test::frame_of({{1, 2, 3}, {4, T, 6}}, -1, 2));
    b.add(test::frame_of({{7, T, T, 8}, {9, 10, 11, 12}}, 0, 1));
    b.add(test::frame_of({{T, 13}, {14, T}, {15, 16}}, 3, -1));
    b.frames[0].after = {0xAA, 0xBB};
    return b.build();
}

TEST(Regressions, SoundFileReadsAndDecodesEveryFrame) {
    Bytes bytes = sound_file();
    Replay r = replay(bytes);
    EXPECT_EQ(r.plain.read_status, 0);
    EXPECT_EQ(r.plain.frames_decoded, 3);
    EXPECT_FALSE(r.plain.skill_read);
    EXPECT_TRUE(r.dump.skill_read);
    EXPECT_EQ(r.dump.frames_decoded, 6);  // body and skill
    EXPECT_EQ(r.plain.frames_converted, 3);
    EXPECT_EQ(r.dump.frames_converted, 3);
    EXPECT_GT(r.dump.printed, 0);
    EXPECT_EQ(r.plain.printed, 0) << "a quiet read and conversion of a sound file prints nothing";
}

// Every byte of the sound file set to each value that means something to the reader or
// the decoder: zero, the largest literal run, the end of a line, the longest skip, and
// the top byte of a number that turns it negative or huge.
TEST(Regressions, EveryByteOfASoundFileDamagedReadsAndDecodesSafely) {
    const Bytes whole = sound_file();
    for (size_t at = 0; at < whole.size(); ++at) {
        for (uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            Bytes bytes = whole;
            if (bytes[at] == value) {
                continue;
            }
            bytes[at] = value;
            SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(value));
            expect_sound_outcome(replay(bytes), bytes);
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace
