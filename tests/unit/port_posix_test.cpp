/*
 * Fills a termios with settings that differ from the raw 38400 baud, 8-bit, one-stop-bit result,
 * runs ApplyLineSettings on it once, and checks both the bits that must change and the parity and
 * flow control bits that must survive.
 */
#include <gtest/gtest.h>

#include "link/port_posix_settings.h"

TEST(PosixLineSettings, OnlySpeedSizeAndStopBitsChangeBesidesRawMode) {
    termios tio{};
    // CREAD and CLOCAL are left clear, so the last two checks pass only if the call sets them.
    tio.c_cflag = PARENB | PARODD | CRTSCTS | CSTOPB | CS7 | HUPCL;
    tio.c_iflag = IXON | IXOFF | INPCK | ICRNL;
    tio.c_lflag = ICANON | ECHO | ISIG;
    tio.c_oflag = OPOST;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);

    zorvane::ApplyLineSettings(tio);

    EXPECT_EQ(cfgetispeed(&tio), B38400);
    EXPECT_EQ(cfgetospeed(&tio), B38400);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    const tcflag_t kept = PARENB | PARODD | CRTSCTS | HUPCL;
    EXPECT_EQ(tio.c_cflag & kept, kept);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | INPCK), static_cast<tcflag_t>(IXON | IXOFF | INPCK));
    // Binary both ways, as a Win32 port always is.
    EXPECT_FALSE(tio.c_iflag & ICRNL);
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(tio.c_oflag & OPOST);
    EXPECT_TRUE(tio.c_cflag & CREAD);
    EXPECT_TRUE(tio.c_cflag & CLOCAL);
}
