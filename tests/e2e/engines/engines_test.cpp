// cellcut-export's atlases in the engines that load them: an 8-direction sprite of 6
// frames exported as three sprites (one sheet; trimmed, padded and extruded over several
// sheets; wrapped rows), played in PixiJS 8 and Phaser 3 in headless Chromium and in the
// preview page from the file system (run.mjs beside this file) and in headless Firefox,
// and Godot's SpriteFrames played in Godot 3 (godot/check.gd) and read back by a reader
// of its text format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "e2e.h"
#include "file_writers.h"

namespace fs = std::filesystem;

namespace {

constexpr int T = test::transparent;
constexpr int directions = 8, per_direction = 6;

test::Rgba palette_colour(int i) {
    return test::Rgba{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>((7 * i + 13) % 256),
                      255};
}

// Frame k of the sprite: a size, a place and pixels of its own (a few of them
// transparent), so that a frame shown in another's place or off by a pixel shows.
test::Dc6Frame sprite_frame(int k) {
    const int width = 6 + (k * 5) % 9, height = 5 + (k * 3) % 7;
    std::vector<std::vector<int>> rows(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = (x + y + k) % 5 == 0 ? T : 10 + (x * 7 + y * 3 + k) % 200;
        }
    }
    return test::frame_of(rows, -4 - k % 5, 3 + k % 4);
}

// The sprite converted by cellcut in `dir`, and each export's folder made of its frames:
// name -> the export's options.
void export_sprites(const test::TempDir& dir, const std::map<std::string, std::vector<std::string>>& exports) {
    test::Dc6Builder body;
    for (int k = 0; k < directions * per_direction; ++k) {
        body.add(sprite_frame(k));
    }
    body.directions = directions;
    body.unknown3 = directions;
    test::write_file(dir.file("hero.dc6"), body.build());
    test::write_file(dir.file("p.pal"), test::palette_file(palette_colour));
    test::RunSettings settings;
    settings.display = test::DisplayMode::none;
    settings.timeout_seconds = 120;
    test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-pal", "p.pal", "-nowindow"}, settings);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& [name, options] : exports) {
        const fs::path folder = fs::path(dir.path) / name;
        fs::create_directory(folder);
        for (const auto& entry : fs::directory_iterator(dir.path)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind("out-", 0) == 0 || file == "hero.dc6") {
                fs::copy_file(entry.path(), folder / file);
            }
        }
        std::vector<std::string> args{name, "--png", "--like", name + "/hero.dc6"};
        args.insert(args.end(), options.begin(), options.end());
        test::RunSettings quiet;
        quiet.display = test::DisplayMode::none;
        test::RunResult e = test::run_program(CELLCUT_EXPORT_BINARY, dir, args, quiet);
        ASSERT_EQ(e.error, "");
        ASSERT_EQ(e.status, 0) << name << ":\n" << e.out << e.err;
    }
}

const std::map<std::string, std::vector<std::string>> three_sprites{
    // one sheet of a row per direction
    {"hero", {"--json", "--html", "--godot", "--name", "hero"}},
    // trimmed, 2 pixels apart and extruded by 1, on sheets of at most 64 x 64
    {"knight", {"--json", "--html", "--godot", "--name", "knight", "--trim", "--padding", "2", "--extrude", "1",
                "--max-size", "64"}},
    // named after its folder; each direction's row wrapped onto two, three directions a sheet
    {"mage", {"--json", "--max-size", "100", "--padding", "1"}},
};

