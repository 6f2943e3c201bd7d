// libFuzzer target: the Telnet client's Receive over any bytes from a server, split anywhere.
// The first bytes choose the split; the rest is what the server sent.
#include <algorithm>
#include <optional>
#include <vector>

#include "fuzz_check.h"
#include "link/telnet.h"

using namespace zorvane;

namespace {

constexpr size_t HEADER = 4;  // whether Start() came first, then three call lengths in turn

// All that the client makes of what it received.
struct Result {
    std::vector<uint8_t> data;
    std::vector<uint8_t> output;
    ComPortOption comPort = ComPortOption::NotAsked;
    std::vector<std::optional<uint32_t>> confirmed;
    bool operator==(const Result&) const = default;
};

// Feeds stream to a new client in calls of lengths[0], lengths[1], ... in turn (0: a call with
// nothing); no lengths: one call with all of it.
Result Feed(bool start, const std::vector<uint8_t>& stream, const std::vector<size_t>& lengths) {
    TelnetClient client;
    if (start) {
        client.Start();
    }
    const size_t started = client.Output().size();
    Result result;
    std::vector<uint8_t> call;
    size_t at = 0;
    for (size_t turn = 0; turn == 0 || at < stream.size(); ++turn) {
        const size_t want = lengths.empty() ? stream.size() : lengths[turn % lengths.size()];
        const size_t length = std::min(want, stream.size() - at);
        call.assign(stream.begin() + at, stream.begin() + at + length);
        at += length;
        const size_t data = client.Receive(call.data(), call.size());
        Check(data <= length);
        result.data.insert(result.data.end(), call.begin(), call.begin() + data);
    }
    result.output = client.Output();
    // An answer is never longer than three times what asked for it: three bytes for a three-byte
    // negotiation, 13 for the six bytes that ask for the signature.
    Check(result.output.size() - started <= 3 * stream.size());
    result.comPort = client.ComPort();
    for (uint8_t command = 0; command <= telnet::PURGE_DATA + 1; ++command) {
        result.confirmed.push_back(client.Confirmed(command));
    }
    Check(!result.confirmed.back());  // past the commands that have answers
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < HEADER) {
        return 0;
    }
    const bool start = bytes[0] & 1;
    // The first length is at least 1, so every split moves on.
    const std::vector<size_t> lengths = {1 + bytes[1] % 16u, bytes[2] % 16u, bytes[3] % 16u};
    const std::vector<uint8_t> stream(bytes + HEADER, bytes + size);

    const Result once = Feed(start, stream, {});
    // The contract: the bytes in order, however they were split across calls.
    Check(Feed(start, stream, lengths) == once);

    // Data bytes are never more than came in, and each 0xFF among them came as two.
    const auto doubled = static_cast<size_t>(std::count(once.data.begin(), once.data.end(), 0xFF));
    Check(once.data.size() + doubled <= stream.size());
    return 0;
}
