#pragma once
// Serial devices for tests and benchmarks on Linux: a pseudo-terminal pair whose slave
// side the bridge opens as a COM port while the device is played through the master,
// and a private ports folder that names such lines COM<n>. Nothing here reports to a
// test framework; failures to set up throw std::runtime_error.

#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

/// One pseudo-terminal in raw mode. A slave descriptor is kept open so the line stays
/// up between the opens of the code under test and so the line can be looked at from
/// its own side (unread input, output flow, filling it).
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& SlaveName() const { return m_slaveName; }
    /// The device's side (non-blocking), -1 once it has gone.
    int MasterFd() const { return m_master; }
    int SlaveFd() const { return m_slave; }

    /// Writes as the device would, waiting for room when the line is full, but gives
    /// up once the line has had no room for `timeoutMs`; the number of bytes written.
    std::size_t TrySend(const std::string& bytes, int timeoutMs);
    /// Writes every byte, however long the line stays full.
    void Send(const std::string& bytes);
    /// Reads at most `max` bytes the device has received, appending them to `into`;
    /// the number read (0 when none are waiting or the device has gone).
    std::size_t ReadInto(std::string& into, std::size_t max);
    /// Bytes the device sent that nobody has read from the line yet.
    int Unread() const;
    /// Fills the line with `filler` from its own side until it takes no more, as a
    /// device that stopped reading leaves it, in writes of `writeSize` bytes (the
    /// kernel frees a pty's room in pieces that follow the sizes written); the number
    /// of bytes it took.
    std::size_t FillLine(char filler, std::size_t writeSize);
    /// The device goes away: the line hangs up.
    void CloseMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slaveName;
};

/// A private folder of COM<n> links under /tmp, removed again with the object.
class PortsFolder {
public:
    /// `prefix` names the folder (/tmp/<prefix>-XXXXXX) so a leftover one shows
    /// who left it.
    explicit PortsFolder(const std::string& prefix);
    ~PortsFolder();
    PortsFolder(const PortsFolder&) = delete;
    PortsFolder& operator=(const PortsFolder&) = delete;

    const std::string& Path() const { return m_path; }
    /// Makes COM<port> name `target`, in place of what it named before.
    void Link(int port, const std::string& target);
    /// Makes the existing COM<port> name `target` instead in one step, as a device
    /// plugged in again comes back under the same name while the port is watched.
    void Relink(int port, const std::string& target);

private:
    std::string LinkPath(int port) const;

    std::string m_path;
    std::vector<std::string> m_links;
};

}  // namespace test_support
