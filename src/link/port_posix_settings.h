#pragma once
// The termios changes OpenPort makes, apart so that they can be checked without a device.

#include <termios.h>

namespace zorvane {

// Gives the tty the meaning of a Win32 port: raw bytes both ways (no canonical mode, echo,
// signals or CR/LF translation), then exactly 38400 baud, 8 data bits, 1 stop bit. Parity, its
// check and hardware and XON/XOFF flow control stay as the device had them.
void ApplyLineSettings(termios& tio);

}  // namespace zorvane
