// The descriptions of a sheet that comes back to the packer: the export's sheet.txt and
// sheet.json, a hash atlas of trimmed frames, and every way a description can be wrong
// refused with a line naming the file; the cells cut out of a sheet.
#include "pack.h"

#include "dc6_builder.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

namespace {

// Follows a sheet from its description to the frames cut out of it. Text written to a temporary
// folder is read into cells, each giving a frame's number, its place on the sheet and its place in
// the full frame. Further tests take cells built by hand, hold them against the size of the
// picture, merge them by frame number into the list of loose files, and cut one out into a full
// picture. Sets of several sheets go through the same steps, with each cell also carrying the
// index of its sheet. Refusals are returned as text, and an empty string means success.
struct DescriptionCase {
    const char* name;
    const char* file;  // "sheet.txt" or "sheet.json"
    std::string text;
    std::string why;                 // a part of the refusal; "" when read
    // The default lets a refused row stop after its reason.
    std::vector<sheet_cell> cells = {};  // when read
};

// Shows a failing row by its name, since the texts of some rows are very long: one holds 200000
// brackets.
void PrintTo(const DescriptionCase& c, std::ostream* out) {
    *out << c.name;
}

// The order is that of the members of sheet_cell: number, place and size on the sheet, place in
// the frame, size of the frame. The index of the sheet is not given and keeps its default, so
// tests with several sheets set it afterwards.
sheet_cell cell(int64_t n, int64_t x, int64_t y, int64_t w, int64_t h, int64_t at_x, int64_t at_y, int64_t width,
                int64_t height) {
    return {n, x, y, w, h, at_x, at_y, width, height};
}

// A cell that was not trimmed: it sits at 0,0 of its frame and the frame has the cell's own size.
// whole(1, 5, 0, 5, 4) is frame 1, 5 x 4, at 5,0 on the sheet.
sheet_cell whole(int64_t n, int64_t x, int64_t y, int64_t w, int64_t h) {
    return cell(n, x, y, w, h, 0, 0, w, h);
}

// Three frames in a grid of four cells, so the last cell stays empty. Frame 2 falls in column 0 of
// row 1, at 0,4. The text ends with a line break so that rows can append lines, and it gives no
// directions, which the test of the shape relies on.
const std::string grid = "image=sheet.png\ncell_width=5\ncell_height=4\ncolumns=2\nrows=2\nframes=3\nfirst_frame=0\n"
                         "last_frame=2\n";

// One member of an atlas whose frames are an object keyed by name. Nothing is escaped, so both
// arguments have to be valid JSON text already.
std::string json_frame(const std::string& key, const std::string& rest) {
    return "\"" + key + "\": {" + rest + "}";
}

class SheetDescriptions : public testing::TestWithParam<DescriptionCase> {};

TEST_P(SheetDescriptions, AreReadOrRefused) {
    const DescriptionCase& c = GetParam();
    test::TempDir dir;
    // A single byte is no picture, yet the rows that are read succeed with it: reading a
    // description needs sheet.png to be there and does not decode it.
    test::write_file(dir.file("sheet.png"), {1});
    test::write_file(dir.file(c.file), std::vector<uint8_t>(c.text.begin(), c.text.end()));
    sheet_description got;
    const std::string why = read_sheet_description(dir.path, got);
    // The refusal has to name the description by its full path, and not just say what is wrong, so
    // that the user knows which file to mend.
    if (!c.why.empty()) {
        EXPECT_NE(why.find(dir.file(c.file)), std::string::npos) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        return;
    }
    ASSERT_EQ(why, "");
    // Some rows have no image= line and still expect this path, so it does not depend on that
    // line.
    EXPECT_EQ(got.image_path, dir.file("sheet.png"));
    // The loop indexes the cells read by the number expected, so a different count has to end the
    // test here.
    ASSERT_EQ(got.cells.size(), c.cells.size());
    for (std::size_t k = 0; k < c.cells.size(); ++k) {
        const sheet_cell& a = got.cells[k];
        const sheet_cell& b = c.cells[k];
        // Nine members are compared as one list, so a failure shows both cells in full.
        EXPECT_EQ((std::vector<int64_t>{a.number, a.x, a.y, a.w, a.h, a.at_x, a.at_y, a.width, a.height}),
                  (std::vector<int64_t>{b.number, b.x, b.y, b.w, b.h, b.at_x, b.at_y, b.width, b.height}))
            << "cell " << k;
    }
}

// Places can be worked out by hand. With margin 1 and spacing 2, frame 1 starts at x = 1 + (5 + 2)
// = 8 and frame 2 at y = 1 + (4 + 2) = 7. With three frames per direction, frame 3 is the first of
// row 1, at 0,4. In the JSON rows, "hero/d1/f00" with four frames per direction is frame 1 * 4 + 0
// = 4, while f04 is refused because the frames of a direction end at f03. A 5 wide cell placed at
// 1 reaches 6, outside a source 5 wide. Cells keep the order of the JSON array.
INSTANTIATE_TEST_SUITE_P(
    Table, SheetDescriptions,
    testing::Values(
        DescriptionCase{"grid", "sheet.txt", grid, "", {whole(0, 0, 0, 5, 4), whole(1, 5, 0, 5, 4), whole(2, 0, 4, 5, 4)}},
        // directions in rows: frame 3 is the second direction's first, in the second row
        DescriptionCase{"grid_of_directions", "sheet.txt",
                        "cell_width=5\ncell_height=4\ncolumns=3\nrows=2\nframes=2\nfirst_frame=2\nlast_frame=3\n"
                        "directions=2\nframes_per_direction=3\norigin_x=1\norigin_y=2\n",
                        "",
                        {whole(2, 10, 0, 5, 4), whole(3, 0, 4, 5, 4)}},
        DescriptionCase{"grid_with_margin_and_spacing", "sheet.txt", grid + "margin=1\nspacing=2\n", "",
                        {whole(0, 1, 1, 5, 4), whole(1, 8, 1, 5, 4), whole(2, 1, 7, 5, 4)}},
        DescriptionCase{"grid_with_other_keys_and_crlf", "sheet.txt",
                        "cell_width=5\r\nname=hero\r\ncell_height=4\r\ncolumns=1\r\nrows=1\r\nframes=1\r\nfirst_frame=0\r\n",
                        "",
                        {whole(0, 0, 0, 5, 4)}},
        DescriptionCase{"grid_missing_a_line", "sheet.txt", "cell_width=5\ncell_height=4\n", "has no columns= line"},
        DescriptionCase{"grid_of_more_frames_than_cells", "sheet.txt",
                        "cell_width=5\ncell_height=4\ncolumns=2\nrows=1\nframes=3\nfirst_frame=0\n", "no grid of frames"},
        DescriptionCase{"grid_trimmed", "sheet.txt", grid + "trimmed=1\n", "its cells are trimmed"},
        DescriptionCase{"grid_with_a_word_for_a_number", "sheet.txt", grid + "margin=two\n",
                        "margin wants a whole number"},
        DescriptionCase{"json_array", "sheet.json",
                        "{\"frames\": [{\"filename\": \"out-001.png\", \"frame\": {\"x\":5,\"y\":0,\"w\":5,\"h\":4}},"
                        "{\"filename\": \"out-000.tga\", \"frame\": {\"x\":0,\"y\":0,\"w\":5,\"h\":4}, "
                        "\"spriteSourceSize\": {\"x\":0,\"y\":0,\"w\":5,\"h\":4}, \"sourceSize\": {\"w\":5,\"h\":4}}]}",
                        "",
                        {whole(1, 5, 0, 5, 4), whole(0, 0, 0, 5, 4)}},
        DescriptionCase{"json_hash_trimmed", "sheet.json",
                        "{\"frames\": {" +
                            json_frame("hero/d1/f00", "\"frame\": {\"x\":0,\"y\":0,\"w\":2,\"h\":3}, \"trimmed\": true, "
                                                      "\"spriteSourceSize\": {\"x\":3,\"y\":1,\"w\":2,\"h\":3}, "
                                                      "\"sourceSize\": {\"w\":5,\"h\":4}") +
                            "}, \"meta\": {\"directions\": 2, \"framesPerDirection\": 4, \"origin\": {\"x\":2,\"y\":3}}}",
                        "",
                        {cell(4, 0, 0, 2, 3, 3, 1, 5, 4)}},
        DescriptionCase{"json_hash_without_frames_per_direction", "sheet.json",
                        "{\"frames\": {" + json_frame("hero/d0/f00", "\"frame\": {\"x\":0,\"y\":0,\"w\":2,\"h\":3}") +
                            "}}",
                        "is no frame of a sprite"},
        DescriptionCase{"json_frame_past_its_direction", "sheet.json",
                        "{\"frames\": {" + json_frame("hero/d0/f04", "\"frame\": {\"x\":0,\"y\":0,\"w\":2,\"h\":3}") +
                            "}, \"meta\": {\"directions\": 2, \"framesPerDirection\": 4}}",
                        "is no frame of a sprite"},
        DescriptionCase{"json_rotated", "sheet.json",
                        "{\"frames\": [{\"filename\": \"out-000.png\", \"frame\": {\"x\":0,\"y\":0,\"w\":5,\"h\":4}, "
                        "\"rotated\": true}]}",
                        "is rotated on the sheet"},
        DescriptionCase{"json_scaled", "sheet.json",
                        "{\"frames\": [{\"filename\": \"out-000.png\", \"frame\": {\"x\":0,\"y\":0,\"w\":5,\"h\":4}, "
                        "\"spriteSourceSize\": {\"x\":0,\"y\":0,\"w\":10,\"h\":8}}]}",
                        "is not the size of its \"frame\""},
        DescriptionCase{"json_outside_its_source", "sheet.json",
                        "{\"frames\": [{\"filename\": \"out-000.png\", \"frame\": {\"x\":0,\"y\":0,\"w\":5,\"h\":4}, "
                        "\"spriteSourceSize\": {\"x\":1,\"y\":0,\"w\":5,\"h\":4}, \"sourceSize\": {\"w\":5,\"h\":4}}]}",
                        "lies outside its \"sourceSize\""},
        DescriptionCase{"json_negative_place", "sheet.json",
                        "{\"frames\": [{\"filename\": \"out-000.png\", \"frame\": {\"x\":-1,\"y\":0,\"w\":5,\"h\":4}}]}",
                        "has no \"frame\""},
        DescriptionCase{"json_cut_short", "sheet.json", "{\"frames\": [{\"filename\": \"out-0", "is not JSON text"},
        DescriptionCase{"json_not_an_atlas", "sheet.json", "[1, 2, 3]", "is not JSON text of an atlas"},
        DescriptionCase{"json_deeply_nested", "sheet.json", std::string(100000, '[') + std::string(100000, ']'),
                        "is not JSON text of an atlas"}),
    [](const testing::TestParamInfo<DescriptionCase>& info) { return std::string(info.param.name); });

// A sheet.png without a description is named as not read; without sheet.png, there is no
// sheet, whatever lies beside.
TEST(SheetDescriptions, WithoutTheirPictureOrWithoutADescription) {
    test::TempDir dir;
    sheet_description got;
    test::write_file(dir.file("sheet.txt"), std::vector<uint8_t>(grid.begin(), grid.end()));
    EXPECT_EQ(read_sheet_description(dir.path, got), "");
    EXPECT_TRUE(got.image_path.empty());
    EXPECT_FALSE(got.unread);
    // Removed first, so that the picture added next has no description beside it.
    std::filesystem::remove(dir.file("sheet.txt"));
    test::write_file(dir.file("sheet.png"), {1});
    EXPECT_EQ(read_sheet_description(dir.path, got), "");
    EXPECT_TRUE(got.image_path.empty());
    // Both folders give an empty line and an empty image_path. This flag alone tells a picture
    // lacking its description from a folder without a sheet.
    EXPECT_TRUE(got.unread);
}

// The JSON's meta always gives a shape; sheet.txt beside it says whether the export knew
// one.
TEST(SheetDescriptions, TheShapeIsKnownWhereSheetTxtGivesIt) {
    const std::string json = "{\"frames\": [{\"filename\": \"out-000.png\", \"frame\": {\"x\":0,\"y\":0,\"w\":5,\"h\":4}}],"
                             " \"meta\": {\"directions\": 1, \"framesPerDirection\": 1, \"origin\": {\"x\":0,\"y\":0}}}";
    // Three rounds: the JSON alone, which counts as known; a sheet.txt without directions beside
    // it, which makes the shape unknown; and a sheet.txt that gives them. The first element spells
    // out its type because the braces after it take theirs from it.
    for (const auto& [text, known] : {std::pair<std::string, bool>{"", true}, {grid, false},
                                      {grid + "directions=1\nframes_per_direction=1\norigin_x=0\norigin_y=0\n", true}}) {
        test::TempDir dir;
        test::write_file(dir.file("sheet.png"), {1});
        test::write_file(dir.file("sheet.json"), std::vector<uint8_t>(json.begin(), json.end()));
        // An empty text stands for no sheet.txt at all, not for an empty file.
        if (!text.empty()) {
            test::write_file(dir.file("sheet.txt"), std::vector<uint8_t>(text.begin(), text.end()));
        }
        sheet_description got;
        ASSERT_EQ(read_sheet_description(dir.path, got), "");
        EXPECT_EQ(got.shape_known, known) << text;
    }
}

// Two cells of one frame are refused; a cell outside the sheet is named with its place.
TEST(SheetCells, AreOnTheSheetOncePerFrame) {
    sheet_description sheet;
    sheet.image_path = "d/sheet.png";
    sheet.described_by = "d/sheet.txt";
    // Side by side the two cells end at 5 + 5 = 10, so a sheet of 10 x 4 holds them exactly and
    // one column less cuts into frame 1.
    sheet.cells = {whole(0, 0, 0, 5, 4), whole(1, 5, 0, 5, 4)};
    EXPECT_EQ(check_sheet_cells(sheet, 10, 4), "");
    EXPECT_EQ(check_sheet_cells(sheet, 9, 4),
              "d/sheet.txt: the cell of frame 1 (5 x 4 at 5,0) lies outside d/sheet.png (9 x 4)");
    // Loose files exist for frames 1 and 3 while the sheet describes 0 and 1. The merge has to
    // insert frame 0 in front, add a second file to frame 1 and leave frame 3 alone, with the list
    // still ordered by number.
    std::vector<frame_source> frames{{1, {{"d/out-001.tga", frame_kind::tga}}}, {3, {{"d/out-003.tga", frame_kind::tga}}}};
    ASSERT_EQ(add_sheet_cells(sheet, frames), "");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].number, 0);
    EXPECT_EQ(frames[0].files.size(), 1u);
    EXPECT_EQ(frames[1].number, 1);
    ASSERT_EQ(frames[1].files.size(), 2u);
    // The cell comes after the loose file, and its path carries the frame number, as several
    // frames share one picture.
    EXPECT_EQ(frames[1].files[1].path, "d/sheet.png (frame 1)");
    EXPECT_EQ(frames[2].number, 3);
    // The list already holds frames 0 and 1 from the call above, yet the refusal is about frame 1
    // alone: repeats are looked for among the sheet's own cells.
    sheet.cells.push_back(whole(1, 0, 0, 5, 4));
    EXPECT_EQ(add_sheet_cells(sheet, frames), "d/sheet.txt describes frame 1 twice");
}

