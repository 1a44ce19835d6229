// cellcut-batch: converts every DC6 file under a folder, each into a folder of its own,
// one cellcut run per file, several at once.
#include "batch.h"

int main(int argc, char** argv) {
    return batch_main(argc, argv);
}
