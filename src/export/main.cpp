// cellcut-export: the frames of a cellcut run as PNG frames, a sheet and animated GIFs.
#include "export.h"
#include "program.h"

int main(int argc, char** argv) {
    return run_program({"cellcut-export", export_main}, argc, argv);
}
