// The least a conversion's output can cost, written without any of cellcut's code and
// without the graphics library: the images a cellcut run wrote are read into memory first,
// then written again under the same names in the working folder, each with
//   -plain    one open, one write and one close (a new file under its name), or
//   -unnamed  a file opened without a name in the folder (O_TMPFILE), one write, a link
//             to its name (linkat through /proc/self/fd) and a close, as cellcut puts a
//             file in place whole;
//   -memcpy   no file at all: each image copied into a buffer of the thread's own, the
//             bound that memory itself sets.
// With THREADS, that many threads share the images, each taking the next one not yet
// taken; each first copies the image into a buffer of its own and writes from there, as
// the tool writes from a box it has just drawn.
// Built as cellcut_floor_window (FLOOR_WINDOW), it opens a 640 x 480 window with Xlib
// before the first write and waits for a key in it after the last: the floor of a run
// with a window.
// The time spent before the first write (reading the images) and waiting for the key is
// not the floor's: it is appended, in nanoseconds, one line each, to the file named by
// CELLCUT_BENCH_KEYWAIT_FILE, which cellcut_bench_run takes off the run's time.
// Usage: cellcut_floor -plain|-unnamed|-memcpy SOURCE_FOLDER [THREADS]
// Exit status: 0 when every image was read and written, 1 otherwise, 2 for a wrong call.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#if defined(FLOOR_WINDOW)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

const char* program = "cellcut_floor";

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void take_off(long long ns) {
    const char* path = std::getenv("CELLCUT_BENCH_KEYWAIT_FILE");
    if (!path || !*path) {
        return;
    }
    if (std::FILE* out = std::fopen(path, "a")) {
        std::fprintf(out, "%lld\n", ns);
        std::fclose(out);
    }
}

struct image {
    char name[64];
    unsigned char* bytes;
    size_t size;
};

// out-NNN.tga, of three digits or more: the names cellcut gives its images.
bool is_image_name(const char* name) {
    if (std::strncmp(name, "out-", 4) != 0) {
        return false;
    }
    const char* p = name + 4;
    size_t digits = 0;
    while (p[digits] >= '0' && p[digits] <= '9') {
        ++digits;
    }
    return digits >= 3 && std::strcmp(p + digits, ".tga") == 0 && std::strlen(name) < sizeof(image{}.name);
}

// Image names in the order cellcut writes them: by frame index.
int by_index(const void* a, const void* b) {
    const char* x = static_cast<const image*>(a)->name;
    const char* y = static_cast<const image*>(b)->name;
    const size_t lx = std::strlen(x);
    const size_t ly = std::strlen(y);
    return lx != ly ? (lx < ly ? -1 : 1) : std::strcmp(x, y);
}

