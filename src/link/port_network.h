#pragma once
// The network port: SerialPort over TCP to a serial device server, raw (socket://) or with Telnet
// and the COM-PORT-OPTION (rfc2217://), which sets the server's line as OpenPort sets a local one.

#include <cstdint>
#include <memory>

#include "link/net_address.h"
#include "link/port.h"
#include "link/socket.h"

namespace zorvane {

// Connecting and, for rfc2217, the server's confirmations of the line settings, in all.
constexpr uint32_t NET_OPEN_TIMEOUT_MS = 5000;

// A device server passes data on only as fast as its line takes it and may drop what it still
// holds when the connection ends (ser2net flushes the device as it closes it). So ClosePort gives
// the last write its time on the line and this margin, then ends the connection in order and
// waits for the server's end at most NET_CLOSE_WAIT_MS.
constexpr uint32_t NET_CLOSE_LINGER_MS = 50;
constexpr uint32_t NET_CLOSE_WAIT_MS = 500;

// Connects within NET_OPEN_TIMEOUT_MS with TCP_NODELAY. For rfc2217 it then negotiates the
// COM-PORT-OPTION, sets 38400 baud, 8 data bits and 1 stop bit (parity and flow control stay as
// the server has them) and waits for the server's confirmations within the same bound; a setting
// that the server answers with another value is noted in Setup(), as a local device's refusal is.
// Null when the connection fails, the server refuses the option or does not answer in time;
// failure (if given) says which, with the host and port.
std::unique_ptr<SerialPort> OpenNetworkPort(const NetAddress& address, uint32_t readTimeoutMs,
                                            PortOpenFailure* failure = nullptr);

// The same over a connection already made (tests pass a scripted one); openTimeoutMs bounds the
// negotiation.
std::unique_ptr<SerialPort> StartNetworkPort(std::unique_ptr<TcpSocket> socket,
                                             const NetAddress& address, uint32_t readTimeoutMs,
                                             uint32_t openTimeoutMs, PortOpenFailure* failure);

}  // namespace zorvane
