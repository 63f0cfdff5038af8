#pragma once
// Runs a built tool as a child process and reads its standard output line by line.

#include <string>
#include <vector>

#include <sys/types.h>

class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    /// Starts `argv[0]` with the arguments; its stderr goes to ours.
    bool Start(const std::vector<std::string>& argv);
    /// Next line of its output without the newline; false at end of output or timeout.
    bool ReadLine(std::string& line, int timeoutMs);
    /// Reads lines until one contains `text`; false if none did in time.
    bool WaitForLine(const std::string& text, int timeoutMs, std::string* found = nullptr);
    void Signal(int signal);
    /// Exit status, or -1 when it did not end in time (it is killed then) or died of a signal.
    int Wait(int timeoutMs);
    /// Every line read so far.
    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
    std::vector<std::string> m_lines;
};

/// A fresh folder under the temporary directory, removed with its contents.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
