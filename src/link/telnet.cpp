/*
 * Splits the server's byte stream into plain data and Telnet commands, and queues whatever has to
 * go back. Start(), Data(), ComPortCommand() and the answers made while receiving all append to
 * out_, so bytes leave in the order of the calls. Receive() is a state machine kept in members; it
 * passes option verbs to Negotiate() and finished subnegotiations to Subnegotiation(), which
 * stores the values that Confirmed() returns. us_ and him_ hold how far each option has got on
 * either side, and ComPort() is read from us_.
 */
#include "link/telnet.h"

namespace zorvane {

using namespace telnet;

namespace {

// What this client takes when the server offers or asks for it: binary transmission keeps every
// byte as it is, and go-aheads mean nothing on a full-duplex link. The COM-PORT-OPTION is ours
// to enable, never the server's.
bool WantedHere(uint8_t option) {
    return option == OPTION_BINARY || option == OPTION_SUPPRESS_GO_AHEAD ||
           option == OPTION_COM_PORT;
}

bool WantedThere(uint8_t option) {
    return option == OPTION_BINARY || option == OPTION_SUPPRESS_GO_AHEAD;
}

// What this client answers when the server asks for its signature.
constexpr char SIGNATURE_TEXT[] = "Zorvane";

}  // namespace

void TelnetClient::Start() {
    started_ = true;
    // WantYes marks the request as pending, so that the server's DO is taken as its answer and not
    // answered again. A second Start() repeats only requests whose option is at No.
    for (uint8_t option : {OPTION_COM_PORT, OPTION_BINARY}) {
        if (us_[option] == Q::No) {
            us_[option] = Q::WantYes;
            Command(WILL, option);
        }
    }
    if (him_[OPTION_BINARY] == Q::No) {
        him_[OPTION_BINARY] = Q::WantYes;
        Command(DO, OPTION_BINARY);
    }
}

void TelnetClient::Data(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        out_.push_back(bytes[i]);
        if (bytes[i] == IAC) {
            out_.push_back(IAC);
        }
    }
}

void TelnetClient::ComPortCommand(uint8_t command, uint32_t value, size_t valueBytes) {
    out_.insert(out_.end(), {IAC, SB, OPTION_COM_PORT, command});
    // Highest byte first: 9600 (0x2580) in 4 bytes goes out as 00 00 25 80. Each byte passes
    // through Data() so that a 0xFF in the value is doubled and not read as a command.
    for (size_t i = valueBytes; i-- > 0;) {
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        Data(&byte, 1);
    }
    out_.insert(out_.end(), {IAC, SE});
}

void TelnetClient::Command(uint8_t verb, uint8_t option) {
    out_.insert(out_.end(), {IAC, verb, option});
}

ComPortOption TelnetClient::ComPort() const {
    switch (us_[OPTION_COM_PORT]) {
        case Q::Yes:
            return ComPortOption::Accepted;
        case Q::WantYes:
            return ComPortOption::Asked;
        case Q::No:
            break;
    }
    // No stands both for never asked and for turned down; started_ tells them apart.
    return started_ ? ComPortOption::Refused : ComPortOption::NotAsked;
}

std::optional<uint32_t> TelnetClient::Confirmed(uint8_t command) const {
    // An index past the table, which ends at PURGE_DATA (12), gives nothing.
    return command < confirmed_.size() ? confirmed_[command] : std::nullopt;
}

