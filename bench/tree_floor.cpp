// The least a batch's output can cost, written without any of cellcut's code and
// without the graphics library: a tree a batch wrote (folders of images, and whatever
// else lies in them) is read into memory, then made again under DEST by THREADS threads,
// each taking the next folder not yet taken: the folder made (and its parents, where the
// threads that took them have not made them yet), then each of its files written as an unnamed file
// (O_TMPFILE), linked to its name (linkat) and closed, as cellcut puts a file in place.
// Prints "seconds=S" for the making alone (the reading is not the floor's).
// Usage: cellcut_tree_floor THREADS SOURCE DEST   (DEST must not exist)
// Exit status: 0 when every folder and file was made, 1 otherwise, 2 for a wrong call.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

struct file {
    std::string name;
    std::vector<unsigned char> bytes;
};

struct folder {
    std::string path;  // relative to the tree's top, "" for the top itself
    std::vector<file> files;
};

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool read_whole(const std::string& path, std::vector<unsigned char>& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info;
    bool whole = fstat(fd, &info) == 0;
    if (whole) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        whole = done == bytes.size();
    }
    close(fd);
    return whole;
}

// Every folder under `top` (parents before their children) with its files, in memory.
bool read_tree(const std::string& top, const std::string& relative, std::vector<folder>& folders) {
    const std::string here = relative.empty() ? top : top + "/" + relative;
    DIR* dir = opendir(here.c_str());
    if (!dir) {
        std::fprintf(stderr, "cellcut_tree_floor: cannot read %s: %s\n", here.c_str(), std::strerror(errno));
        return false;
    }
    folders.push_back(folder{relative, {}});
    const size_t mine = folders.size() - 1;
    std::vector<std::string> below;
    bool whole = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info;
        const std::string path = here + "/" + name;
        if (lstat(path.c_str(), &info) != 0) {
            whole = false;
        } else if (S_ISDIR(info.st_mode)) {
            below.push_back(relative.empty() ? name : relative + "/" + name);
        } else if (S_ISREG(info.st_mode)) {
            file f{name, {}};
            whole = read_whole(path, f.bytes) && whole;
            folders[mine].files.push_back(std::move(f));
        }
    }
    closedir(dir);
    for (const std::string& sub : below) {
        whole = read_tree(top, sub, folders) && whole;
    }
    return whole;
}

bool write_unnamed(int dir, const file& f) {
    const int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    const unsigned char* p = f.bytes.data();
    size_t left = f.bytes.size();
    bool written = true;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n <= 0) {
            written = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (written) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        written = linkat(AT_FDCWD, path, dir, f.name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    return close(fd) == 0 && written;
}

struct shared_work {
    const std::vector<folder>* folders;
    std::string dest;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
};

// Makes the folders it takes (a folder's parents are listed before it and made first by
// whoever took them; one not there yet is made here too) and writes their files.
void make_folders(shared_work& work) {
    for (;;) {
        const size_t k = work.next.fetch_add(1);
        if (k >= work.folders->size() || work.failed) {
            return;
        }
        const folder& f = (*work.folders)[k];
        const std::string path = f.path.empty() ? work.dest : work.dest + "/" + f.path;
        for (size_t slash = path.find('/', work.dest.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            if (mkdir(path.substr(0, slash).c_str(), 0777) != 0 && errno != EEXIST) {
                work.failed = true;
            }
        }
        if (!f.path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "cellcut_tree_floor: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
            work.failed = true;
            return;
        }
        const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) {
            work.failed = true;
            return;
        }
        for (const file& one : f.files) {
            if (!write_unnamed(dir, one)) {
                std::fprintf(stderr, "cellcut_tree_floor: cannot write %s/%s: %s\n", path.c_str(), one.name.c_str(),
                             std::strerror(errno));
                work.failed = true;
                break;
            }
        }
        close(dir);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc == 4 ? std::atoi(argv[1]) : 0;
    if (threads < 1 || threads > 1024) {
        std::fprintf(stderr, "usage: %s THREADS SOURCE DEST\n", argv[0]);
        return 2;
    }
    std::vector<folder> folders;
    if (!read_tree(argv[2], "", folders)) {
        return 1;
    }
    shared_work work;
    work.folders = &folders;
    work.dest = argv[3];
    const double started = now();
    if (mkdir(argv[3], 0777) != 0) {
        std::fprintf(stderr, "cellcut_tree_floor: cannot make %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    std::vector<std::thread> running;
    for (int t = 1; t < threads; ++t) {
        running.emplace_back(make_folders, std::ref(work));
    }
    make_folders(work);
    for (std::thread& thread : running) {
        thread.join();
    }
    const double took = now() - started;
    if (work.failed) {
        return 1;
    }
    std::printf("seconds=%.6f\n", took);
    return 0;
}
