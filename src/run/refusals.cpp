// The words of every refusal of the tool, and the one place they are printed. Standard
// output gets the lines the tool has always printed, byte for byte; standard error the
// reasons and notes it says besides, each after the program's name. The functions that
// refuse only give a code and its values.
#include "cellcut.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

// Formats in two passes: the first call only measures, the second writes into a string of exactly
// that length. For "%lld frames" with 12 the first pass gives 9, the string gets 9 characters, and
// the second call is told 10 to make room for the terminator.
std::string vtext(const char* format, std::va_list args) {
    std::va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy, taken before either
    // call runs.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string out(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    // A negative length is a formatting error and gives an empty string, the same as an empty
    // result; the cast above must not see a negative value, which would become a huge size.
    if (length > 0) {
        // The extra byte is the terminating null, which lands on the null the string already keeps
        // after its last character.
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    }
    va_end(again);
    return out;
}

// The attribute makes the compiler check the arguments against the format, as it does for printf.
// Arguments must therefore be plain C types: strings go in as c_str() and 64-bit numbers through
// ll().
__attribute__((format(printf, 1, 2))) std::string text(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string out = vtext(format, args);
    va_end(args);
    return out;
}

// int64_t is long on some platforms and long long on others, while %lld takes only long long; the
// cast makes one format right on both.
long long ll(int64_t value) {
    return static_cast<long long>(value);
}

// The note that follows a header refused for what shows it is no DC6 file.
std::string not_dc6_line(const refusal& r) {
    return text("%s: not a DC6 file (its header says version %lld and %lld frames; the file has %lld bytes)",
                r.name.c_str(), ll(r.version), ll(r.frames), ll(r.size));
}

// The images of a run refused for their size: "hero.dc6: 4 images of 100 x 100 pixels".
std::string images_of(const refusal& r) {
    return text("%s: %lld %s of %lld x %lld pixels", r.name.c_str(), ll(r.frames), r.frames == 1 ? "image" : "images",
                ll(r.width), ll(r.height));
}

// Makes a complete standard output line, line break included, such as "hero.dc6 : damaged file, 12
// bytes are too few for the file header". Lines for standard error carry no break, since
// write_error_line adds it.
std::string damaged(const refusal& r, const std::string& what) {
    return r.name + " : damaged file, " + what + "\n";
}

