// Input files built in code, and a small disk of its own.
#include "fixtures.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace test {

// Builds DC6 and PNG-like input bytes, words the expected refusal line, and manages a tmpfs whose
// free space can be set. SmallDisk mounts in its constructor and unmounts in its destructor, and
// fill_leaving steers by what free_bytes reports after each write.
Bytes dc6_of(const std::vector<Dc6Frame>& frames) {
    Dc6Builder builder;
    for (const Dc6Frame& f : frames) {
        builder.add(f);
    }
    return builder.build();
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(std::min(size, bytes.size()));
    return bytes;
}

Bytes png_start(std::size_t size, uint8_t fill) {
    Bytes bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R',
                0,    0,   0,   0xF0, 0,   0,    0,    0xF0, 8, 6, 0, 0, 0};
    // The literal is 29 bytes and stops before the header chunk's checksum, so `fill` starts
    // there. A smaller size cuts the header short.
    bytes.resize(size, fill);
    return bytes;
}

std::string not_dc6_line(const std::string& name, const std::string& version, const std::string& frames,
                         std::size_t size) {
    return "cellcut: " + name + ": not a DC6 file (its header says version " + version + " and " + frames +
           " frames; the file has " + std::to_string(size) + " bytes)\n";
}

int64_t free_bytes(const std::string& folder, int64_t* unit) {
    struct statvfs disk;
    if (statvfs(folder.c_str(), &disk) != 0) {
        return -1;
    }
    if (unit) {
        *unit = static_cast<int64_t>(disk.f_frsize);
    }
    // f_bavail leaves out blocks reserved for root, and it is counted in units of f_frsize.
    return static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize);
}

SmallDisk::SmallDisk(uint64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", dir.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted = true;
    } else {
        why = std::strerror(errno);
    }
}

SmallDisk::~SmallDisk() {
    if (mounted && umount(dir.path.c_str()) != 0) {
        // A plain unmount fails while something still uses the disk; the lazy one detaches it from
        // the folder at once. Either way this runs before the member `dir` is destroyed.
        umount2(dir.path.c_str(), MNT_DETACH);
    }
}

bool SmallDisk::fill_leaving(uint64_t left) {
    const int fd = open(dir.file("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        return false;
    }
    const std::vector<char> block(4096, 'f');
    // Free space is measured again after each write, because the file system hands out whole
    // blocks whatever the byte count.
    for (int64_t now = free_bytes(dir.path); now > static_cast<int64_t>(left); now = free_bytes(dir.path)) {
        const uint64_t want = std::min<uint64_t>(block.size(), static_cast<uint64_t>(now) - left);
        if (write(fd, block.data(), want) <= 0) {
            break;
        }
    }
    close(fd);
    // The measurement decides, not the writes: with 4096-byte blocks, asking for 5000 free ends at
    // 4096 and gives false.
    return free_bytes(dir.path) == static_cast<int64_t>(left);
}

}  // namespace test
