/*
 * Builds outgoing packets with a Writer that appends fields, and takes incoming ones apart with a
 * Reader that cannot pass its end. Received bytes go through FramePacket until it reports a whole
 * packet; exactly that packet then goes to DecodePacket, which picks a decoder by the type in the
 * first byte. Decoders read fields in wire order, with a second Reader confined to the property
 * list. Nothing is kept between calls, so matching packet ids and judging reason codes is left to
 * the caller: a CONNACK that refuses decodes successfully.
 */
#include "mqtt/archive_session_packets.h"

namespace zorvane::mqtt {

namespace {

// MQTT 5 property identifiers that this code reads or writes.
constexpr uint8_t SESSION_EXPIRY = 0x11;
constexpr uint8_t SERVER_KEEP_ALIVE = 0x13;
constexpr uint8_t REASON_STRING = 0x1F;
constexpr uint8_t RECEIVE_MAXIMUM = 0x21;
constexpr uint8_t TOPIC_ALIAS = 0x23;
constexpr uint8_t MAXIMUM_PACKET_SIZE = 0x27;

// Integers go out high byte first, as MQTT sends them. A part whose length must precede it is
// built in a Writer of its own, then appended.
class Writer {
  public:
    void Byte(uint8_t value) { bytes_.push_back(value); }
    void Two(uint16_t value) {
        Byte(static_cast<uint8_t>(value >> 8));
        Byte(static_cast<uint8_t>(value));
    }
    void Four(uint32_t value) {
        Two(static_cast<uint16_t>(value >> 16));
        Two(static_cast<uint16_t>(value));
    }
    // Seven bits a byte, lowest group first, the top bit saying that more follow: 321 is 2 * 128 +
    // 65, so it goes out as 0xC1 0x02. The loop tests at its end so that 0 still takes one byte.
    void Variable(uint32_t value) {
        do {
            uint8_t digit = value % 128;
            value /= 128;
            Byte(value > 0 ? digit | 0x80 : digit);
        } while (value > 0);
    }
    // A string or binary field: at most 65535 bytes, which the callers' inputs keep to.
    void Text(const std::string& text) {
        Two(static_cast<uint16_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    void Append(const std::vector<uint8_t>& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// The fixed header, then body.
std::vector<uint8_t> Packet(uint8_t first, const std::vector<uint8_t>& body) {
    Writer packet;
    packet.Byte(first);
    // The Remaining Length counts the body alone, neither the first byte nor itself, which is why
    // the body must be complete by now.
    packet.Variable(static_cast<uint32_t>(body.size()));
    packet.Append(body);
    return packet.Bytes();
}

// Reads a packet's fields front to back; the first read past the end (or past a nested bound)
// fails, and every later one too.
class Reader {
  public:
    // Borrows the bytes: they must outlive the reader and any reader made from its At().
    Reader(const uint8_t* bytes, size_t size) : at_(bytes), end_(bytes + size) {}

    bool Ok() const { return ok_; }
    // 0 after a failure, so loops that run while something is left stop there.
    size_t Left() const { return ok_ ? static_cast<size_t>(end_ - at_) : 0; }
    const uint8_t* At() const { return at_; }

    bool Byte(uint8_t& value) {
        if (!Need(1)) {
            return false;
        }
        value = *at_++;
        return true;
    }
    bool Two(uint16_t& value) {
        uint8_t high = 0, low = 0;
        // On failure value stays as it was; callers must go by the result.
        if (!Byte(high) || !Byte(low)) {
            return false;
        }
        value = static_cast<uint16_t>(high << 8 | low);
        return true;
    }
    // The reverse of Writer's: 0xC1 0x02 gives 65 + (2 << 7) = 321. A fourth byte that still
    // announces another is refused.
    bool Variable(uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t digit = 0;
            if (!Byte(digit)) {
                return false;
            }
            value |= static_cast<uint32_t>(digit & 0x7F) << (7 * i);
            if ((digit & 0x80) == 0) {
                return true;
            }
        }
        // Fails the reader itself, not just this read, so a caller that ignores the result still
        // finds Ok() false later.
        return ok_ = false;
    }
    bool Skip(size_t count) {
        if (!Need(count)) {
            return false;
        }
        at_ += count;
        return true;
    }
    bool Text(std::string& text) {
        uint16_t length = 0;
        // The announced length is checked before anything is copied: 500 with 20 bytes left fails
        // and leaves text alone.
        if (!Two(length) || !Need(length)) {
            return false;
        }
        text.assign(reinterpret_cast<const char*>(at_), length);
        at_ += length;
        return true;
    }
    // The rest, as bytes.
    std::string Rest() {
        // Empty on a failed reader, because Left() is then 0. Moving to the end afterwards is what
        // satisfies DecodePacket's check for leftover bytes.
        std::string rest(reinterpret_cast<const char*>(at_), Left());
        at_ = end_;
        return rest;
    }

  private:
    // Compares counts instead of moving the pointer first, so at_ cannot pass end_. After a failed
    // Need(5) with 3 bytes left, Need(1) fails too, though a byte is there.
    bool Need(size_t count) {
        if (ok_ && static_cast<size_t>(end_ - at_) < count) {
            ok_ = false;
        }
        return ok_;
    }
    const uint8_t* at_;
    const uint8_t* end_;
    bool ok_ = true;
};

// What this code keeps of a packet's properties; the rest are read past by their type.
struct Properties {
    // Optional because 0 is a real value here, a keep alive turned off, and must differ from a
    // property that was not sent.
    std::optional<uint16_t> serverKeepAlive;
    std::optional<uint16_t> topicAlias;
    std::string reasonString;
};

// Reads a property list (its length, then the properties) within what reader holds.
bool ReadProperties(Reader& reader, Properties& properties, std::string& error) {
    uint32_t length = 0;
    if (!reader.Variable(length) || length > reader.Left()) {
        error = "its properties' length runs past the packet";
        return false;
    }
    // The list gets its own bound, so a bad property cannot read on into the payload. The outer
    // reader steps over the whole list at once and stands at what follows it, however the list
    // turns out.
    Reader list(reader.At(), length);
    reader.Skip(length);
    while (list.Ok() && list.Left() > 0) {
        uint32_t id = 0;
        // Not checked here: if the identifier is cut short, the reads in whichever case it lands
        // on fail as well, the loop ends, and the Ok() test after it reports the error.
        list.Variable(id);
        uint8_t byte = 0;
        uint16_t two = 0;
        uint32_t variable = 0;
        std::string text;
        // The cases are grouped by the width of the value. Even a value nobody uses must be read
        // at its right width, or the next identifier would be taken from the middle of it.
        switch (id) {
            case 0x01:
            case 0x17:
            case 0x19:
            case 0x24:
            case 0x25:
            case 0x28:
            case 0x29:
            case 0x2A:
                list.Byte(byte);
                break;
            case 0x02:
            case 0x11:
            case 0x18:
            case 0x27:
                list.Skip(4);
                break;
            case 0x03:
            case 0x08:
            case 0x09:
            case 0x12:
            case 0x15:
            case 0x16:
            case 0x1A:
            case 0x1C:
                list.Text(text);
                break;
            case REASON_STRING:
                list.Text(properties.reasonString);
                break;
            case 0x0B:
                list.Variable(variable);
                break;
            case SERVER_KEEP_ALIVE:
                if (list.Two(two)) {
                    properties.serverKeepAlive = two;
                }
                break;
            case TOPIC_ALIAS:
                if (list.Two(two)) {
                    properties.topicAlias = two;
                }
                break;
            case RECEIVE_MAXIMUM:
            case 0x22:
                list.Two(two);
                break;
            case 0x26:
                // Two strings in a row; the second is tried only if the first was whole.
                list.Text(text) && list.Text(text);
                break;
            default:
                if (list.Ok()) {
                    // Its length is unknown, so nothing after it can be read.
                    error = "it has an unknown property " + std::to_string(id);
                    return false;
                }
        }
    }
    if (!list.Ok()) {
        error = "a property runs past its list";
        return false;
    }
    return true;
}

// Returns false so that a decoder can fail in one statement. Passing error as why too is fine: the
// new text is complete before error is assigned.
bool Malformed(const char* packet, const std::string& why, std::string& error) {
    error = std::string("malformed ") + packet + " from the broker: " + why;
    return false;
}

bool DecodeConnack(Reader& reader, Connack& connack, std::string& error) {
    uint8_t flags = 0;
    if (!reader.Byte(flags) || !reader.Byte(connack.reason)) {
        return Malformed("CONNACK", "too short", error);
    }
    // Bit 0 says whether the session was present; the other seven must be 0.
    if ((flags & 0xFE) != 0) {
        return Malformed("CONNACK", "reserved flags set", error);
    }
    connack.sessionPresent = flags & 1;
    Properties properties;
    // An old broker's refusal may end here, without properties.
    if (reader.Left() > 0 && !ReadProperties(reader, properties, error)) {
        return Malformed("CONNACK", error, error);
    }
    connack.serverKeepAlive = properties.serverKeepAlive;
    connack.reasonString = properties.reasonString;
    return true;
}

bool DecodeSuback(Reader& reader, Suback& suback, std::string& error) {
    Properties properties;
    if (!reader.Two(suback.packetId)) {
        return Malformed("SUBACK", "too short", error);
    }
    if (!ReadProperties(reader, properties, error)) {
        return Malformed("SUBACK", error, error);
    }
    // What follows the properties is one code per byte. Their number is not compared with the
    // filters sent, since that is not known here.
    const std::string reasons = reader.Rest();
    if (reasons.empty()) {
        return Malformed("SUBACK", "no reason codes", error);
    }
    // A char may be signed; the conversion to uint8_t restores the wire value, so a byte held as
    // -121 becomes 0x87 again.
    suback.reasons.assign(reasons.begin(), reasons.end());
    return true;
}

bool DecodePublish(uint8_t flags, Reader& reader, Publish& publish, std::string& error) {
    // Bit 0 is retain, bits 1 and 2 the QoS, bit 3 duplicate: flags 0x0B mean retained, QoS 1,
    // duplicate.
    publish.qos = (flags >> 1) & 3;
    publish.duplicate = flags & 8;
    publish.retain = flags & 1;
    if (publish.qos == 3) {
        return Malformed("PUBLISH", "QoS 3", error);
    }
    if (publish.qos == 2) {
        error = "the broker sent a message at QoS 2, above the QoS 1 subscribed";
        return false;
    }
    if (publish.qos == 0 && publish.duplicate) {
        return Malformed("PUBLISH", "the duplicate flag on QoS 0", error);
    }
    if (!reader.Text(publish.topic)) {
        return Malformed("PUBLISH", "its topic runs past the packet", error);
    }
    // QoS 0 carries no identifier on the wire; clearing it keeps an old id from surviving in a
    // reused Incoming.
    publish.packetId = 0;
    if (publish.qos == 1 && (!reader.Two(publish.packetId) || publish.packetId == 0)) {
        return Malformed("PUBLISH", "no packet identifier", error);
    }
    Properties properties;
    if (!ReadProperties(reader, properties, error)) {
        return Malformed("PUBLISH", error, error);
    }
    // Tested before the empty topic, because a message that uses an alias may leave its topic
    // empty and would otherwise get the less telling error. EncodeConnect announces no alias
    // maximum, which in MQTT 5 means none are allowed.
    if (properties.topicAlias) {
        error = "the broker used a topic alias, which this client does not allow";
        return false;
    }
    if (publish.topic.empty()) {
        return Malformed("PUBLISH", "an empty topic", error);
    }
    // The payload has no length field: it is whatever the packet still holds, possibly nothing.
    publish.payload = reader.Rest();
    return true;
}

bool DecodeDisconnect(Reader& reader, Disconnect& disconnect, std::string& error) {
    disconnect.reason = 0;
    // Without a reason code: 0, normal disconnection.
    if (reader.Left() > 0) {
        reader.Byte(disconnect.reason);
        Properties properties;
        // The packet may also end right after the reason code, so a missing property length is no
        // error.
        if (reader.Left() > 0 && !ReadProperties(reader, properties, error)) {
            return Malformed("DISCONNECT", error, error);
        }
        disconnect.reasonString = properties.reasonString;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> EncodeConnect(const ConnectFields& fields) {
    Writer body;
    body.Text("MQTT");
    body.Byte(5);
    const bool user = !fields.user.empty();
    // A password without a user is dropped. The same two booleans set the flags and choose the
    // fields written at the end, which must agree or the broker would misread the payload. Both
    // without a clean start give 0x80 | 0x40 = 0xC0.
    const bool password = user && fields.password.has_value();
    body.Byte(static_cast<uint8_t>((user ? 0x80 : 0) | (password ? 0x40 : 0) |
                                   (fields.cleanStart ? 0x02 : 0)));
    body.Two(fields.keepAliveSeconds);
    // Collected apart because their length goes first: 5 bytes for the expiry and 3 for the
    // receive maximum make 8, or 13 with a maximum packet size.
    Writer properties;
    properties.Byte(SESSION_EXPIRY);
    properties.Four(fields.sessionExpirySeconds);
    properties.Byte(RECEIVE_MAXIMUM);
    properties.Two(fields.receiveMaximum == 0 ? 1 : fields.receiveMaximum);
    if (fields.maximumPacketSize > 0) {
        properties.Byte(MAXIMUM_PACKET_SIZE);
        properties.Four(fields.maximumPacketSize);
    }
    body.Variable(static_cast<uint32_t>(properties.Bytes().size()));
    body.Append(properties.Bytes());
    body.Text(fields.clientId);
    if (user) {
        body.Text(fields.user);
    }
    if (password) {
        body.Text(*fields.password);
    }
    return Packet(static_cast<uint8_t>(PacketType::Connect) << 4, body.Bytes());
}

std::vector<uint8_t> EncodeSubscribe(uint16_t packetId, const std::vector<std::string>& filters) {
    Writer body;
    body.Two(packetId);
    body.Variable(0);  // no properties
    // After each filter comes its options byte: 0x11 is QoS 1 in the low two bits plus retain
    // handling 1 in bits 4 and 5.
    for (const std::string& filter : filters) {
        body.Text(filter);
        // QoS 1; retained messages only when the subscription is new, not again at every
        // connection of the session.
        body.Byte(0x11);
    }
    // SUBSCRIBE's fixed header has the reserved flags 0010.
    return Packet(static_cast<uint8_t>(PacketType::Subscribe) << 4 | 2, body.Bytes());
}

// The 2 is the Remaining Length, the identifier alone: id 300 gives 0x40 0x02 0x01 0x2C.
std::vector<uint8_t> EncodePuback(uint16_t packetId) {
    // Reason code and properties left out: success.
    return {static_cast<uint8_t>(PacketType::Puback) << 4, 2, static_cast<uint8_t>(packetId >> 8),
            static_cast<uint8_t>(packetId)};
}

std::vector<uint8_t> EncodePingreq() {
    return {static_cast<uint8_t>(PacketType::Pingreq) << 4, 0};
}

std::vector<uint8_t> EncodeDisconnect(uint8_t reason) {
    return {static_cast<uint8_t>(PacketType::Disconnect) << 4, 1, reason};
}

Framing FramePacket(const uint8_t* bytes, size_t size, size_t maxLength, size_t& length,
                    std::string& error) {
    uint32_t remaining = 0;
    size_t at = 1;
    length = 0;
    for (int i = 0;; ++i) {
        // Tested before asking for more bytes, so a fourth length byte that announces a fifth is
        // refused at once, without waiting for it.
        if (i == 4) {
            error = "malformed packet from the broker: its length takes more than four bytes";
            return Framing::Malformed;
        }
        if (at >= size) {
            return Framing::NeedMore;
        }
        const uint8_t digit = bytes[at++];
        remaining |= static_cast<uint32_t>(digit & 0x7F) << (7 * i);
        if ((digit & 0x80) == 0) {
            break;
        }
    }
    // For 0x30 0xC1 0x02 this is 3 header bytes + 321 = 324.
    const uint64_t whole = static_cast<uint64_t>(at) + remaining;
    // Decided from the header alone, so a packet that is too large is refused before its body has
    // been gathered.
    if (whole > maxLength) {
        error = "a packet of " + std::to_string(whole) + " bytes from the broker, over the " +
                std::to_string(maxLength) + " taken";
        return Framing::Malformed;
    }
    length = static_cast<size_t>(whole);
    return size < whole ? Framing::NeedMore : Framing::Whole;
}

bool DecodePacket(const uint8_t* bytes, size_t size, Incoming& packet, std::string& error) {
    size_t length = 0;
    // With size as the bound too, a packet announcing more than was given comes back Malformed
    // with its text. A header cut short gives NeedMore without one, and bytes beyond the packet
    // show as length != size; the text below is for these.
    if (size == 0 || FramePacket(bytes, size, size, length, error) != Framing::Whole ||
        length != size) {
        if (error.empty()) {
            error = "malformed packet from the broker: its length is not its size";
        }
        return false;
    }
    // Reads the length a second time to find where the body starts; FramePacket has just accepted
    // the same bytes, so it cannot fail.
    Reader header(bytes + 1, size - 1);
    uint32_t remaining = 0;
    header.Variable(remaining);
    Reader reader(header.At(), remaining);
    const uint8_t type = bytes[0] >> 4;
    const uint8_t flags = bytes[0] & 0x0F;
    // Of the packets taken here, PUBLISH alone carries information in the low four bits.
    if (type != static_cast<uint8_t>(PacketType::Publish) && flags != 0) {
        error = "malformed packet from the broker: reserved flags set";
        return false;
    }
    // The number may be none of the enumerators; the default case then refuses it. Members for
    // other types keep what they held, so read just the one that type names.
    packet.type = static_cast<PacketType>(type);
    bool ok = false;
    switch (packet.type) {
        case PacketType::Connack:
            ok = DecodeConnack(reader, packet.connack, error);
            break;
        case PacketType::Suback:
            ok = DecodeSuback(reader, packet.suback, error);
            break;
        case PacketType::Publish:
            ok = DecodePublish(flags, reader, packet.publish, error);
            break;
        case PacketType::Pingresp:
            ok = remaining == 0 || Malformed("PINGRESP", "not empty", error);
            break;
        case PacketType::Disconnect:
            ok = DecodeDisconnect(reader, packet.disconnect, error);
            break;
        default:
            error = "the broker sent a packet of type " + std::to_string(type) +
                    ", which a subscriber does not take";
            return false;
    }
    // Catches extra bytes after a CONNACK or DISCONNECT; SUBACK and PUBLISH take the rest of the
    // packet as their last field.
    if (ok && reader.Left() > 0) {
        error = "malformed packet from the broker: bytes after its fields";
        return false;
    }
    return ok;
}

}  // namespace zorvane::mqtt
