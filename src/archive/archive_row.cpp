#include "archive/archive_row.h"

#include <nlohmann/json.hpp>

#include "text/code_point.h"
#include "records/record_query.h"
#include "records/sha256.h"

namespace zorvane {

namespace {

// The fields of a record beyond those ParseRecord reads, taken as the parser passes them, without
// a document in memory: the nesting is counted, not recursed into, and bounded; a NUL in any
// string or key (a JSON string may spell it \u0000) is found, since text and jsonb keep none.
class RowFields final : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::optional<std::string> id, host, kind, deviceSerial, releaseSequence;
    bool tooDeep = false;
    bool nul = false;

    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t value) override {
        if (depth_ == 2 && in_ == Within::Release && key_ == "sequence") {
            releaseSequence = std::to_string(value);
            return true;
        }
        return Value();
    }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t& text) override {
        if (text.find('\0') != std::string::npos) {
            nul = true;
            return false;
        }
        if (depth_ == 1) {
            if (auto* field = Top()) {
                *field = text;
                return true;
            }
        } else if (depth_ == 2 && in_ == Within::Device && key_ == "serial") {
            deviceSerial = text;
            return true;
        }
        return Value();
    }
    bool binary(binary_t&) override { return Value(); }
    bool start_object(std::size_t) override { return Open(true); }
    bool key(string_t& text) override {
        if (text.find('\0') != std::string::npos) {
            nul = true;
            return false;
        }
        if (depth_ == 1) {
            topKey_ = text;
        }
        key_ = text;
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(false); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Within { Other, Device, Release };

    // The string field of the record that the key at the top names, if one is kept.
    std::optional<std::string>* Top() {
        if (topKey_ == "id") {
            return &id;
        }
        if (topKey_ == "host") {
            return &host;
        }
        if (topKey_ == "kind") {
            return &kind;
        }
        return nullptr;
    }
    // A value other than a kept one: the field it replaces is no longer a string (the last of
    // a key given twice holds, as in a parsed document).
    bool Value() {
        if (depth_ == 1) {
            if (auto* field = Top()) {
                field->reset();
            }
        } else if (depth_ == 2 && in_ == Within::Device && key_ == "serial") {
            deviceSerial.reset();
        } else if (depth_ == 2 && in_ == Within::Release && key_ == "sequence") {
            releaseSequence.reset();
        }
        return true;
    }
    bool Open(bool object) {
        if (depth_ == 1) {
            Value();
            in_ = !object                ? Within::Other
                  : topKey_ == "device"  ? Within::Device
                  : topKey_ == "release" ? Within::Release
                                         : Within::Other;
            if (in_ == Within::Device) {
                deviceSerial.reset();
            } else if (in_ == Within::Release) {
                releaseSequence.reset();
            }
        }
        if (++depth_ > MAX_RECORD_DEPTH) {
            tooDeep = true;
            return false;
        }
        return true;
    }
    bool Close() {
        --depth_;
        return true;
    }

    size_t depth_ = 0;
    std::string topKey_;  // the key at the record's top whose value is being read
    std::string key_;     // the latest key at any level
    Within in_ = Within::Other;
};

bool Indexable(const char* what, std::string_view text, std::string& why) {
    if (text.size() <= MAX_INDEXED_BYTES) {
        return true;
    }
    why = std::string("its ") + what + " is " + std::to_string(text.size()) +
          " bytes, longer than the " + std::to_string(MAX_INDEXED_BYTES) + " the archive indexes";
    return false;
}

constexpr const char* NUL_WHY = "holds a NUL character, which the database cannot keep";

}  // namespace

bool ReadArchiveRow(std::string_view payload, ArchiveRow& row, std::string& why) {
    while (!payload.empty() && (payload.back() == '\n' || payload.back() == '\r')) {
        payload.remove_suffix(1);
    }
    // Looked at before any parse, so a message past them costs nothing but its bytes.
    if (payload.size() > MAX_RECORD_BYTES) {
        why = "a message of " + std::to_string(payload.size()) + " bytes, larger than the " +
              std::to_string(MAX_RECORD_BYTES) + " a record may be";
        return false;
    }
    if (payload.substr(0, 3) == "\xEF\xBB\xBF") {
        why = "a UTF-8 byte order mark before the JSON, which the database's JSON does not take";
        return false;
    }
    // The JSON parser ends its input at a raw NUL, and the line would be kept cut short there.
    if (payload.find('\0') != std::string_view::npos) {
        why = NUL_WHY;
        return false;
    }
    RecordView view;
    const LineFault fault = ParseRecord(payload, view);
    if (fault != LineFault::None) {
        why = fault == LineFault::NotJson ? "not JSON" : "JSON, but not a record";
        return false;
    }
    RowFields fields;
    if (!nlohmann::json::sax_parse(payload.data(), payload.data() + payload.size(), &fields)) {
        why = fields.tooDeep ? "nested deeper than the " + std::to_string(MAX_RECORD_DEPTH) +
                                   " levels a record may have"
              : fields.nul ? NUL_WHY
                           : "not JSON";
        return false;
    }
    row = ArchiveRow{};
    row.line.assign(payload);
    if (fields.id && !fields.id->empty()) {
        row.id = *fields.id;
    } else {
        const auto hex =
            Sha256Hex(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
        if (!hex) {
            why = "no id, and its SHA-256 could not be made";
            return false;
        }
        row.id = "sha256:" + *hex;
    }
    row.time = view.time;
    row.host = fields.host;
    row.bay = view.Bay();
    row.port = view.port;
    if (view.hasUnit) {
        row.unit = view.unit;
    }
    row.image = view.image;
    row.kind = fields.kind;
    if (view.hasSha256) {
        row.sha256 = view.sha256;
    }
    row.status = view.status;
    row.exitCode = view.exitCode;
    row.seconds = view.seconds;
    row.deviceSerial = fields.deviceSerial;
    if (view.hasRelease) {
        row.releaseName = view.release;
        row.releaseSequence = fields.releaseSequence;
    }
    return Indexable("id", row.id, why) && Indexable("bay", row.bay, why) &&
           Indexable("unit", row.unit.value_or(""), why) &&
           Indexable("sha256", row.sha256.value_or(""), why) &&
           Indexable("release", row.releaseName.value_or(""), why);
}

bool CheckArchiveStation(const std::string& station, std::string& why) {
    if (!IsUtf8(station)) {
        why = "its topic is not UTF-8";
        return false;
    }
    if (station.find('\0') != std::string::npos) {
        why = "its topic holds a NUL character";
        return false;
    }
    return Indexable("station (its topic)", station, why);
}

}  // namespace zorvane
