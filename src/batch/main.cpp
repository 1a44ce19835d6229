// cellcut-batch: converts every DC6 file under a folder, each into a folder of its own,
// one cellcut run per file, several at once.
#include "batch.h"
#include "program.h"

int main(int argc, char** argv) {
    // started by scripts/batch as itself, its lines carry that name
    return run_program({"cellcut-batch", batch_main, true}, argc, argv);
}
