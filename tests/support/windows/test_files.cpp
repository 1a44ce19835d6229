// The temporary folders and whole-file helpers of dc6write/dc6_builder.h, for the tests
// built for Windows (where the builder itself is not built): folders under the user's
// temporary folder, removed with what they hold.
#include "dc6_builder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <windows.h>

namespace fs = std::filesystem;

namespace test {

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
    const fs::path base = fs::temp_directory_path();
    for (unsigned k = 0; k < 1000; ++k) {
        const fs::path candidate =
            base / ("cellcut-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "-" +
                    std::to_string(k));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path = candidate.u8string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code error;
    fs::remove_all(fs::u8path(path), error);
}

}  // namespace test
