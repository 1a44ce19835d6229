// cellcut-pack: edited frames packed back into a DC6 file that cellcut converts into the
// same images.
#include "pack.h"

int main(int argc, char** argv) {
    return pack_main(argc, argv);
}
