// What the programs of the family wrote into a folder, so that a later run replaces or
// removes only files that are still as it wrote them: FOLDER/.cellcut holds one line per
// file (its size, the hash of its bytes, its name), and the lock every program holding
// the folder takes while it writes there and updates the record. Prints nothing.
//
// The rule for callers: a file is replaced or removed only when state_of says missing or
// as_written, or the user said --force. An edited file (changed) or one the family never
// wrote (not_ours) is kept, and the caller says so, naming it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One file a program wrote: its name in the folder, its size and the hash of its bytes.
struct written_file {
    std::string name;
    uint64_t size = 0;
    uint64_t hash = 0;
};

// What the family wrote into one folder, as FOLDER/.cellcut keeps it. At most one entry a
// name.
struct written_record {
    std::string folder;
    std::vector<written_file> files;
};

// The name of the record in its folder.
extern const char* const written_record_name;

// The hash the record keeps of a file's bytes (XXH3, 64 bits).
uint64_t content_hash(const void* bytes, std::size_t size);

// Reads FOLDER/.cellcut into `out` (its folder set to FOLDER). A folder without a record
// gives an empty one. Lines that cannot be read are dropped: their files then count as
// not the family's, and are kept. Returns 0, or the errno value when the record is there
// but cannot be read (it is then empty).
int load_written(const std::string& folder, written_record& out);

enum class written_state {
    missing,     // no file of that name in the folder
    as_written,  // there, of the size and hash recorded
    changed,     // recorded, but no longer what was written: edited or replaced
    not_ours,    // there, and never recorded: someone else's file
};
// Looks at FOLDER/NAME without following a symlink: anything but a regular file of the
// recorded size and hash is never as_written (a symlink or folder there is not_ours, or
// changed when the name is recorded). A file that cannot be read counts as changed.
written_state state_of(const written_record& record, const std::string& name);

// Notes that NAME now holds these bytes, or a file of this size and hash; an older entry
// of the name is replaced.
void note_written(written_record& record, const std::string& name, const void* bytes, std::size_t size);
void note_written_hash(written_record& record, const std::string& name, uint64_t size, uint64_t hash);
// Notes FOLDER/NAME as it is on disk now (read and hashed; a symlink is not followed).
// Returns 0, or the errno value that kept it from being read (nothing is noted then).
int note_file_as_it_is(written_record& record, const std::string& name);
void forget_written(written_record& record, const std::string& name);
// The entry of NAME, or null.
const written_file* find_written(const written_record& record, const std::string& name);

// Writes FOLDER/.cellcut whole through the whole-file writer; an empty record removes it.
// Returns 0 or an errno value (the older record then stays as it was).
int save_written(const written_record& record);

// Removes FOLDER/NAME when it is as_written, and forgets it; forgets a recorded name whose
// file is gone. Returns missing when the name is gone now, else the state that kept it
// (or as_written when the removal itself failed, with errno set).
written_state remove_if_as_written(written_record& record, const std::string& name);

// The lock on a folder that a program holds while it writes there and updates its record:
// an flock on the folder itself, so nothing is added to the folder. Released when the value
// goes (or by release_folder). On Windows, where a folder takes no lock, it is a LockFileEx
// lock on a file of the user's temporary folder named for the folder's volume and file
// index (the same folder under any path).
struct folder_lock {
    int fd = -1;
    folder_lock() = default;
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;
    ~folder_lock();
};
// Takes the lock on FOLDER; with wait false, returns EWOULDBLOCK at once when another
// process (or another open of the folder) holds it. Returns 0 or an errno value.
int lock_folder(const std::string& folder, bool wait, folder_lock& lock);
void release_folder(folder_lock& lock);