// A trimmed cell comes back in its place in the frame, transparent around it; an indexed
// sheet keeps its indices where it has a transparent entry for what is around.
TEST(SheetCells, ATrimmedCellIsPutBackInItsFrame) {
    // One row of three pixels, given both as indices and as RGBA. Entry 0 of the palette has alpha
    // 0, so it can fill the area around a trimmed cell.
    picture sheet;
    sheet.width = 3;
    sheet.height = 1;
    sheet.palette = {{0, 0, 0, 0}, {10, 20, 30, 255}, {40, 50, 60, 255}};
    sheet.indices = {0, 1, 2};
    sheet.rgba = {0, 0, 0, 0, 10, 20, 30, 255, 40, 50, 60, 255};
    picture out;
    // Takes the 2 x 1 pixels from x = 1 and puts them at 1,1 of a 3 x 2 frame. They land at
    // positions 1 * 3 + 1 = 4 and 5, and the four pixels before them stay transparent.
    cut_sheet_cell(sheet, cell(0, 1, 0, 2, 1, 1, 1, 3, 2), out);
    EXPECT_EQ(out.width, 3);
    EXPECT_EQ(out.height, 2);
    EXPECT_EQ(out.indices, (std::vector<uint8_t>{0, 0, 0, 0, 1, 2}));
    EXPECT_EQ(out.rgba, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 10, 20, 30, 255, 40, 50, 60, 255}));
    // no transparent entry: RGBA alone
    sheet.palette[0][3] = 255;
    // The same picture is passed again, still holding the indices of the first cut, so finding
    // none afterwards shows that they were cleared.
    cut_sheet_cell(sheet, cell(0, 1, 0, 2, 1, 1, 1, 3, 2), out);
    EXPECT_TRUE(out.indices.empty());
    // 3 x 2 pixels of four bytes each.
    EXPECT_EQ(out.rgba.size(), 24u);
}

}  // namespace

