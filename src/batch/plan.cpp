// What a batch converts: the DC6 files under SRC, which of them go with a skill file (as
// the tool itself finds one), and the output folder of each, unique even when two files
// differ only in the letter case of their extension.
#include "batch.h"

#include "cellcut.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

bool has_dc6_extension(const char* name) {
    size_t size = std::strlen(name);
    return size >= 4 && strcasecmp(name + size - 4, ".dc6") == 0;
}

void list_folder(const std::string& root, const std::string& under, std::vector<std::string>& files,
                 std::vector<std::string>& unreadable) {
    const std::string path = under.empty() ? root : root + "/" + under;
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        unreadable.push_back(path + ": " + std::strerror(errno));
        return;
    }
    std::vector<std::string> folders;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        const std::string relative = under.empty() ? name : under + "/" + name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info;
            if (lstat((root + "/" + relative).c_str(), &info) != 0) {
                continue;
            }
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            folders.push_back(relative);
        } else if (type == DT_REG && has_dc6_extension(name)) {
            files.push_back(relative);
        }
    }
    closedir(dir);
    for (const std::string& folder : folders) {
        list_folder(root, folder, files, unreadable);
    }
}

}  // namespace

std::vector<std::string> list_dc6_files(const std::string& source, std::vector<std::string>& unreadable) {
    std::vector<std::string> files;
    list_folder(source, "", files, unreadable);
    // std::string compares as unsigned bytes: the order of "LC_ALL=C sort"
    std::sort(files.begin(), files.end());
    return files;
}

namespace {

// A path with the letter case of its last part folded (ASCII letters only), as the tool
// matches a skill file's name in its folder.
std::string case_key(const std::string& path) {
    std::string key = path;
    for (size_t k = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1; k < key.size(); ++k) {
        if (key[k] >= 'A' && key[k] <= 'Z') {
            key[k] = static_cast<char>(key[k] - 'A' + 'a');
        }
    }
    return key;
}

}  // namespace

std::vector<batch_item> plan_batch(const std::string& source, const std::vector<std::string>& files, bool skill_mode) {
    const std::set<std::string> present(files.begin(), files.end());
    std::set<std::string> keys;
    for (const std::string& file : files) {
        keys.insert(case_key(file));
    }
    const std::string prefix = source + "/";
    std::set<std::string> claimed;    // taken as some body's skill file
    std::set<std::string> has_skill;  // bodies with a skill file
    std::map<std::string, size_t> body_at;
    std::vector<batch_item> items;
    for (const std::string& file : files) {
        if (claimed.count(file)) {
            continue;
        }
        batch_item item;
        item.body = file;
        // The very lookup the run makes, from the body's path as the run is given it,
        // when a file of the listing can be what it finds: it reads the folder.
        const std::string derived = derive_skill_name(prefix + file);
        if (skill_mode && derived.size() > prefix.size() && keys.count(case_key(derived.substr(prefix.size())))) {
            std::string found = find_skill_file(derived);
            std::string skill = found.compare(0, prefix.size(), prefix) == 0 ? found.substr(prefix.size()) : "";
            if (!skill.empty() && skill != file && present.count(skill) && !claimed.count(skill) &&
                !has_skill.count(skill)) {
                claimed.insert(skill);
                has_skill.insert(file);
                item.skill = skill;
                // a skill file whose name sorts before its body's (HEROS.DC6 before
                // hero.dc6) was taken for a body of its own a moment ago
                auto earlier = body_at.find(skill);
                if (earlier != body_at.end()) {
                    items[earlier->second].body.clear();
                }
            }
        }
        body_at[file] = items.size();
        items.push_back(item);
    }
    items.erase(std::remove_if(items.begin(), items.end(), [](const batch_item& item) { return item.body.empty(); }),
                items.end());

    // Each body's folder is its path less ".dc6"; when several bodies would share one,
    // the first in byte order has it and the others keep their extension.
    std::map<std::string, std::string> owner;  // folder -> body
    for (batch_item& item : items) {
        const std::string plain = item.body.substr(0, item.body.size() - 4);
        const size_t slash = plain.rfind('/');
        const bool empty_name = plain.empty() || slash == plain.size() - 1;  // a file named ".dc6"
        if (!empty_name && owner.emplace(plain, item.body).second) {
            item.folder = plain;
        }
    }
    for (batch_item& item : items) {
        if (!item.folder.empty()) {
            continue;
        }
        const std::string plain = item.body.substr(0, item.body.size() - 4);
        auto holder = owner.find(plain);
        item.shares_with = holder == owner.end() ? "" : holder->second;
        std::string folder = item.body;
        for (int k = 2; owner.count(folder); ++k) {
            folder = item.body + "-" + std::to_string(k);
        }
        owner.emplace(folder, item.body);
        item.folder = folder;
    }
    return items;
}
