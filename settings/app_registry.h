#pragma once
// The settings as the rest of the bridge sees them: registry-style values addressed by
// root, subkey and value name, read with a default that is stored on the first read.
//
// Threading contract: only the user-interface thread (and static initialisation and
// destruction) may use a CAppRegistry; an access selects the key and then looks the
// value up, so accesses must not interleave.

#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/reg_file.h"

/// Root of every setting of the bridge.
inline constexpr std::uint32_t kRootMiscl = 0x80000003u;
/// Subkey of every setting of the bridge.
inline constexpr char kSubKeyMiscl[] = "Miscl";

/// COM port number of the transmitter; 0 keeps Start from doing anything.
inline constexpr char kKeyComPortTolTx[] = "ComPortTolTx";
/// How the data source is reached: 0 Network, 1 Serial.
inline constexpr char kKeyComType[] = "ComType";
/// Protocol of the data source, 0 to 5.
inline constexpr char kKeyProtocolType[] = "ProtocolType";
/// COM port number of a serial data source.
inline constexpr char kKeyComPortDec[] = "ComPortDec";
/// TCP port of a network data source.
inline constexpr char kKeyIPPort[] = "IPPort";
/// IPv4 address of a network data source, dotted decimal text.
inline constexpr char kKeyIPAddress[] = "IPAddress";
/// 1: a lost link to the data source does not end the run, the bridge gets it back by
/// itself; 0 (the default): the run ends with "Lost Connection!".
inline constexpr char kKeyReconnect[] = "Reconnect";
/// The shortest lap sent to the display, in milliseconds, 0 to 3,600,000; 0 (the
/// default): every lap is sent. Read without being stored, so that a file that never had
/// it keeps its bytes.
inline constexpr char kKeyMinLapMs[] = "MinLapMs";
/// MinLapMs's range; 0 is off.
inline constexpr int kMinLapMsOff = 0;
inline constexpr int kMinLapMsHighest = 3600000;
/// Seconds the decoder may send nothing before the run calls its link silent (with
/// "Reconnect", lost); 0: never. Read only where it is stored: a file without it keeps
/// its bytes.
inline constexpr char kKeySilenceS[] = "SilenceS";
/// Where the web view of the run is served, "ADDRESS:PORT" ("127.0.0.1:8080" for this
/// machine only, "0.0.0.0:8080" for every network); empty (the default): not at all.
inline constexpr char kKeyWebListen[] = "WebListen";

class CAppRegistry {
public:
    /// Loads the settings file beside the running executable.
    CAppRegistry();
    /// Loads the settings file at `path` instead (beside the executable when empty), used
    /// as `access` says.
    explicit CAppRegistry(std::string path, SettingsAccess access = SettingsAccess::ReadWrite);
    /// Rewrites the settings file from memory, unless Save wrote it and nothing changed
    /// since (not for SettingsAccess::ReadOnly, nor after DiscardChanges).
    virtual ~CAppRegistry();

    CAppRegistry(const CAppRegistry&) = delete;
    CAppRegistry& operator=(const CAppRegistry&) = delete;

    /// `value` receives the stored number; a missing value is created with
    /// `defaultValue`, which `value` then receives. Result 0.
    int GetInt(std::uint32_t root, const char* subKey, const char* valueName, int& value, int defaultValue);
    /// `buffer` (at most bufferSize - 1 bytes and a zero) and `length` receive the
    /// stored text. A missing value is created with `defaultText`, and then buffer and
    /// length are left as the caller set them. Result 0.
    int GetString(std::uint32_t root, const char* subKey, const char* valueName, char* buffer, std::size_t bufferSize,
                  const char* defaultText, int& length);
    /// GetString into a character array, which bounds the copy.
    template <std::size_t N>
    int GetString(std::uint32_t root, const char* subKey, const char* valueName, char (&buffer)[N],
                  const char* defaultText, int& length)
    {
        return GetString(root, subKey, valueName, buffer, N, defaultText, length);
    }
    /// The stored text, or empty when there is no such value; a missing value is not
    /// created. For settings that are off unless someone set them (WebListen), which a
    /// file that never had them keeps not having.
    std::string GetStringIfSet(std::uint32_t root, const char* subKey, const char* valueName);
    /// The stored number into `value`, true; false and `value` untouched when there is no
    /// such value, which is not created (SilenceS).
    bool GetIntIfSet(std::uint32_t root, const char* subKey, const char* valueName, int& value);
    /// Sets the number of a value (its text stays), creating it when missing. Result 0.
    int SetInt(std::uint32_t root, const char* subKey, const char* valueName, int value);
    /// Sets the text of a value (its number stays), creating it when missing. Result 0.
    int SetString(std::uint32_t root, const char* subKey, const char* valueName, const char* value);

    /// The settings file is never written from now on (CRegFile::DiscardChanges).
    void DiscardChanges() { m_file.DiscardChanges(); }
    /// Rewrites the settings file from memory now: when the session ends, the system
    /// ends the process before any destructor runs, and an end that cannot wait for a
    /// stuck thread ends it without them.
    void Save() { m_file.Save(); }

    /// The text to show for the settings file's load error; empty when it loaded.
    const std::string& LoadErrorMessage() const { return m_file.LoadErrorMessage(); }
    const CRegFile& RegFile() const { return m_file; }

private:
    CRegFile m_file;
};

/// The one settings object, loaded during static initialisation and saved at exit.
extern CAppRegistry theRegistry;
