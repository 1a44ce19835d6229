// Folders as the tests look at them: the names in a folder and the names of the images a
// run writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test {

// "out-000.tga" for frame 0: the name the tool gives the image of frame i.
std::string image_name(int i);

// Whether `name` is one the tool gives the image of a frame: out-000.tga to out-999.tga,
// then as many digits as the index has (out-1000.tga); no hidden or temporary name.
bool is_image_name(const std::string& name);

// The names of the images of frames 0 to count - 1.
std::vector<std::string> image_names(int count);

// The sorted names in a folder, hidden ones included (none when it does not exist).
std::vector<std::string> names_in(const std::filesystem::path& folder);

// The sorted paths, relative to `folder`, of everything below it, in its subfolders too
// (none when it does not exist).
std::vector<std::string> names_below(const std::filesystem::path& folder);

// The sorted paths of the files in a folder whose names end in `ending` (none when it
// does not exist).
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder, const std::string& ending);

}  // namespace test
