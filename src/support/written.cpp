// The record of the files the family wrote into a folder (FOLDER/.cellcut). A line of the
// record is "SIZE HASH NAME": the size in decimal, the hash in 16 hexadecimal digits, the
// name (UTF-8) to the end of the line. What it asks of the file system is in
// written_files.h, for each platform. Prints nothing.
#include "written.h"

#include "whole_file.h"
#include "written_files.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <xxhash.h>

const char* const written_record_name = ".cellcut";

namespace {

constexpr const char* record_title = "cellcut written files 1\n";
// A record longer than this is not one of ours (a folder holds a few thousand results).
constexpr int64_t most_record_bytes = 64 << 20;

std::string path_in(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") {
        return name;
    }
    return written_files::ends_in_separator(folder) ? folder + name : folder + "/" + name;
}

bool missing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// A name the record can hold: one line, and a name of the folder itself, not of a path.
bool recordable(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('\n') == std::string::npos &&
           name.find_first_of(written_files::path_characters) == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool read_line_entry(const std::string& line, written_file& out) {
    const char* p = line.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long size = std::strtoull(p, &end, 10);
    if (errno != 0 || end == p || *end != ' ' || *p == '-') {
        return false;
    }
    p = end + 1;
    if (std::strlen(p) < 18 || p[16] != ' ') {
        return false;
    }
    uint64_t hash = 0;
    for (int k = 0; k < 16; ++k) {
        const char c = p[k];
        int v = 0;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else {
            return false;
        }
        hash = hash << 4 | static_cast<uint64_t>(v);
    }
    out.size = size;
    out.hash = hash;
    out.name = p + 17;
    return recordable(out.name);
}

}  // namespace

bool hash_of_reads(const std::function<int64_t(unsigned char*, std::size_t)>& read, uint64_t& size, uint64_t& hash) {
    XXH3_state_t* state = XXH3_createState();
    if (state == nullptr || XXH3_64bits_reset(state) == XXH_ERROR) {
        XXH3_freeState(state);
        errno = ENOMEM;
        return false;
    }
    // One buffer a thread, kept: a batch hashes every image of every sprite, and a new
    // megabyte each time is a megabyte of fresh pages for the system to clear.
    static constexpr std::size_t piece = 1 << 20;
    thread_local std::unique_ptr<unsigned char[]> kept;
    if (!kept) {
        kept.reset(new (std::nothrow) unsigned char[piece]);
        if (!kept) {
            XXH3_freeState(state);
            errno = ENOMEM;
            return false;
        }
    }
    uint64_t total = 0;
    for (;;) {
        const int64_t n = read(kept.get(), piece);
        if (n < 0) {
            const int e = errno;
            XXH3_freeState(state);
            errno = e;
            return false;
        }
        if (n == 0) {
            break;
        }
        XXH3_64bits_update(state, kept.get(), static_cast<std::size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    hash = XXH3_64bits_digest(state);
    size = total;
    XXH3_freeState(state);
    return true;
}

uint64_t content_hash(const void* bytes, std::size_t size) {
    return XXH3_64bits(bytes, size);
}

const written_file* find_written(const written_record& record, const std::string& name) {
    for (const written_file& f : record.files) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

int load_written(const std::string& folder, written_record& out) {
    out.folder = folder;
    out.files.clear();
    std::string text;
    const int error = written_files::read_whole(path_in(folder, written_record_name), most_record_bytes, text);
    if (error != 0) {
        return missing(error) ? 0 : error;
    }
    if (text.compare(0, std::strlen(record_title), record_title) != 0) {
        return 0;  // not a record of ours: nothing in it counts as written
    }
    std::size_t at = std::strlen(record_title);
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            break;  // a line cut short is not taken
        }
        written_file entry;
        if (read_line_entry(text.substr(at, end - at), entry)) {
            note_written_hash(out, entry.name, entry.size, entry.hash);
        }
        at = end + 1;
    }
    return 0;
}

written_state state_of(const written_record& record, const std::string& name) {
    const std::string path = path_in(record.folder, name);
    bool regular = false;
    uint64_t size_now = 0;
    const int error = written_files::look_at(path, regular, size_now);
    if (error != 0) {
        return missing(error) ? written_state::missing : written_state::changed;
    }
    const written_file* entry = find_written(record, name);
    if (entry == nullptr) {
        return written_state::not_ours;
    }
    if (!regular || size_now != entry->size) {
        return written_state::changed;
    }
    uint64_t size = 0;
    uint64_t hash = 0;
    return written_files::hash_of(path, size, hash) == 0 && size == entry->size && hash == entry->hash
               ? written_state::as_written
               : written_state::changed;
}

void note_written(written_record& record, const std::string& name, const void* bytes, std::size_t size) {
    note_written_hash(record, name, static_cast<uint64_t>(size), content_hash(bytes, size));
}

void note_written_hash(written_record& record, const std::string& name, uint64_t size, uint64_t hash) {
    if (!recordable(name)) {
        return;  // a name the record cannot hold is never taken as written: it is kept
    }
    for (written_file& f : record.files) {
        if (f.name == name) {
            f.size = size;
            f.hash = hash;
            return;
        }
    }
    record.files.push_back({name, size, hash});
}

int note_file_as_it_is(written_record& record, const std::string& name) {
    uint64_t size = 0;
    uint64_t hash = 0;
    const int error = written_files::hash_of(path_in(record.folder, name), size, hash);
    if (error != 0) {
        return error;
    }
    note_written_hash(record, name, size, hash);
    return 0;
}

void forget_written(written_record& record, const std::string& name) {
    for (std::size_t k = 0; k < record.files.size(); ++k) {
        if (record.files[k].name == name) {
            record.files.erase(record.files.begin() + static_cast<std::ptrdiff_t>(k));
            return;
        }
    }
}

int save_written(const written_record& record) {
    const std::string path = path_in(record.folder, written_record_name);
    if (record.files.empty()) {
        const int error = written_files::remove(path);
        return error == ENOENT ? 0 : error;
    }
    std::string text = record_title;
    char line[64];
    for (const written_file& f : record.files) {
        std::snprintf(line, sizeof line, "%" PRIu64 " %016" PRIx64 " ", f.size, f.hash);
        text += line;
        text += f.name;
        text += '\n';
    }
    return put_whole_file(path.c_str(), text.data(), text.size());
}

written_state remove_if_as_written(written_record& record, const std::string& name) {
    const written_state state = state_of(record, name);
    if (state == written_state::missing) {
        forget_written(record, name);
        return state;
    }
    if (state != written_state::as_written) {
        return state;
    }
    const int error = written_files::remove(path_in(record.folder, name));
    if (error != 0 && error != ENOENT) {
        return written_state::as_written;
    }
    forget_written(record, name);
    return written_state::missing;
}

