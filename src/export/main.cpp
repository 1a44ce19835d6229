// cellcut-export: the frames of a cellcut run as PNG frames, a sheet and animated GIFs.
#include "export.h"

int main(int argc, char** argv) {
    return export_main(argc, argv);
}
