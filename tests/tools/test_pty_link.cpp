#include <cerrno>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "tools/common/tool_io.h"

namespace {

std::string LinkTarget(const std::string& link)
{
    char target[256] = {};
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

TEST(PtyLink, PublishesThePortRenewsItAndRemovesOnlyItsOwnLink)
{
    CTempDir dir;
    const std::string portsDir = dir.Path() + "/ports";
    CPtyLink pty;
    std::string error;
    ASSERT_TRUE(pty.Open(17, portsDir, 2400, error)) << error;
    const std::string link = portsDir + "/COM17";
    EXPECT_EQ(LinkTarget(link), pty.SlavePath());
    EXPECT_FALSE(pty.PeerPresent());

    const int port = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0);
    EXPECT_TRUE(pty.PeerPresent());
    termios line{};
    ASSERT_EQ(tcgetattr(port, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B2400));
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
    // Raw mode: a CR LF must arrive as it was written.
    ASSERT_EQ(write(port,
                    "\x02"
                    "1\r\n",
                    4),
              4);
    pollfd p{pty.MasterFd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char bytes[8] = {};
    EXPECT_EQ(read(pty.MasterFd(), bytes, sizeof bytes), 4);
    EXPECT_EQ(std::string(bytes, 4), "\x02"
                                     "1\r\n");
    close(port);
    EXPECT_FALSE(pty.PeerPresent());
    EXPECT_EQ(pty.AfterUserLeft(), "");

    ASSERT_TRUE(pty.Renew(error)) << error;
    EXPECT_EQ(LinkTarget(link), pty.SlavePath());

    // Another run took the name over: ours must not remove its link.
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    pty.Close();
    EXPECT_EQ(LinkTarget(link), "/dev/null");
    unlink(link.c_str());

    // A stale link is replaced, but a real file is left alone.
    ASSERT_TRUE(pty.Open(17, portsDir, 2400, error)) << error;
    pty.Close();
    EXPECT_EQ(LinkTarget(link), "");
    const int file = open(link.c_str(), O_CREAT | O_WRONLY, 0644);
    close(file);
    EXPECT_FALSE(pty.Open(17, portsDir, 2400, error));
    EXPECT_NE(error.find("not a link"), std::string::npos);
    unlink(link.c_str());
    rmdir(portsDir.c_str());
}

}  // namespace