size_t TelnetClient::Receive(uint8_t* bytes, size_t length) {
    // The data is compacted in place: a byte read yields at most one written, so the write
    // position never passes the read position. 41 FF FF 42 becomes 41 FF 42 and returns 3.
    size_t data = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        switch (state_) {
            case State::Data:
                if (b == IAC) {
                    state_ = State::Iac;
                } else {
                    bytes[data++] = b;
                }
                break;
            case State::Iac:
                if (b == IAC) {
                    bytes[data++] = IAC;
                    // The four verbs are the adjacent codes 251 to 254. The verb waits in verb_,
                    // since its option byte may come only in the next call.
                    state_ = State::Data;
                } else if (b >= WILL && b <= DONT) {
                    verb_ = b;
                    state_ = State::Verb;
                } else if (b == SB) {
                    state_ = State::SbOption;
                } else {
                    state_ = State::Data;  // NOP, GA, data mark and the like: nothing to do
                }
                break;
            case State::Verb:
                Negotiate(verb_, b);
                state_ = State::Data;
                break;
            case State::SbOption:
                sbOption_ = b;
                sbLength_ = 0;
                state_ = State::SbData;
                break;
            case State::SbData:
                if (b == IAC) {
                    state_ = State::SbIac;
                } else if (sbLength_ < sb_.size()) {
                    sb_[sbLength_++] = b;
                }
                break;
            case State::SbIac:
                if (b == IAC) {
                    if (sbLength_ < sb_.size()) {
                        sb_[sbLength_++] = IAC;
                    }
                    state_ = State::SbData;
                } else if (b == SE) {
                    Subnegotiation();
                    state_ = State::Data;
                } else {
                    // A subnegotiation cut short by another command: drop it, take the command.
                    state_ = State::Iac;
                    // Lets the loop see this byte again as the one after IAC. At i = 0 the
                    // unsigned index wraps and the loop's ++i brings it back to 0.
                    --i;
                }
                break;
        }
    }
    return data;
}

// RFC 1143: answer a request only when it changes the option's state, so that two ends never
// answer each other's answers for ever.
void TelnetClient::Negotiate(uint8_t verb, uint8_t option) {
    Q& here = us_[option];
    Q& there = him_[option];
    switch (verb) {
        case WILL:
            if (there == Q::WantYes) {
                there = Q::Yes;
            } else if (there == Q::No) {
                if (WantedThere(option)) {
                    there = Q::Yes;
                    Command(DO, option);
                } else {
                    Command(DONT, option);
                }
            }
            break;
        case WONT:
            // Only a change from Yes is confirmed; after WantYes this is the server's refusal,
            // which needs no answer.
            if (there == Q::Yes) {
                Command(DONT, option);
            }
            there = Q::No;
            break;
        case DO:
            // The answer to our own WILL: record it and send nothing.
            if (here == Q::WantYes) {
                here = Q::Yes;
            } else if (here == Q::No) {
                if (WantedHere(option)) {
                    here = Q::Yes;
                    Command(WILL, option);
                } else {
                    Command(WONT, option);
                }
            }
            break;
        case DONT:
            if (here == Q::Yes) {
                Command(WONT, option);
            }
            here = Q::No;
            break;
    }
}

void TelnetClient::Subnegotiation() {
    // The length is tested before sb_[0], because sb_ still holds bytes of earlier
    // subnegotiations.
    if (sbOption_ != OPTION_COM_PORT || sbLength_ == 0 || sb_[0] < SERVER_OFFSET) {
        return;
    }
    const uint8_t command = static_cast<uint8_t>(sb_[0] - SERVER_OFFSET);
    if (command == SIGNATURE) {
        // An empty signature from the server asks for ours.
        if (sbLength_ == 1) {
            // The size less 1 leaves out the string's closing NUL.
            out_.insert(out_.end(), {IAC, SB, OPTION_COM_PORT, SIGNATURE});
            Data(reinterpret_cast<const uint8_t*>(SIGNATURE_TEXT), sizeof SIGNATURE_TEXT - 1);
            out_.insert(out_.end(), {IAC, SE});
        }
        return;
    }
    if (command >= confirmed_.size()) {
        return;  // notifications of line and modem state, flow control: nothing for a write
    }
    const size_t valueBytes = command == SET_BAUDRATE ? 4 : 1;
    // An answer cut short is ignored; reading on would mix in old bytes from sb_.
    if (sbLength_ < 1 + valueBytes) {
        return;
    }
    uint32_t value = 0;
    // Starts at 1, past the command byte: 00 01 C2 00 gives 115200.
    for (size_t i = 1; i <= valueBytes; ++i) {
        value = value << 8 | sb_[i];
    }
    confirmed_[command] = value;
}

}  // namespace zorvane
