// Replays saved inputs through a fuzz target's LLVMFuzzerTestOneInput without
// libFuzzer, so the normal (gcc) build runs the seeds and every input that once
// crashed. Arguments: files or folders (a folder's files, in name order).

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that does not exist holds nothing (a target without saved crashes).
void Collect(const std::string& path, std::vector<std::string>& files)
{
    if (::access(path.c_str(), F_OK) != 0)
        return;
    if (!IsFolder(path)) {
        files.push_back(path);
        return;
    }
    std::vector<std::string> inside;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name[0] != '.')
                inside.push_back(path + "/" + name);
        }
        ::closedir(dir);
    }
    std::sort(inside.begin(), inside.end());
    for (const std::string& file : inside)
        Collect(file, files);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        Collect(argv[i], files);
    if (files.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