TEST(Engines, PlayEveryDirectionWithEachFrameOnItsOrigin) {
    ASSERT_TRUE(fs::exists(CELLCUT_ENGINES_DIR "/node_modules/playwright-core/package.json"))
        << "the engines' packages are not installed: npm ci in " CELLCUT_ENGINES_DIR " (scripts/test does it)";
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(export_sprites(dir, three_sprites));
    // CELLCUT_KEEP_ENGINES=FOLDER keeps the exports there, to be looked at in a browser
    if (const char* keep = std::getenv("CELLCUT_KEEP_ENGINES")) {
        fs::copy(dir.path, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    ASSERT_TRUE(fs::exists(dir.file("knight/sheet-1.json"))) << "the knight's sheets must be more than one";
    ASSERT_TRUE(fs::exists(dir.file("mage/sheet-2.json")));
    test::RunSettings settings;
    settings.display = test::DisplayMode::none;
    settings.timeout_seconds = 110;
    test::RunResult r = test::run_program("/usr/bin/env", dir,
                                          {"node", CELLCUT_ENGINES_DIR "/run.mjs", "hero", "knight", "mage"}, settings);
    EXPECT_EQ(r.status, 0) << r.describe() << "\n" << r.out << r.err;
    // three engines' pages and two previews
    EXPECT_NE(r.out.find("\n5 passed, 0 failed\n"), std::string::npos) << r.out << r.err;
}

// ---- Godot's SpriteFrames, read as its text resources are ----

struct Rect {
    long x, y, w, h;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

struct GodotFrames {
    std::string header;
    std::map<int, std::string> sheets;  // ext_resource id -> path
    struct Atlas {
        int sheet = 0;
        Rect region{}, margin{};
        bool filter_clip = false;
    };
    std::map<int, Atlas> atlases;  // sub_resource id -> texture
    struct Animation {
        std::string name;
        std::vector<int> frames;  // sub_resource ids
        bool loop = false;
        double speed = 0;
    };
    std::vector<Animation> animations;
};

Rect rect_of(const std::string& value) {
    std::smatch m;
    const std::regex rect(R"re(^Rect2\( (-?\d+), (-?\d+), (-?\d+), (-?\d+) \)$)re");
    if (!std::regex_match(value, m, rect)) {
        throw std::runtime_error("not a Rect2: " + value);
    }
    return Rect{std::stol(m[1]), std::stol(m[2]), std::stol(m[3]), std::stol(m[4])};
}

// Reads the sections of a .tres file: [gd_resource], [ext_resource], [sub_resource
// type="AtlasTexture"] with atlas, region, margin and filter_clip, and [resource] with an
// animations array of dictionaries. Anything else is a fault of the file.
GodotFrames read_tres(const std::string& text) {
    GodotFrames g;
    std::istringstream in(text);
    std::string line, section;
    int sub = 0;
    const std::regex ext(R"re(^\[ext_resource path="([^"]+)" type="Texture" id=(\d+)\]$)re");
    const std::regex subres(R"re(^\[sub_resource type="AtlasTexture" id=(\d+)\]$)re");
    const std::regex key(R"re(^(\w+) = (.*)$)re");
    std::smatch m;
    std::string animations;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        if (line.rfind("[gd_resource ", 0) == 0) {
            g.header = line;
            section = "head";
        } else if (std::regex_match(line, m, ext)) {
            g.sheets[std::stoi(m[2])] = m[1];
            section = "ext";
        } else if (std::regex_match(line, m, subres)) {
            sub = std::stoi(m[1]);
            g.atlases[sub];
            section = "sub";
        } else if (line == "[resource]") {
            section = "resource";
        } else if (section == "sub" && std::regex_match(line, m, key)) {
            GodotFrames::Atlas& a = g.atlases[sub];
            const std::string name = m[1], value = m[2];
            std::smatch e;
            if (name == "atlas" && std::regex_match(value, e, std::regex(R"re(^ExtResource\( (\d+) \)$)re"))) {
                a.sheet = std::stoi(e[1]);
            } else if (name == "region") {
                a.region = rect_of(value);
            } else if (name == "margin") {
                a.margin = rect_of(value);
            } else if (name == "filter_clip" && value == "true") {
                a.filter_clip = true;
            } else {
                throw std::runtime_error("unknown line of an AtlasTexture: " + line);
            }
        } else if (section == "resource") {
            animations += line + "\n";
        } else {
            throw std::runtime_error("a line out of place: " + line);
        }
    }
    // animations = [ {\n"frames": [ SubResource( 1 ), ... ],\n"loop": true,\n"name": "...",\n"speed": 10.0\n}, ... ]
    const std::regex animation(
        R"re(\{\n"frames": \[ ([^\]]*) \],\n"loop": (true|false),\n"name": "([^"]*)",\n"speed": ([0-9.]+)\n\})re");
    if (animations.rfind("animations = [ ", 0) != 0) {
        throw std::runtime_error("no animations in [resource]: " + animations);
    }
    for (std::sregex_iterator it(animations.begin(), animations.end(), animation), end; it != end; ++it) {
        GodotFrames::Animation a;
        a.name = (*it)[3];
        a.loop = (*it)[2] == "true";
        a.speed = std::stod((*it)[4]);
        const std::string frames = (*it)[1];
        const std::regex one(R"re(SubResource\( (\d+) \))re");
        for (std::sregex_iterator f(frames.begin(), frames.end(), one); f != std::sregex_iterator(); ++f) {
            a.frames.push_back(std::stoi((*f)[1]));
        }
        g.animations.push_back(a);
    }
    return g;
}

// Every value of a JSON file as Python's json module reads it: path=value lines.
std::map<std::string, std::string> json_values(const test::TempDir& dir, const std::string& path) {
    const std::string script =
        "import json, sys\n"
        "def walk(path, value, out):\n"
        "    if isinstance(value, dict):\n"
        "        for key in value:\n"
        "            walk(path + '|' + key if path else key, value[key], out)\n"
        "    elif isinstance(value, list):\n"
        "        out.append('%s=list %d' % (path, len(value)))\n"
        "        for k, item in enumerate(value):\n"
        "            walk('%s|%d' % (path, k), item, out)\n"
        "    else:\n"
        "        out.append('%s=%s' % (path, json.dumps(value)))\n"
        "out = []\n"
        "walk('', json.load(open(sys.argv[1])), out)\n"
        "print('\\n'.join(out))\n";
    test::RunSettings settings;
    settings.display = test::DisplayMode::none;
    test::RunResult r = test::run_program("/usr/bin/python3", dir, {"-I", "-c", script, path}, settings);
    if (r.status != 0) {
        throw std::runtime_error("Python's json cannot read " + path + ":\n" + r.err);
    }
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// preview.html of the bundled sample opened from the file system in Firefox (headless, a
// screenshot once the page has loaded): the page runs there, showing one of the frames at
// its zoom of 3, each drawn pixel a 3 x 3 block of its colour (the origin's cross covers
// a few).
TEST(Engines, FirefoxShowsThePreviewPageFromTheFileSystem) {
    test::TempDir dir;
    const std::string examples = CELLCUT_ENGINES_DIR "/../../../examples";
    test::RunSettings settings;
    settings.display = test::DisplayMode::none;
    settings.timeout_seconds = 120;
    fs::create_directory(dir.file("hero"));
    test::RunResult converted = test::run_program(
        CELLCUT_BINARY, dir, {examples + "/hero.dc6", "-pal", examples + "/hero.pal", "-nowindow"}, settings);
    ASSERT_EQ(converted.status, 0) << converted.err;
    for (int k = 0; k < 8; ++k) {
        const std::string name = "out-00" + std::to_string(k) + ".tga";
        fs::rename(dir.file(name), dir.file("hero/" + name));
    }
    test::RunResult exported = test::run_program(
        CELLCUT_EXPORT_BINARY, dir, {"hero", "--png", "--html", "--like", examples + "/hero.dc6"}, settings);
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string page = "file://" + dir.path + "/hero/preview.html";
    test::RunResult shot = test::run_program(
        "/usr/bin/env", dir,
        {"HOME=" + dir.path, "firefox-esr", "--headless", "--screenshot", dir.file("shot.png"), "--window-size=800,600",
         page},
        settings);
    ASSERT_EQ(shot.error, "");
    ASSERT_EQ(shot.status, 0) << shot.out << shot.err;
    const char* script =
        "import sys\n"
        "from PIL import Image\n"
        "shot = Image.open(sys.argv[1]).convert('RGB')\n"
        "sw, sh = shot.size\n"
        "sp = shot.load()\n"
        "zoom = 3\n"
        "for k in range(8):\n"
        "    frame = Image.open('%s/out-%03d.png' % (sys.argv[2], k)).convert('RGBA')\n"
        "    fp = frame.load()\n"
        "    drawn = [(x, y, fp[x, y][:3]) for y in range(frame.height) for x in range(frame.width)\n"
        "             if fp[x, y][3] == 255]\n"
        "    x0, y0, c0 = drawn[0]\n"
        "    for sy in range(sh):\n"
        "        for sx in range(sw):\n"
        "            if sp[sx, sy] != c0:\n"
        "                continue\n"
        "            ox, oy = sx - zoom * x0, sy - zoom * y0\n"
        "            if ox < 0 or oy < 0 or ox + zoom * frame.width > sw or oy + zoom * frame.height > sh:\n"
        "                continue\n"
        "            same = sum(1 for x, y, c in drawn if all(sp[ox + zoom * x + i, oy + zoom * y + j] == c\n"
        "                                                   for i in range(zoom) for j in range(zoom)))\n"
        "            if same >= 0.95 * len(drawn):\n"
        "                print('frame', k, 'at', ox, oy, same, 'of', len(drawn))\n"
        "                sys.exit(0)\n"
        "print('no frame of the sprite on the page')\n"
        "sys.exit(1)\n";
    test::RunResult r = test::run_program("/usr/bin/python3", dir,
                                          {"-I", "-c", script, dir.file("shot.png"), dir.file("hero")}, settings);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The .tres of each sprite holds what its JSON atlases hold: an animation a direction in
// frame order at the GIF's rate, looping, each frame its sheet's region of the frame with
// the margin that makes the origin the centre of the texture (where a centred
// AnimatedSprite puts its position).
TEST(Engines, GodotSpriteFramesHoldTheAtlasWithTheOriginAtTheCentre) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(export_sprites(dir, three_sprites));
    for (const std::string sprite : {"hero", "knight"}) {
        SCOPED_TRACE(sprite);
        std::ifstream in(dir.file(sprite + "/sheet.tres"));
        std::stringstream text;
        text << in.rdbuf();
        const GodotFrames g = read_tres(text.str());
        EXPECT_NE(g.header.find("type=\"SpriteFrames\""), std::string::npos) << g.header;
        EXPECT_NE(g.header.find("format=2"), std::string::npos) << g.header;
        // the JSON atlases, sheet by sheet
        std::vector<std::string> jsons;
        for (int k = 0; fs::exists(dir.file(sprite + "/sheet-" + std::to_string(k) + ".json")); ++k) {
            jsons.push_back(sprite + "/sheet-" + std::to_string(k) + ".json");
        }
        if (jsons.empty()) {
            jsons.push_back(sprite + "/sheet.json");
        }
        ASSERT_EQ(g.sheets.size(), jsons.size());
        std::map<std::string, std::map<std::string, std::string>> atlas;  // frame name -> its values
        std::map<std::string, std::string> sheet_of;
        long ox = 0, oy = 0, cw = 0, ch = 0;
        for (size_t k = 0; k < jsons.size(); ++k) {
            const auto values = json_values(dir, jsons[k]);
            EXPECT_EQ("\"" + g.sheets.at(static_cast<int>(k) + 1) + "\"", values.at("meta|image"))
                << "the resource's sheets in the atlases' order";
            ox = std::stol(values.at("meta|origin|x"));
            oy = std::stol(values.at("meta|origin|y"));
            for (const auto& [path, value] : values) {
                const size_t bar = path.find('|', 7);
                if (path.rfind("frames|", 0) == 0 && bar != std::string::npos) {
                    atlas[path.substr(7, bar - 7)][path.substr(bar + 1)] = value;
                    sheet_of[path.substr(7, bar - 7)] = std::to_string(k + 1);
                }
            }
        }
        ASSERT_EQ(g.animations.size(), static_cast<size_t>(directions));
        size_t seen = 0;
        for (int d = 0; d < directions; ++d) {
            const GodotFrames::Animation& a = g.animations[static_cast<size_t>(d)];
            EXPECT_EQ(a.name, sprite + "/d" + std::to_string(d));
            EXPECT_TRUE(a.loop);
            EXPECT_DOUBLE_EQ(a.speed, 10.0) << "10 hundredths a frame";
            ASSERT_EQ(a.frames.size(), static_cast<size_t>(per_direction));
            for (int f = 0; f < per_direction; ++f) {
                const std::string name = sprite + "/d" + std::to_string(d) + "/f0" + std::to_string(f);
                ASSERT_EQ(atlas.count(name), 1u) << name;
                const auto& v = atlas[name];
                const GodotFrames::Atlas& t = g.atlases.at(a.frames[static_cast<size_t>(f)]);
                ++seen;
                cw = std::stol(v.at("sourceSize|w"));
                ch = std::stol(v.at("sourceSize|h"));
                EXPECT_EQ(std::to_string(t.sheet), sheet_of[name]) << name;
                EXPECT_EQ(t.region, (Rect{std::stol(v.at("frame|x")), std::stol(v.at("frame|y")),
                                          std::stol(v.at("frame|w")), std::stol(v.at("frame|h"))}))
                    << name;
                // the texture: margin.x + trim offset + origin ... the origin at its centre
                const long tw = t.margin.w + t.region.w, th = t.margin.h + t.region.h;
                EXPECT_EQ(tw % 2, 0) << name << ": the centre falls between pixels";
                EXPECT_EQ(th % 2, 0) << name;
                EXPECT_EQ(t.margin.x - std::stol(v.at("spriteSourceSize|x")) + ox, tw / 2) << name;
                EXPECT_EQ(t.margin.y - std::stol(v.at("spriteSourceSize|y")) + oy, th / 2) << name;
                EXPECT_GE(t.margin.x, 0);
                EXPECT_GE(t.margin.y, 0);
                EXPECT_TRUE(t.filter_clip);
            }
        }
        EXPECT_EQ(seen, g.atlases.size()) << "a texture for every frame and no other";
        EXPECT_GT(cw, 0);
        EXPECT_GT(ch, 0);
    }
}

// Godot 3 (Debian's godot3) loads each sprite's sheet.tres in a project, once its editor
// has imported the sheets as any texture, and plays every direction on an AnimatedSprite:
// check.gd compares each frame drawn with its PNG frame, the node's position on the origin.
TEST(Engines, Godot3PlaysEveryDirectionWithEachFrameOnItsOrigin) {
    ASSERT_TRUE(fs::exists("/usr/bin/godot3")) << "godot3 is not installed (scripts/test installs it)";
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(export_sprites(dir, three_sprites));
    const fs::path project = fs::path(dir.path) / "project";
    fs::create_directories(project);
    fs::create_directories(dir.file("home"));
    test::write_file(dir.file("project/project.godot"),
                     std::vector<uint8_t>{'c', 'o', 'n', 'f', 'i', 'g', '_', 'v', 'e', 'r', 's', 'i', 'o', 'n', '=', '4', '\n'});
    fs::copy_file(CELLCUT_ENGINES_DIR "/godot/check.gd", project / "check.gd");
    for (const std::string sprite : {"hero", "knight"}) {
        fs::create_directory(project / sprite);
        for (const auto& entry : fs::directory_iterator(dir.file(sprite))) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".png" || ext == ".tres") {
                fs::copy_file(entry.path(), project / sprite / entry.path().filename());
            }
        }
    }
    test::RunSettings settings;
    settings.answer_prompt = false;
    settings.timeout_seconds = 90;
    settings.extra_env = {"HOME=" + dir.file("home"), "XDG_CONFIG_HOME=" + dir.file("home"),
                          "XDG_DATA_HOME=" + dir.file("home"), "XDG_CACHE_HOME=" + dir.file("home")};
    // the editor imports the project's images and quits (Godot 3.2's may abort on its way
    // out, after the imports: they are what counts)
    test::RunResult imported = test::run_program("/usr/bin/godot3", dir, {"--path", project.string(), "-e", "--quit"},
                                                 settings);
    ASSERT_TRUE(fs::exists(project / "hero/sheet.png.import")) << imported.describe() << "\n" << imported.err;
    ASSERT_TRUE(fs::exists(project / "knight/sheet-1.png.import")) << imported.describe() << "\n" << imported.err;
    for (const std::string sprite : {"hero", "knight"}) {
        SCOPED_TRACE(sprite);
        const auto meta = json_values(dir, sprite + (sprite == "hero" ? "/sheet.json" : "/sheet-0.json"));
        const std::string first = sprite + "/d0/f00";
        test::RunSettings play = settings;
        play.extra_env.insert(play.extra_env.end(),
                              {"SPRITE=" + sprite, "ORIGIN_X=" + meta.at("meta|origin|x"),
                               "ORIGIN_Y=" + meta.at("meta|origin|y"),
                               "FRAMES_PER_DIRECTION=" + meta.at("meta|framesPerDirection"),
                               "CELL_W=" + meta.at("frames|" + first + "|sourceSize|w"),
                               "CELL_H=" + meta.at("frames|" + first + "|sourceSize|h")});
        test::RunResult r = test::run_program("/usr/bin/godot3", dir, {"--path", project.string(), "-s", "check.gd"}, play);
        EXPECT_EQ(r.status, 0) << r.describe() << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("48 frames compared, 0 off"), std::string::npos) << r.out;
    }
}

}  // namespace
