#pragma once
// Line speeds outside the standard B-constants. Kept apart from the termios code
// because the kernel's termios2 structure and the C library's termios cannot share
// one translation unit.

/// Sets input and output speed of the open terminal `fd` to `baud` bits per second,
/// any value the driver accepts. False with errno set on failure.
bool SetLineSpeed(int fd, unsigned long baud);
/// The output speed the driver reports for `fd`, 0 when it cannot be read.
unsigned long GetLineSpeed(int fd);
