// cellcut-pack: edited frames packed back into a DC6 file that cellcut converts into the
// same images.
#include "pack.h"
#include "program.h"

int main(int argc, char** argv) {
    return run_program({"cellcut-pack", pack_main}, argc, argv);
}
