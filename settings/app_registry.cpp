#include "settings/app_registry.h"

#include <utility>

CAppRegistry::CAppRegistry() = default;

CAppRegistry::CAppRegistry(std::string path, SettingsAccess access) : m_file(std::move(path), access)
{
}

CAppRegistry::~CAppRegistry() = default;

int CAppRegistry::GetInt(std::uint32_t root, const char* subKey, const char* valueName, int& value, int defaultValue)
{
    m_file.SelectKey(root, subKey);
    if (m_file.QueryIntValue(value, valueName) != 0) {
        m_file.SetIntValue(defaultValue, valueName);
        value = defaultValue;
    }
    return 0;
}

int CAppRegistry::GetString(std::uint32_t root, const char* subKey, const char* valueName, char* buffer,
                            std::size_t bufferSize, const char* defaultText, int& length)
{
    m_file.SelectKey(root, subKey);
    if (m_file.QueryStringValue(buffer, bufferSize, valueName, length) != 0)
        m_file.SetStringValue(defaultText, valueName);
    return 0;
}

std::string CAppRegistry::GetStringIfSet(std::uint32_t root, const char* subKey, const char* valueName)
{
    std::string text(CRegFile::kMaxRecordText + 1, '\0');
    int length = 0;
    m_file.SelectKey(root, subKey);
    if (m_file.QueryStringValue(text.data(), text.size(), valueName, length) != 0)
        return {};
    text.resize(static_cast<std::size_t>(length));
    return text;
}

bool CAppRegistry::GetIntIfSet(std::uint32_t root, const char* subKey, const char* valueName, int& value)
{
    m_file.SelectKey(root, subKey);
    int stored = value;
    if (m_file.QueryIntValue(stored, valueName) != 0)
        return false;
    value = stored;
    return true;
}

int CAppRegistry::SetInt(std::uint32_t root, const char* subKey, const char* valueName, int value)
{
    m_file.SelectKey(root, subKey);
    m_file.SetIntValue(value, valueName);
    return 0;
}

int CAppRegistry::SetString(std::uint32_t root, const char* subKey, const char* valueName, const char* value)
{
    m_file.SelectKey(root, subKey);
    m_file.SetStringValue(value, valueName);
    return 0;
}