void write_error_line(const char* program, const std::string& line) {
    // Standard output is buffered and standard error normally is not, so without this flush a
    // reason could show up ahead of the lines printed before it.
    flush_standard_output();
    std::fputs(program, stderr);
    std::fputs(": ", stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace

// Builds the words and prints nothing; say_refusal does the printing. A code may fill out, err,
// both or neither, and it reads only the fields of the refusal that its message needs, so whoever
// raises a code must set those fields. The switch has no default, which lets the compiler warn
// about a code left without a case.
refusal_lines refusal_text(const refusal& r) {
    refusal_lines said;
    std::string& out = said.out;
    std::vector<std::string>& err = said.err;
    const char* name = r.name.c_str();
    switch (r.code) {
    case refusal_code::none:
    case refusal_code::file_changed_again:
    case refusal_code::end:
        break;
    case refusal_code::not_found:
        out = text("%s not found\n", name);
        break;
    case refusal_code::not_regular_file:
        out = text("%s : not a regular file\n", name);
        break;
    case refusal_code::header_cut_short:
        out = damaged(r, text("%lld bytes are too few for the file header", ll(r.size)));
        break;
    case refusal_code::negative_block_count:
        out = text("not enough memory for %lld block pointers\n", ll(r.frames));
        break;
    case refusal_code::too_many_directions:
        out = damaged(r, text("%lld directions of %lld frames are too many frames", ll(r.directions),
                              ll(r.blockcount)));
        break;
    case refusal_code::pointers_past_the_end:
        // Here frames is the total over the directions and blockcount the number in one direction.
        // The product is spelled out only when there are several directions, for instance 2
        // directions of 8 for 16 pointers.
        out = r.directions > 1 ? damaged(r, text("%lld block pointers (%lld directions of %lld) do not fit in its "
                                                 "%lld bytes",
                                                 ll(r.frames), ll(r.directions), ll(r.blockcount), ll(r.size)))
                               : damaged(r, text("%lld block pointers do not fit in its %lld bytes", ll(r.frames),
                                                 ll(r.size)));
        break;
    case refusal_code::too_many_frames:
        // Standard output gets the same words as a real memory failure; the limit that was
        // actually exceeded is told on standard error.
        out = text("not enough memory for %lld block pointers\n", ll(r.frames));
        err.push_back(text("%s: %lld frames are more than the %lld a file may have", name, ll(r.frames),
                           ll(r.limit)));
        break;
    case refusal_code::no_memory_for_pointers:
        out = text("not enough memory for %lld block pointers\n", ll(r.frames));
        break;
    case refusal_code::no_memory_for_headers:
        out = text("not enough memory for %lld block headers\n", ll(r.frames));
        break;
    case refusal_code::block_outside_file:
        out = damaged(r, text("block %lld at offset %lld lies outside its %lld bytes", ll(r.frame), ll(r.offset),
                              ll(r.size)));
        break;
    case refusal_code::block_header_cut_short:
        out = damaged(r, text("the header of block %lld at offset %lld is cut short by the end of its %lld bytes",
                              ll(r.frame), ll(r.offset), ll(r.size)));
        break;
    case refusal_code::bytes_outside_file:
        err.push_back(text("%s: %lld bytes at offset %lld lie outside its %lld bytes", name, ll(r.bytes),
                           ll(r.offset), ll(r.size)));
        break;
    case refusal_code::file_changed:
        err.push_back(text("%s: the file changed while it was read", name));
        break;
    case refusal_code::no_memory_for_frame:
        err.push_back(text("%s: not enough memory for the data of frame %lld", name, ll(r.frame)));
        break;
    case refusal_code::frame_bitmap:
        out = text("%s : can't create a %lld x %lld bitmap for frame %lld\n", name, ll(r.width), ll(r.height),
                   ll(r.frame));
        break;
    case refusal_code::no_frame:
        out = text("%s : no frame to extract\n", name);
        break;
    case refusal_code::box_too_large:
        out = text("%s : the frames span a box of %lld x %lld pixels, too large to extract\n", name, ll(r.width),
                   ll(r.height));
        break;
    case refusal_code::output_cap_unreadable:
        // The name field holds the text of the setting here, not a file name.
        err.push_back(text("CELLCUT_MAX_OUTPUT=%s: not a size (a number of bytes, or of K, M, G or T)", name));
        break;
    case refusal_code::output_over_cap:
        err.push_back(images_of(r) + text(" would take %lld bytes, more than the %lld a run may write "
                                          "(CELLCUT_MAX_OUTPUT sets another cap)",
                                          ll(r.bytes), ll(r.limit)));
        break;
    case refusal_code::output_over_disk:
        err.push_back(images_of(r) + text(" need %lld bytes of disk, more than the %lld free in the working "
                                          "folder's file system",
                                          ll(r.bytes), ll(r.limit)));
        break;
    case refusal_code::palette_not_opened:
        out = text("can't open palette : %s\n", name);
        break;
    case refusal_code::no_library:
        out = "can't start the graphics library\n";
        break;
    case refusal_code::no_window_mode:
        // render_phase gives this code whenever the start of a window run fails, so when the
        // module could not be opened, start_library has already put the precise reason on standard
        // error.
        out = "can't select a 640 x 480 truecolor graphic mode (24 or 32 bits depth)\n"
              "to convert without a window (no display needed), add -nowindow\n";
        break;
    case refusal_code::box_bitmap:
        out = text("can't create a %lld x %lld bitmap for the box\n", ll(r.width), ll(r.height));
        break;
    case refusal_code::image_not_written:
        out = text("can't write image : %s\n", name);
        // EINVAL is the writer's own refusal: a box larger than a TGA file can describe
        err.push_back(r.error == EINVAL ? text("can't write %s: an image of %lld x %lld pixels does not fit a TGA "
                                               "file",
                                               name, ll(r.width), ll(r.height))
                                        : text("can't write %s: %s", name, std::strerror(r.error)));
        break;
    case refusal_code::standard_output_failed:
        // An error of 0 means no errno value came with the failure, and strerror would then report
        // success, so general words are used instead.
        err.push_back(text("standard output: %s", r.error != 0 ? std::strerror(r.error) : "write error"));
        break;
    case refusal_code::no_memory:
        err.push_back("not enough memory");
        break;
    case refusal_code::failure:
        // The name field carries the whole message, such as the what() text that cellcut_main
        // takes from an exception.
        err.push_back(r.name);
        break;
    case refusal_code::nothing_in_file:
        err.push_back(text("nothing is converted: %s holds no frame", name));
        break;
    case refusal_code::from_past_the_end:
        // Frames count from 0, so the last one is frames - 1: a file of 10 frames ends at frame 9.
        err.push_back(text("nothing is converted: -from %lld is past the last frame of %s (frame %lld)", ll(r.frame),
                           name, ll(r.frames) - 1));
        break;
    case refusal_code::no_palette_given:
        err.push_back("no -pal given: every drawn pixel is black (-pal <file> takes the colours from a Diablo 2 "
                      "palette)");
        break;
    case refusal_code::palette_is_dc6:
        err.push_back(text("-pal %s: a DC6 file, not a palette: its bytes are taken as the colours (-pal takes a "
                           "palette file of 768 bytes, such as pal.dat)",
                           name));
        break;
    case refusal_code::key_wait:
        err.push_back("the last frame is done: press a key in the cellcut window to quit (with -nowindow it converts "
                      "without a window and without a key)");
        break;
    case refusal_code::argument_mistake:
        // The sentence was already composed by mistake_text and travels in the name field.
        err.push_back(r.name);
        break;
    case refusal_code::blur_without_skill:
        err.push_back("-blur does nothing without -skill: it adds a skill file's frames to the body frames");
        break;
    }
    // This note depends on a flag and not on the code, so it can accompany any refusal; added
    // after the switch, it comes last on standard error.
    if (r.not_dc6) {
        err.push_back(not_dc6_line(r));
    }
    return said;
}

// The standard output part goes first, and write_error_line flushes it before the first reason,
// which keeps the two in order on a console. With no reasons to print nothing is flushed here, and
// that is left to the caller.
void say_refusal(const refusal& why, const char* program) {
    const refusal_lines said = refusal_text(why);
    std::fwrite(said.out.data(), 1, said.out.size(), stdout);
    for (const std::string& line : said.err) {
        write_error_line(program, line);
    }
}

// With a place to put it, the reason is stored and nothing is printed, so the caller decides
// whether to say it; with a null pointer it is said at once. The status comes back unchanged, so a
// failing function can refuse and return in one statement.
int refuse(const refusal& reason, refusal* why, int status) {
    if (why) {
        *why = reason;
    } else {
        say_refusal(reason);
    }
    return status;
}
