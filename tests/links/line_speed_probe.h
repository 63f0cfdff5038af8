#pragma once
// Reads a terminal's output speed in bits per second straight from the kernel, for
// speeds that have no B-constant. Apart from the tests' termios code for the same
// reason as in the library: termios2 and <termios.h> cannot meet in one file.

unsigned long ProbeLineSpeed(int fd);