bool read_into(int folder, image& im, unsigned char* to) {
    const int fd = openat(folder, im.name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < im.size) {
        const ssize_t n = read(fd, to + done, im.size - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    im.bytes = to;
    return done == im.size;
}

// Every image of the folder, in memory, in the order of their frame indices. The bytes
// lie in one mapping of huge pages where the system has them, so that giving them back
// at the end costs next to nothing (the kernel frees a mapping page by page as the
// process ends, and that would count as the floor's time). Null (after a message) when
// one cannot be read.
image* read_images(const char* source, size_t& count) {
    DIR* dir = opendir(source);
    if (!dir) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, source, std::strerror(errno));
        return nullptr;
    }
    size_t capacity = 64;
    image* images = static_cast<image*>(std::malloc(capacity * sizeof(image)));
    count = 0;
    size_t total = 0;
    bool whole = images != nullptr;
    while (whole) {
        const dirent* entry = readdir(dir);
        if (!entry) {
            break;
        }
        struct stat info;
        if (!is_image_name(entry->d_name) || fstatat(dirfd(dir), entry->d_name, &info, 0) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        if (count == capacity) {
            capacity *= 2;
            image* more = static_cast<image*>(std::realloc(images, capacity * sizeof(image)));
            if (!more) {
                whole = false;
                break;
            }
            images = more;
        }
        image& im = images[count++];
        std::snprintf(im.name, sizeof im.name, "%s", entry->d_name);
        im.size = static_cast<size_t>(info.st_size);
        total += im.size;
    }
    void* memory = MAP_FAILED;
    if (whole && count > 0) {
        memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (memory != MAP_FAILED) {
        madvise(memory, total, MADV_HUGEPAGE);
        std::qsort(images, count, sizeof(image), by_index);
        unsigned char* to = static_cast<unsigned char*>(memory);
        for (size_t k = 0; k < count && whole; ++k) {
            if (!read_into(dirfd(dir), images[k], to)) {
                std::fprintf(stderr, "%s: cannot read %s/%s\n", program, source, images[k].name);
                whole = false;
            }
            to += images[k].size;
        }
    } else if (whole && count > 0) {
        std::fprintf(stderr, "%s: no memory for %zu bytes of images\n", program, total);
        whole = false;
    }
    closedir(dir);
    if (!whole || count == 0) {
        if (whole) {
            std::fprintf(stderr, "%s: no out-NNN.tga in %s\n", program, source);
        }
        std::free(images);
        return nullptr;
    }
    return images;
}

bool write_all(int fd, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_plain(const image& im) {
    const int fd = open(im.name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    const bool written = write_all(fd, im.bytes, im.size);
    return close(fd) == 0 && written;
}

bool write_unnamed(const image& im) {
    const int fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool written = write_all(fd, im.bytes, im.size);
    if (written) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        written = linkat(AT_FDCWD, path, AT_FDCWD, im.name, AT_SYMLINK_FOLLOW) == 0;
    }
    return close(fd) == 0 && written;
}

#if defined(FLOOR_WINDOW)
struct window {
    Display* display = nullptr;
    Window id = 0;
};

// A 640 x 480 window, mapped and shown, that takes key presses.
bool open_window(window& w) {
    w.display = XOpenDisplay(nullptr);
    if (!w.display) {
        return false;
    }
    const int screen = DefaultScreen(w.display);
    w.id = XCreateSimpleWindow(w.display, RootWindow(w.display, screen), 0, 0, 640, 480, 0,
                               BlackPixel(w.display, screen), BlackPixel(w.display, screen));
    XStoreName(w.display, w.id, "cellcut_floor_window");
    XSelectInput(w.display, w.id, KeyPressMask | StructureNotifyMask);
    XMapWindow(w.display, w.id);
    XEvent event;
    do {
        XNextEvent(w.display, &event);
    } while (event.type != MapNotify);
    return true;
}

void wait_for_key(window& w) {
    XEvent event;
    do {
        XNextEvent(w.display, &event);
    } while (event.type != KeyPress);
    XCloseDisplay(w.display);
}
#endif

// What the threads share: the images, the next one to take and whether any failed.
struct shared_work {
    const image* images;
    size_t count;
    size_t largest;
    int mode;  // 0 plain, 1 unnamed, 2 memcpy
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
};

void write_images(shared_work& work) {
    unsigned char* own = static_cast<unsigned char*>(std::malloc(work.largest));
    if (!own) {
        work.failed = true;
        return;
    }
    for (;;) {
        const size_t k = work.next.fetch_add(1);
        if (k >= work.count || work.failed) {
            break;
        }
        image im = work.images[k];
        std::memcpy(own, im.bytes, im.size);
        im.bytes = own;
        if (work.mode == 2) {
            // keep the copy from being taken out
            asm volatile("" : : "r"(own) : "memory");
            continue;
        }
        if (!(work.mode == 0 ? write_plain(im) : write_unnamed(im))) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", program, im.name, std::strerror(errno));
            work.failed = true;
        }
    }
    std::free(own);
}

}  // namespace

int main(int argc, char** argv) {
    const long long started = now_ns();
    program = argv[0];
    int mode = -1;
    if (argc == 3 || argc == 4) {
        mode = std::strcmp(argv[1], "-plain") == 0 ? 0
               : std::strcmp(argv[1], "-unnamed") == 0 ? 1
               : std::strcmp(argv[1], "-memcpy") == 0 ? 2
                                                       : -1;
    }
    const int threads = argc == 4 ? std::atoi(argv[3]) : 0;
    if (mode < 0 || (argc == 4 && (threads < 1 || threads > 1024))) {
        std::fprintf(stderr, "usage: %s -plain|-unnamed|-memcpy SOURCE_FOLDER [THREADS]\n", program);
        return 2;
    }
    size_t count = 0;
    image* images = read_images(argv[2], count);
    if (!images) {
        return 1;
    }
    take_off(now_ns() - started);

#if defined(FLOOR_WINDOW)
    window w;
    if (!open_window(w)) {
        std::fprintf(stderr, "%s: no window\n", program);
        return 1;
    }
#endif
    if (threads == 0) {
        for (size_t k = 0; k < count; ++k) {
            const bool done = mode == 0 ? write_plain(images[k]) : mode == 1 ? write_unnamed(images[k]) : true;
            if (!done) {
                std::fprintf(stderr, "%s: cannot write %s: %s\n", program, images[k].name, std::strerror(errno));
                return 1;
            }
        }
    } else {
        shared_work work;
        work.images = images;
        work.count = count;
        work.largest = 0;
        for (size_t k = 0; k < count; ++k) {
            work.largest = images[k].size > work.largest ? images[k].size : work.largest;
        }
        work.mode = mode;
        std::vector<std::thread> running;
        for (int t = 1; t < threads; ++t) {
            running.emplace_back(write_images, std::ref(work));
        }
        write_images(work);
        for (std::thread& thread : running) {
            thread.join();
        }
        if (work.failed) {
            return 1;
        }
    }
#if defined(FLOOR_WINDOW)
    const long long waiting = now_ns();
    wait_for_key(w);
    take_off(now_ns() - waiting);
#endif
    return 0;
}
