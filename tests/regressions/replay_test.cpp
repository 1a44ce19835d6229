// The kept inputs, and a sound file damaged at every byte, through the reading and
// decoding the fuzz target runs: verbose with the same bytes as skill file ("-blur"), and
// plain with every frame decoded at any size, each with its first frames through the
// tool's turn of the frame loop. Each read ends with status 0 or 1, prints no more than a
// few lines a block, and a file that reads is decoded frame by frame without a bad access
// (the sanitizers watch).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cellcut.h"
#include "dc6_builder.h"
#include "folders.h"
#include "known_faults.h"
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
    reset_run();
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
    reset_run();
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
    reset_run();
}

}  // namespace