// A set of sheets described by their grids: each sheet's cells from its own first frame,
// on its own sheet; a grid that counts the set otherwise is refused.
struct SetCase {
    const char* name;
    std::string second;  // sheet-1.txt's lines past its grid
    std::string why;     // the refusal; "" when read, @ the folder
};

void PrintTo(const SetCase& c, std::ostream* out) {
    *out << c.name;
}

class SheetSetsRead : public testing::TestWithParam<SetCase> {};

TEST_P(SheetSetsRead, FromEachSheetsGrid) {
    const SetCase& c = GetParam();
    test::TempDir dir;
    // Sheet 0 holds frames 0 and 1, and sheet 1 holds frame 2 alone. The second text stops after
    // its grid so that each row can finish it with its own count, index or shape.
    const std::string first =
        "cell_width=5\ncell_height=4\ncolumns=2\nrows=1\nframes=2\nfirst_frame=0\nsheets=2\nsheet=0\n";
    const std::string second = "cell_width=5\ncell_height=4\ncolumns=2\nrows=1\nframes=1\nfirst_frame=2\n" + c.second;
    test::write_file(dir.file("sheet-0.png"), {1});
    test::write_file(dir.file("sheet-1.png"), {1});
    test::write_file(dir.file("sheet-0.txt"), std::vector<uint8_t>(first.begin(), first.end()));
    test::write_file(dir.file("sheet-1.txt"), std::vector<uint8_t>(second.begin(), second.end()));
    std::vector<sheet_description> sheets;
    std::vector<std::string> lines;
    const std::string why = read_sheets(dir.path, sheets, lines);
    // Checked before the branch, so it holds for refused rows too: no file in this folder earns a
    // remark.
    EXPECT_TRUE(lines.empty());
    if (!c.why.empty()) {
        std::string want = c.why;
        // The temporary folder is known only at run time, so rows write @ for it. The refusals
        // hold it twice, hence the loop, which goes on searching after each replacement.
        for (std::size_t at = want.find('@'); at != std::string::npos; at = want.find('@', at + 1)) {
            want.replace(at, 1, dir.path);
        }
        // Unlike the table for a single sheet, this one compares the whole line.
        EXPECT_EQ(why, want);
        return;
    }
    ASSERT_EQ(why, "");
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[1].described_by, dir.file("sheet-1.txt"));
    ASSERT_EQ(sheets[1].cells.size(), 1u);
    // Frame 2 is the first of its sheet, so it is expected at 0,0. Counted from frame 0 in two
    // columns it would fall in row 1, at y = 4; the row with two frames per direction checks that
    // a shape does not move it there either.
    const sheet_cell& c2 = sheets[1].cells[0];
    EXPECT_EQ(c2.number, 2);
    EXPECT_EQ(c2.sheet, 1u);
    EXPECT_EQ(c2.x, 0);
    EXPECT_EQ(c2.y, 0);
    ASSERT_EQ(sheets[0].cells.size(), 2u);
    EXPECT_EQ(sheets[0].cells[1].x, 5);
    EXPECT_EQ(sheets[0].cells[1].sheet, 0u);
}

