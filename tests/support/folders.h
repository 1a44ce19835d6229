// Folders as the tests look at them: the names in a folder and the names of the images a
// run writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test {

// "out-000.tga" for frame 0: the name the tool gives the image of frame i.
std::string image_name(int i);

// The names of the images of frames 0 to count - 1.
std::vector<std::string> image_names(int count);

// The sorted names in a folder (none when it does not exist).
std::vector<std::string> names_in(const std::filesystem::path& folder);

// The sorted paths of the files in a folder whose names end in `ending` (none when it
// does not exist).
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder, const std::string& ending);

}  // namespace test
