// Fuzz target for the settings file: arbitrary bytes as the file, loaded, saved at the
// end of the "run", loaded again and saved again.
//
// Properties: no crash or undefined behaviour; a file we own loads without a message;
// a damaged one is left byte for byte as it was; of any other, the second load gives
// exactly the entries of the first (saving loses nothing that was read) and finds
// nothing odd in what the save wrote; the second save writes the same bytes as the
// first; no temporary file is left behind.

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "settings/reg_file.h"

namespace {

/// A private folder for the file, on a memory file system when there is one, since
/// every save syncs the file to its disk. Removed at exit.
class TempFolder {
public:
    TempFolder()
    {
        m_path = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        m_path += "/vavi-fuzz-settings-XXXXXX";
        if (!::mkdtemp(m_path.data()))
            std::abort();
    }
    ~TempFolder()
    {
        ::unlink(File().c_str());
        ::rmdir(m_path.c_str());
    }
    const std::string& Path() const { return m_path; }
    std::string File() const { return m_path + "/app.TOL"; }

private:
    std::string m_path;
};

const TempFolder& Folder()
{
    static const TempFolder folder;
    return folder;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool SameEntries(const std::vector<RegEntry>& a, const std::vector<RegEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].root != b[i].root || a[i].subKey != b[i].subKey || a[i].valueName != b[i].valueName
            || a[i].number != b[i].number || a[i].text != b[i].text)
            return false;
    }
    return true;
}

int FilesInFolder()
{
    int count = 0;
    if (DIR* dir = ::opendir(Folder().Path().c_str())) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = Folder().File();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good());
    }

    std::vector<RegEntry> first;
    bool damaged = false;
    {
        CRegFile file(path);
        FUZZ_CHECK(file.LoadErrorMessage().empty());
        FUZZ_CHECK(file.Path() == path);
        first = file.Entries();
        damaged = !file.LoadDamage().empty();
    }
    const std::string saved = ReadAll(path);
    // A damaged file is never saved over; any other is rewritten in the regular form.
    if (damaged) {
        FUZZ_CHECK(saved == std::string(reinterpret_cast<const char*>(data), size));
        FUZZ_CHECK(FilesInFolder() == 1);
        return 0;
    }
    FUZZ_CHECK(saved.compare(0, 6, "DOZUZI") == 0);
    {
        CRegFile again(path);
        FUZZ_CHECK(again.LoadErrorMessage().empty());
        FUZZ_CHECK(again.LoadDamage().empty() && again.LoadOddity().empty());
        FUZZ_CHECK(SameEntries(again.Entries(), first));
    }
    FUZZ_CHECK(ReadAll(path) == saved);
    FUZZ_CHECK(FilesInFolder() == 1);
    return 0;
}