// The folder always holds two pictures. The refused rows have sheet-1.txt claim either a third
// sheet or the index 0, and in both the line quotes the claim next to the files found.
INSTANTIATE_TEST_SUITE_P(
    Table, SheetSetsRead,
    testing::Values(SetCase{"as_the_export_writes_them", "sheets=2\nsheet=1\n", ""},
                    SetCase{"a_shape_that_places_the_cells_by_direction_in_one_sheet",
                            "sheets=2\nsheet=1\ndirections=1\nframes_per_direction=2\n", ""},
                    SetCase{"a_grid_counting_more_sheets", "sheets=3\nsheet=1\n",
                            "@/sheet-1.txt says it is sheet 1 of 3, and @ holds sheet-0.png ... sheet-1.png"},
                    SetCase{"a_grid_of_another_place_in_the_set", "sheets=2\nsheet=0\n",
                            "@/sheet-1.txt says it is sheet 0 of 2, and @ holds sheet-0.png ... sheet-1.png"}),
    [](const testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// Two sheets of a set that describe one frame are named both.
TEST(SheetSetCells, OneFrameOnTwoSheetsIsRefused) {
    std::vector<sheet_description> sheets(2);
    sheets[0].image_path = "d/sheet-0.png";
    sheets[0].described_by = "d/sheet-0.json";
    sheets[1].image_path = "d/sheet-1.png";
    sheets[1].described_by = "d/sheet-1.json";
    sheets[0].cells = {whole(0, 0, 0, 5, 4)};
    sheets[1].cells = {whole(1, 0, 0, 5, 4)};
    // The helper leaves the index at its default, so it is set by hand; it has to match the
    // position in the vector.
    sheets[1].cells[0].sheet = 1;
    std::vector<frame_source> frames;
    ASSERT_EQ(add_set_cells(sheets, frames), "");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].files[0].path, "d/sheet-1.png (frame 1)");
    EXPECT_EQ(frames[1].files[0].cell.sheet, 1u);
    // The number 0 is already on the first sheet. The place differs, which does not matter: the
    // frame number alone makes the clash.
    sheets[1].cells.push_back(whole(0, 5, 0, 5, 4));
    sheets[1].cells.back().sheet = 1;
    // Emptied so that the refusal can come only from the two descriptions, not from what the first
    // call added.
    frames.clear();
    EXPECT_EQ(add_set_cells(sheets, frames), "d/sheet-0.json and d/sheet-1.json both describe frame 0");
}

