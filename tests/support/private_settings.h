#pragma once
// A folder of a test's own under the system's temporary folder, and the settings file
// the bridge reads and saves kept in one, empty when the test starts.

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <stdlib.h>
#endif

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "settings/app_registry.h"

namespace rig {

/// A folder of its own, removed with everything in it at the end. `prefix` names it so
/// a leftover one shows who left it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix)
    {
#ifdef _WIN32
        static int made = 0;
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path()
            / (prefix + "-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++made));
        std::filesystem::create_directories(dir);
        m_path = dir.string();
#else
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
#endif
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const
    {
        return m_path;
    }
    /// The path of `name` in the folder.
    std::string operator/(const std::string& name) const
    {
        return m_path + "/" + name;
    }

private:
    std::string m_path;
};

/// Settings in a file of their own, empty when the test starts.
class PrivateSettings {
public:
    explicit PrivateSettings(const std::string& prefix) : m_folder(prefix) { Reload(); }
    PrivateSettings(const PrivateSettings&) = delete;
    PrivateSettings& operator=(const PrivateSettings&) = delete;

    std::string Path() const { return m_folder / "VavizodudOd.TOL"; }
    CAppRegistry& Registry() { return *m_registry; }

    /// Saves the settings as a normal exit does and reads them back from the file.
    void Reload()
    {
        m_registry.reset();
        m_registry = std::make_unique<CAppRegistry>(Path());
    }

    void Set(const char* key, int value) { m_registry->SetInt(kRootMiscl, kSubKeyMiscl, key, value); }
    void Set(const char* key, const char* text) { m_registry->SetString(kRootMiscl, kSubKeyMiscl, key, text); }

    /// "name=number" for every entry, or "name='text'" when it has a text, in store order.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> entries;
        for (const RegEntry& entry : m_registry->RegFile().Entries()) {
            entries.push_back(entry.valueName + "="
                              + (entry.text.empty() ? std::to_string(entry.number) : "'" + entry.text + "'"));
        }
        return entries;
    }

private:
    TempFolder m_folder;  // first, so it goes only once the registry has saved into it
    std::unique_ptr<CAppRegistry> m_registry;
};

}  // namespace rig
