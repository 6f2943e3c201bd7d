// The Telnet client over scripted byte streams: data both ways, commands split anywhere, answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/telnet.h"

using namespace zorvane;
using namespace zorvane::telnet;
using Bytes = std::vector<uint8_t>;

namespace {

// Empties the client's pending output after copying it, so that each check sees only the bytes
// written since the last call.
Bytes TakeOutput(TelnetClient& client) {
    Bytes out = client.Output();
    client.Output().clear();
    return out;
}

// Feeds stream in pieces that end at the given positions; returns the data that comes out.
Bytes Feed(TelnetClient& client, Bytes stream, const std::vector<size_t>& cuts) {
    // The stream is taken by value because Receive works in place. It gets a pointer into this
    // copy, and the data it finds is read back from the same spot.
    Bytes data;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    // The end of the stream closes the last piece, so an empty list of cuts feeds everything in
    // one call. Cuts must ascend and stay within the stream, or end - from wraps around.
    ends.push_back(stream.size());
    for (size_t end : ends) {
        // Receive moves the data bytes to the front of the piece and returns their count. A piece
        // 01 FF FF 02 comes back as 01 FF 02 with n = 3, and what lies behind the first n bytes is
        // not data.
        const size_t n = client.Receive(stream.data() + from, end - from);
        data.insert(data.end(), stream.begin() + static_cast<long>(from),
                    stream.begin() + static_cast<long>(from + n));
        // The next piece starts at end, not at from + n: the client has consumed the whole piece,
        // commands included.
        from = end;
    }
    return data;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// A ser2net session as seen on the wire: its opening offers, device data, notifications, the
// answers to the line settings and a purge, a foreign subnegotiation and a NOP.
const Bytes SERVER_OPENING = {IAC, WILL, 3,  IAC, DO,  3,    IAC, WILL, 1,  IAC, DONT,
                              1,   IAC,  DO, 0,   IAC, WILL, 0,   IAC,  DO, 44};
// Built from SERVER_OPENING during static initialization, so it must stay below that constant in
// this file.
const Bytes SESSION = Concat({
    SERVER_OPENING,
    {0x01, IAC, IAC, 0x02},             // data with one 0xFF
    {IAC, SB, 44, 107, 0x00, IAC, SE},  // NOTIFY-MODEMSTATE
    {IAC, SB, 44, 101, 0x00, 0x00, 0x96, 0x00, IAC, SE},
    {0xAA, 0x45, 0xA1},  // data
    {IAC, 241},          // NOP
    {IAC, SB, 44, 102, 8, IAC, SE},
    {IAC, SB, 44, 104, 1, IAC, SE},
    {IAC, IAC},  // data: 0xFF
    {IAC, SB, 44, 112, 1, IAC, SE},
    {IAC, SB, 24, 0x01, IAC, IAC, 0x02, IAC, SE},  // another option's subnegotiation
    {0x7E},
});
const Bytes SESSION_DATA = {0x01, 0xFF, 0x02, 0xAA, 0x45, 0xA1, 0xFF, 0x7E};
// What this client answers: DO and WILL suppress-go-ahead, DONT echo. The offers of binary and
// of the COM-PORT-OPTION answer its own requests and get no answer.
const Bytes SESSION_ANSWERS = {IAC, DO, 3, IAC, WILL, 3, IAC, DONT, 1};

}  // namespace

// Telnet reads 0xFF as the start of a command, so a data byte of that value travels twice. Three
// of the six bytes here are 0xFF, which makes nine on the wire.
TEST(TelnetClient, DoublesEveryIacInData) {
    TelnetClient client;
    const Bytes data = {0x00, 0xFF, 0x41, 0xFF, 0xFF, 0xAA};
    client.Data(data.data(), data.size());
    EXPECT_EQ(TakeOutput(client), (Bytes{0x00, 0xFF, 0xFF, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA}));
}

// Doubling applies to the value's bytes but not to the IAC SB and IAC SE that frame them. 0x1FFFF
// is 00 01 FF FF in four bytes, so its two last bytes become four IACs before the closing IAC SE.
TEST(TelnetClient, ComPortCommandsAreBigEndianWithIacDoubled) {
    struct Case {
        uint8_t command;
        uint32_t value;
        size_t valueBytes;
        Bytes wire;
    } cases[] = {
        {SET_BAUDRATE, 38400, 4, {IAC, SB, 44, 1, 0x00, 0x00, 0x96, 0x00, IAC, SE}},
        {SET_BAUDRATE, 0x1FFFF, 4, {IAC, SB, 44, 1, 0x00, 0x01, IAC, IAC, IAC, IAC, IAC, SE}},
        {SET_DATASIZE, 8, 1, {IAC, SB, 44, 2, 8, IAC, SE}},
        {SET_STOPSIZE, 1, 1, {IAC, SB, 44, 4, 1, IAC, SE}},
        {PURGE_DATA, PURGE_RECEIVE_BUFFER, 1, {IAC, SB, 44, 12, 1, IAC, SE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TelnetClient client;
        client.ComPortCommand(c.command, c.value, c.valueBytes);
        EXPECT_EQ(TakeOutput(client), c.wire);
    }
}

// Binary takes two requests, since Telnet negotiates each direction separately: WILL 0 for what
// the client sends, DO 0 for what it receives. The COM port state stays at Asked until the server
// replies.
TEST(TelnetClient, StartAsksForTheComPortAndBinary) {
    TelnetClient client;
    EXPECT_EQ(client.ComPort(), ComPortOption::NotAsked);
    client.Start();
    EXPECT_EQ(TakeOutput(client), (Bytes{IAC, WILL, 44, IAC, WILL, 0, IAC, DO, 0}));
    EXPECT_EQ(client.ComPort(), ComPortOption::Asked);
}

TEST(TelnetClient, SessionSplitAnywhereGivesTheSameDataAnswersAndConfirmations) {
    // The first entry is one empty list of cuts, which means the whole session in a single Receive
    // call.
    std::vector<std::vector<size_t>> splits = {{}};
    for (size_t cut = 1; cut < SESSION.size(); ++cut) {
        splits.push_back({cut});
    }
    // Cutting at every position hands over one byte per call, so the parser's state has to survive
    // between any two bytes, also inside an IAC pair or a subnegotiation.
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < SESSION.size(); ++cut) {
        everyByte.push_back(cut);
    }
    splits.push_back(everyByte);
    for (const auto& cuts : splits) {
        SCOPED_TRACE(cuts.size() == 1 ? "cut at " + std::to_string(cuts[0])
                                      : std::to_string(cuts.size()) + " cuts");
        TelnetClient client;
        // Start must come before the session: only then do the server's DO 44, DO 0 and WILL 0
        // count as replies to requests and stay unanswered. Its own requests are taken out here so
        // that they don't mix with the answers compared below.
        client.Start();
        TakeOutput(client);
        EXPECT_EQ(Feed(client, SESSION, cuts), SESSION_DATA);
        EXPECT_EQ(TakeOutput(client), SESSION_ANSWERS);
        EXPECT_EQ(client.ComPort(), ComPortOption::Accepted);
        // The server confirms with the command's code plus 100, so 101 carries the baud rate: 00
        // 00 96 00 is 38400. The modem state notification (107) and the subnegotiation of option
        // 24 must not disturb these values.
        EXPECT_EQ(client.Confirmed(SET_BAUDRATE), 38400u);
        EXPECT_EQ(client.Confirmed(SET_DATASIZE), 8u);
        EXPECT_EQ(client.Confirmed(SET_STOPSIZE), 1u);
        EXPECT_EQ(client.Confirmed(PURGE_DATA), 1u);
    }
}

// An answer goes out only when an option's state changes or a request is turned down. A repeated
// WILL 3 gets one DO 3, and WONT for an option that was off gets silence, which keeps two peers
// from answering each other endlessly. Option 44 is accepted only on the client's side: DO 44 is
// agreed to, WILL 44 gets DONT.
TEST(TelnetClient, AnswersTheServersNegotiation) {
    struct Case {
        const char* name;
        bool started;
        Bytes incoming;
        Bytes answer;
        ComPortOption comPort;
    } cases[] = {
        {"binary offered", false, {IAC, WILL, 0}, {IAC, DO, 0}, ComPortOption::NotAsked},
        {"echo offered", false, {IAC, WILL, 1}, {IAC, DONT, 1}, ComPortOption::NotAsked},
        {"terminal type asked", false, {IAC, DO, 24}, {IAC, WONT, 24}, ComPortOption::NotAsked},
        {"COM port asked first", false, {IAC, DO, 44}, {IAC, WILL, 44}, ComPortOption::Accepted},
        {"COM port granted", true, {IAC, DO, 44}, {}, ComPortOption::Accepted},
        {"COM port refused", true, {IAC, DONT, 44}, {}, ComPortOption::Refused},
        {"COM port on the server's side",
         false,
         {IAC, WILL, 44},
         {IAC, DONT, 44},
         ComPortOption::NotAsked},
        {"an option never on withdrawn",
         false,
         {IAC, WONT, 1, IAC, DONT, 1},
         {},
         ComPortOption::NotAsked},
        {"an offer repeated",
         false,
         {IAC, WILL, 3, IAC, WILL, 3},
         {IAC, DO, 3},
         ComPortOption::NotAsked},
        {"binary offered, then withdrawn",
         false,
         {IAC, WILL, 0, IAC, WONT, 0},
         {IAC, DO, 0, IAC, DONT, 0},
         ComPortOption::NotAsked},
        {"COM port granted, then withdrawn",
         true,
         {IAC, DO, 44, IAC, DONT, 44},
         {IAC, WONT, 44},
         ComPortOption::Refused},
        {"signature asked",
         false,
         {IAC, SB, 44, 100, IAC, SE},
         {IAC, SB, 44, 0, 'Z', 'o', 'r', 'v', 'a', 'n', 'e', IAC, SE},
         ComPortOption::NotAsked},
        {"signature told", false, {IAC, SB, 44, 100, 'x', IAC, SE}, {}, ComPortOption::NotAsked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetClient client;
        // Whether Start ran decides what DO 44 means: a reply to the client's WILL 44, which needs
        // no answer, or a first request, which is answered with WILL 44. Both end at Accepted.
        if (c.started) {
            client.Start();
            TakeOutput(client);
        }
        EXPECT_EQ(Feed(client, c.incoming, {}), Bytes{});
        EXPECT_EQ(TakeOutput(client), c.answer);
        EXPECT_EQ(client.ComPort(), c.comPort);
    }
}

TEST(TelnetClient, TracksTheServersConfirmations) {
    struct Case {
        Bytes value;  // after IAC SB 44
        uint8_t command;
        uint32_t confirmed;
    } cases[] = {
        {{101, 0x00, 0x00, 0x96, 0x00}, SET_BAUDRATE, 38400},
        {{101, 0x00, 0x01, 0xC2, 0x00}, SET_BAUDRATE, 115200},
        {{101, 0x00, 0x00, IAC, IAC, IAC, IAC}, SET_BAUDRATE, 65535},
        {{102, 7}, SET_DATASIZE, 7},
        {{104, 2}, SET_STOPSIZE, 2},
        {{112, 1}, PURGE_DATA, 1},
    };
    // Values arrive big-endian with IAC doubled: 00 01 C2 00 is 115200, and 65535 has its two FF
    // bytes sent as four.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.confirmed);
        TelnetClient client;
        EXPECT_FALSE(client.Confirmed(c.command));
        // The 0x42 after IAC SE must come out as data, which shows that the parser has left the
        // subnegotiation.
        Bytes stream = Concat({{IAC, SB, 44}, c.value, {IAC, SE, 0x42}});
        EXPECT_EQ(Feed(client, stream, {}), Bytes{0x42});
        EXPECT_EQ(client.Confirmed(c.command), c.confirmed);
        // A value too short for its command confirms nothing.
        TelnetClient shortValue;
        // Only the reply code is left, without a value byte. A fresh client is needed, because the
        // first one already holds a confirmation.
        stream = Concat({{IAC, SB, 44}, {c.value.front()}, {IAC, SE}});
        Feed(shortValue, stream, {});
        EXPECT_FALSE(shortValue.Confirmed(c.command));
    }
}

// Inside a subnegotiation, IAC may be followed by IAC or SE. Here WILL follows after two of the
// four baud rate bytes, so the partial value is discarded, WILL 1 is still answered with DONT 1,
// and 0x41 counts as data again.
TEST(TelnetClient, SubnegotiationCutShortByACommandIsDropped) {
    TelnetClient client;
    const Bytes stream = {IAC, SB, 44, 101, 0x00, 0x00, IAC, WILL, 1, 0x41, IAC, SE, 0x42};
    // The stray IAC SE after the data is a command of its own (end of nothing): consumed.
    EXPECT_EQ(Feed(client, stream, {}), (Bytes{0x41, 0x42}));
    EXPECT_EQ(TakeOutput(client), (Bytes{IAC, DONT, 1}));
    EXPECT_FALSE(client.Confirmed(SET_BAUDRATE));
}
