// cellcut: turns the frames of a DC6 sprite file into TGA images of one common size.
#include "cellcut.h"
#include "program.h"

int main(int argc, char** argv) {
    return run_program({"cellcut", cellcut_main}, argc, argv);
}
