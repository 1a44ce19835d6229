// Every byte to and from a descriptor: at the file position or at an offset that leaves
// the position alone, a read that meets the end of the file, bytes and lists of pieces
// through pipes read a part at a time, and the reasons of writes and reads that fail.
#include "cellcut.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes counting(std::size_t size) {
    Bytes b(size);
    for (std::size_t k = 0; k < size; ++k) {
        b[k] = static_cast<uint8_t>(k * 7 + k / 251);
    }
    return b;
}

struct FileCase {
    const char* name;
    Bytes before;       // the file's bytes first
    int64_t offset;     // where to write; -1: at the position, which is at `position`
    off_t position;
    Bytes written;
    Bytes after;        // the file's bytes then
    off_t position_after;
};

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class WriteAll : public testing::TestWithParam<FileCase> {};

TEST_P(WriteAll, PutsEveryByteWhereAsked) {
    const FileCase& c = GetParam();
    test::TempDir dir;
    test::write_file(dir.file("f"), c.before);
    const int fd = open(dir.file("f").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, c.position, SEEK_SET), c.position);
    EXPECT_EQ(write_all(fd, c.written.data(), c.written.size(), c.offset), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.position_after);
    close(fd);
    EXPECT_EQ(test::read_file(dir.file("f")), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteAll,
    testing::Values(FileCase{"at_the_position", {1, 2, 3, 4}, -1, 2, {8, 9, 7}, {1, 2, 8, 9, 7}, 5},
                    FileCase{"at_an_offset_the_position_stays", {1, 2, 3, 4}, 1, 3, {8, 9}, {1, 8, 9, 4}, 3},
                    FileCase{"past_the_end_leaves_a_hole", {1}, 3, 0, {5}, {1, 0, 0, 5}, 0},
                    FileCase{"nothing", {1, 2}, -1, 1, {}, {1, 2}, 1}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(ReadAll, ReadsWhatThereIsFromThePositionOrAnOffset) {
    test::TempDir dir;
    const Bytes bytes = counting(100);
    test::write_file(dir.file("f"), bytes);
    const int fd = open(dir.file("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Row {
        int64_t offset;
        std::size_t size;
        int64_t got;     // -1 stands for none
        std::size_t from;  // the first byte read
    };
    ASSERT_EQ(lseek(fd, 10, SEEK_SET), 10);
    for (const Row& r : {Row{90, 10, 10, 90}, Row{95, 10, 5, 95}, Row{100, 4, 0, 0}, Row{500, 4, 0, 0},
                         Row{-1, 20, 20, 10}, Row{-1, 200, 70, 30}}) {
        Bytes out(r.size, 0xEE);
        EXPECT_EQ(read_all(fd, out.data(), out.size(), r.offset), r.got) << r.offset << " " << r.size;
        for (int64_t k = 0; k < r.got; ++k) {
            ASSERT_EQ(out[static_cast<std::size_t>(k)], bytes[r.from + static_cast<std::size_t>(k)]) << k;
        }
    }
    close(fd);
}

// What comes out of a pipe while `write` (given the pipe's end, which it closes) writes
// into it on a thread of its own; `status` gets what the write returns.
Bytes through_a_pipe(const std::function<int(int fd)>& write, int& status) {
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    std::thread writer([&] {
        status = write(ends[1]);
        close(ends[1]);
    });
    Bytes got(std::size_t{2} << 20);
    const int64_t read = read_all(ends[0], got.data(), got.size());
    writer.join();
    close(ends[0]);
    got.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return got;
}

// A pipe holds less than the write and gives a read what has come: every byte of a write
// much larger than the pipe gets through, in order.
TEST(Descriptors, EveryByteThroughAPipe) {
    const Bytes bytes = counting(std::size_t{1} << 20);
    int wrote = -1;
    EXPECT_EQ(through_a_pipe([&](int fd) { return write_all(fd, bytes.data(), bytes.size()); }, wrote), bytes);
    EXPECT_EQ(wrote, 0);
}

// Pieces, empty ones among them and more of them than one writev takes, through a pipe
// read as its parts come: every byte, in order.
TEST(Descriptors, EveryPieceThroughAPipe) {
    const Bytes bytes = counting(std::size_t{1} << 20);
    std::vector<iovec> pieces;
    std::size_t from = 0;
    for (std::size_t k = 0; from < bytes.size(); ++k) {
        const std::size_t size = std::min<std::size_t>(k % 7 == 0 ? 0 : (k * 37) % 900 + 1, bytes.size() - from);
        pieces.push_back({const_cast<uint8_t*>(bytes.data() + from), size});
        from += size;
    }
    ASSERT_GT(pieces.size(), 2000u);
    int wrote = -1;
    EXPECT_EQ(through_a_pipe([&](int fd) { return write_all_vectors(fd, pieces.data(), pieces.size()); }, wrote),
              bytes);
    EXPECT_EQ(wrote, 0);
}

TEST(Descriptors, FailuresGiveTheirReasons) {
    const uint8_t byte = 1;
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(write_all(full, &byte, 1), ENOSPC);
    iovec piece{const_cast<uint8_t*>(&byte), 1};
    EXPECT_EQ(write_all_vectors(full, &piece, 1), ENOSPC);
    close(full);
    EXPECT_EQ(write_all(-1, &byte, 1), EBADF);
    const int read_only = open("/dev/null", O_RDONLY);
    EXPECT_EQ(write_all(read_only, &byte, 1), EBADF);
    uint8_t in = 0;
    errno = 0;
    EXPECT_EQ(read_all(-1, &in, 1), -1);
    EXPECT_EQ(errno, EBADF);
    close(read_only);
}

}  // namespace
