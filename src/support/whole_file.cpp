// What the whole-file writer does the same way on every platform: the form of the hidden
// names, the writes (a failed one gives the file up), and a whole file in one call.
#include "whole_file.h"
#include "whole_file_parts.h"

#include "cellcut.h"

#include <cerrno>

std::string final_name_of(const std::string& hidden) {
    if (hidden.size() < 4 || hidden[0] != '.') {
        return "";
    }
    const std::size_t dot = hidden.rfind('.');
    if (dot <= 1) {
        return "";
    }
    const std::string tag = hidden.substr(dot + 1);
    const std::size_t dash = tag.find('-');
    const std::string pid = tag.substr(0, dash);
    const std::string k = dash == std::string::npos ? "0" : tag.substr(dash + 1);
    auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(pid) || !digits(k)) {
        return "";
    }
    return hidden.substr(1, dot - 1);
}

int write_whole_file(whole_file& f, const void* bytes, std::size_t size) {
    if (f.fd < 0) {
        return EBADF;
    }
    // a disk that is full or a file-size limit ends the file at its first failed write
    const int reason = write_all(f.fd, bytes, size);
    if (reason != 0) {
        drop_whole_file(f);
    }
    return reason;
}

int write_whole_file_vectors(whole_file& f, iovec* vectors, std::size_t count) {
    if (f.fd < 0) {
        return EBADF;
    }
    const int reason = write_all_vectors(f.fd, vectors, count);
    if (reason != 0) {
        drop_whole_file(f);
    }
    return reason;
}

int put_whole_file(const char* name, const void* bytes, std::size_t size) {
    whole_file f;
    int reason = begin_whole_file(name, f);
    if (reason == 0) {
        reason = write_whole_file(f, bytes, size);
    }
    if (reason == 0) {
        reason = finish_whole_file(f);
    }
    return reason;
}
