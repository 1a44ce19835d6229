// What tests of the command line share: the usage text as the tool prints it, and an
// argv built from strings.
#pragma once

#include <string>
#include <vector>

namespace test {

// Adjacent literals join into one string, from the leading blank line to the last newline.
// Spelling, column spacing and the blank after "(first is 0)" are part of the expected text, so
// change them only together with what the tool prints.
inline const char* const usage_text =
    "\n"
    "syntaxe : cellcut <file.dc6> [options]\n"
    "   options are :\n"
    "      -?           : this help\n"
    "      -v           : verbose mode\n"
    "      -pal <file>  : use a diablo 2 palette\n"
    "\n"
    "      -skill       : check the skills frame to make the body frames\n"
    "                     ex : \"cellcut nenu3.dc6 -skill\" will extract frames of\n"
    "                     nenu3.dc6 and nenu3s.dc6, same size for all bitmaps.\n"
    "                     Skill's dc6 need to be in the same place of body's dc6\n"
    "\n"
    "      -blur        : default method is : raw blit of the skill frames over the\n"
    "                     body frames. With -blur, light them with the skill frames\n"
    "                        . use -blur with the necro and sorc dc6 files\n"
    "                        . for amazon, paladin and so on : don't use it\n"
    "\n"
    "      -back <file> : use a file as a background (instead of a pink color)\n"
    "                     usefull if you need to make a web animated gif file\n"
    "                     need to be the exact size of the resulting bitmap files\n"
    "\n"
    "      -from <x>    : extract from the x frame (first is 0) \n"
    "      -to   <y>    : extract up to the y frame\n";

// An argv of writable strings, program name first, null-terminated like the real one.
struct Args {
    // Owns the characters that argv points into, so it must outlive every use of argv and not be
    // resized after construction.
    std::vector<std::string> text;
    std::vector<char*> argv;
    explicit Args(const std::vector<std::string>& args, const std::string& program = "cellcut") {
        text.push_back(program);
        text.insert(text.end(), args.begin(), args.end());
        // Pointers are taken only once text is complete: a later insertion could reallocate the
        // vector and leave earlier ones dangling.
        for (std::string& s : text) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
    }
    // Counts text rather than argv, which leaves out the closing null: {"-v"} gives argc 2 while
    // argv holds 3 entries.
    int argc() const { return static_cast<int>(text.size()); }
};

}  // namespace test
