#pragma once
// Telnet with the COM-PORT-OPTION (RFC 854, 855, 1143, 2217), the client's side, over byte buffers
// only: no socket, no clock. The network port sends what Output() holds and hands on the data that
// Receive() leaves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorvane {

namespace telnet {
constexpr uint8_t IAC = 255;
constexpr uint8_t DONT = 254;
constexpr uint8_t DO = 253;
constexpr uint8_t WONT = 252;
constexpr uint8_t WILL = 251;
constexpr uint8_t SB = 250;
constexpr uint8_t NOP = 241;
constexpr uint8_t SE = 240;

constexpr uint8_t OPTION_BINARY = 0;
constexpr uint8_t OPTION_SUPPRESS_GO_AHEAD = 3;
constexpr uint8_t OPTION_COM_PORT = 44;

// COM-PORT-OPTION commands as the client sends them; the server answers each with the code plus
// SERVER_OFFSET and the value it now has.
constexpr uint8_t SIGNATURE = 0;
constexpr uint8_t SET_BAUDRATE = 1;  // 4-byte big-endian value
constexpr uint8_t SET_DATASIZE = 2;
constexpr uint8_t SET_STOPSIZE = 4;  // 1 = one stop bit
constexpr uint8_t PURGE_DATA = 12;   // 1 = the server's receive buffer (data from the device)
constexpr uint8_t SERVER_OFFSET = 100;
constexpr uint8_t PURGE_RECEIVE_BUFFER = 1;
}  // namespace telnet

// Where the COM-PORT-OPTION stands.
enum class ComPortOption { NotAsked, Asked, Accepted, Refused };

class TelnetClient {
  public:
    // Asks for the COM-PORT-OPTION and for binary transmission both ways.
    void Start();

    // Queues data bytes as they travel: every 0xFF doubled.
    void Data(const uint8_t* bytes, size_t length);

    // Queues one COM-PORT-OPTION command with a big-endian value of valueBytes bytes.
    void ComPortCommand(uint8_t command, uint32_t value, size_t valueBytes);

    // Queues a command that means nothing, for a segment that carries a TCP acknowledgement.
    void Nop() { out_.insert(out_.end(), {telnet::IAC, telnet::NOP}); }

    // Takes bytes received from the server, in order and however they were split across calls.
    // Commands and subnegotiations are consumed, and answered in Output() where the protocol asks
    // for an answer; the data bytes that remain (IAC IAC as one 0xFF) are moved to the front of
    // bytes, and their count returned.
    size_t Receive(uint8_t* bytes, size_t length);

    // Everything queued to go to the server, in order; the caller clears it once sent.
    std::vector<uint8_t>& Output() { return out_; }

    ComPortOption ComPort() const;

    // The value the server last answered to a COM-PORT-OPTION command (such as SET_BAUDRATE);
    // nothing before its first answer.
    std::optional<uint32_t> Confirmed(uint8_t command) const;

  private:
    // RFC 1143's view of one side of an option; this client never asks to disable one.
    enum class Q : uint8_t { No, Yes, WantYes };
    enum class State : uint8_t { Data, Iac, Verb, SbOption, SbData, SbIac };

    void Command(uint8_t verb, uint8_t option);
    void Negotiate(uint8_t verb, uint8_t option);
    void Subnegotiation();

    State state_ = State::Data;
    uint8_t verb_ = 0;
    uint8_t sbOption_ = 0;
    std::array<uint8_t, 64> sb_{};  // a longer subnegotiation is cut; none that matters is
    size_t sbLength_ = 0;
    std::array<Q, 256> us_{};   // options on this side (WILL/WONT from here)
    std::array<Q, 256> him_{};  // options on the server's side (DO/DONT from here)
    bool started_ = false;
    std::array<std::optional<uint32_t>, telnet::PURGE_DATA + 1> confirmed_{};
    std::vector<uint8_t> out_;
};

}  // namespace zorvane
