#pragma once
// The serial connection to the controller: opened for one write, then closed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane {

constexpr uint32_t BAUD_RATE = 38400;
constexpr uint32_t READ_INTERVAL_TIMEOUT_MS = 10;

// Why an open failed, for front ends that explain it; the write itself only needs "failed".
enum class PortError {
    None,
    NotFound,
    AccessDenied,
    Busy,
    Other,
    // Network ports only:
    BadAddress,         // the name is not a well-formed network address
    UnknownHost,        // the host name does not resolve
    ConnectionRefused,  // nothing listens on that port
    TimedOut,           // no connection within the bound
    NoAnswer,           // the device server did not answer the port's setup within the bound
    ServerRefused,      // the device server refused the COM-PORT-OPTION
};

struct PortOpenFailure {
    PortError error = PortError::None;
    uint32_t systemCode = 0;  // errno or GetLastError() of the failing call
    // For a network port, what failed in words: the host, the port and the system's or the
    // server's reason. Empty for a local device, whose systemCode says it all.
    std::string detail{};
};

// A setting that the device refused while the port was opened. The port still counts as ready
// and works with whatever configuration it then has; only the trace tells.
struct RefusedSetting {
    std::string call;         // the system call or request that failed, such as "tcsetattr"
    uint32_t systemCode = 0;  // its errno or GetLastError()
    std::string reason{};     // when not empty, what to show instead of the system's words
};

// What opening did besides the line settings and timeouts, for the trace.
struct PortSetup {
    std::vector<RefusedSetting> refused;  // empty when every setting was applied
    std::string notes;                    // further facts, such as "low_latency=on"; may be empty
    // False when the line's settings are not the port's to change: a raw TCP port to a device
    // server runs the line as the server is configured.
    bool lineSettings = true;
};

class SerialPort {
  public:
    virtual ~SerialPort() = default;

    // Drops bytes that arrived and were not read yet; output is untouched.
    virtual void PurgeInput() = 0;

    // One write of the whole buffer; true only when the port took all length bytes.
    virtual bool WritePort(const uint8_t* bytes, size_t length) = 0;

    // One read into buffer[0..capacity). Returns at the first of: capacity bytes received; at least
    // one byte and then more than READ_INTERVAL_TIMEOUT_MS of silence; the read timeout given to
    // OpenPort elapsed since the call began (then with count 0 if nothing came, still true).
    // False when the device fails or hangs up.
    virtual bool ReadPort(uint8_t* buffer, size_t capacity, size_t& count) = 0;

    // Releases the device. Called once; the object is not used afterwards.
    virtual void ClosePort() = 0;

    // What opening applied and what the device refused.
    virtual PortSetup Setup() const { return {}; }

    // The system's error (errno or GetLastError()) of the last call that failed; 0 when it failed
    // without one, as a write that ran out of time or a read that met end of file.
    virtual uint32_t LastError() const { return 0; }
};

// Opens the named port at 38400 baud, 8 data bits, 1 stop bit, keeping parity and flow control,
// with the read timeouts above. The name's form picks the kind: rfc2217://HOST:PORT and
// socket://HOST:PORT reach a serial device server over TCP (net_address.h, port_network.h); any
// other name is a local device, opened exclusively: on POSIX a device path, on Windows a name such
// as COM2, opened as \\.\COM2. Null when the port cannot be opened; failure (if given) tells why.
std::unique_ptr<SerialPort> OpenPort(const std::string& name, uint32_t readTimeoutMs,
                                     PortOpenFailure* failure = nullptr);

// The local device alone, as OpenPort opens it (port_posix.cpp or port_win32.cpp).
std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name, uint32_t readTimeoutMs,
                                           PortOpenFailure* failure = nullptr);

}  // namespace zorvane