// Which names in another letter case are sheet files, and get the line.
TEST(SheetNames, InAnotherCaseGetALine) {
    test::TempDir dir;
    // The first three names become sheet names once put in lower case. The others do not, and get
    // no line: a number with a leading zero, a plural, another extension, a dash without a number,
    // and a loose frame. No two names differ by case alone, so they can lie together on a file
    // system that ignores case.
    for (const char* n : {"SHEET.PNG", "Sheet-1.json", "sheet.TXT", "SHEET-01.PNG", "SHEETS.TXT", "SHEET.GIF",
                          "SHEET-.PNG", "OUT-000.PNG"}) {
        test::write_file(dir.file(n), {1});
    }
    std::vector<sheet_description> sheets;
    std::vector<std::string> lines;
    // A name in the wrong case is a remark and not a refusal: the call succeeds and simply finds
    // no sheet.
    ASSERT_EQ(read_sheets(dir.path, sheets, lines), "");
    EXPECT_TRUE(sheets.empty());
    const std::vector<std::string> want{
        dir.file("SHEET.PNG") + " is not read: frame names are in lower case (sheet.png)",
        dir.file("Sheet-1.json") + " is not read: frame names are in lower case (sheet-1.json)",
        dir.file("sheet.TXT") + " is not read: frame names are in lower case (sheet.txt)"};
    // The order counts as well. The lines are expected in the byte order of the names, where
    // capitals come before small letters.
    EXPECT_EQ(lines, want);
}
