#include "image/unit_fields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "text/code_point.h"

namespace zorvane {

namespace {

bool ParseNumber(const std::string& text, uint64_t limit, uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const size_t start = hex ? 2 : 0;
    const uint64_t base = hex ? 16 : 10;
    value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        uint64_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint64_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<uint64_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<uint64_t>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * base + digit;
        if (value > limit) {
            return false;
        }
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool ParseMac(const std::string& text, uint8_t* out) {
    if (text.size() != 17) {
        return false;
    }
    for (size_t i = 0; i < 6; ++i) {
        const int high = HexDigit(text[i * 3]);
        const int low = HexDigit(text[i * 3 + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[i * 3 + 2] != ':')) {
            return false;
        }
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

std::string Quoted(const UnitField& field) {
    return "unit field " + UnitFieldText(field);
}

}  // namespace

const char* UnitFieldFormatName(UnitFieldFormat format) {
    switch (format) {
        case UnitFieldFormat::Ascii:
            return "ascii";
        case UnitFieldFormat::U32Le:
            return "u32le";
        case UnitFieldFormat::U32Be:
            return "u32be";
        case UnitFieldFormat::Mac:
            return "mac";
    }
    return "ascii";
}

std::optional<UnitFieldFormat> ParseUnitFieldFormat(const std::string& text) {
    for (const UnitFieldFormat format : {UnitFieldFormat::Ascii, UnitFieldFormat::U32Le,
                                         UnitFieldFormat::U32Be, UnitFieldFormat::Mac}) {
        if (text == UnitFieldFormatName(format)) {
            return format;
        }
    }
    return std::nullopt;
}

bool CheckUnitFieldName(const std::string& name, std::string& error) {
    const bool letterFirst =
        !name.empty() && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
    if (!letterFirst || !allowed || name.size() > UNIT_FIELD_NAME_LIMIT) {
        error = "a unit field's name is 1 to " + std::to_string(UNIT_FIELD_NAME_LIMIT) +
                " of a-z, A-Z, 0-9, _, - and ., beginning with a letter: \"" + name + "\"";
        return false;
    }
    return true;
}

bool ParseUnitField(const std::string& text, UnitField& field, std::string& error) {
    const size_t at = text.find('@');
    const size_t colon = text.find(':', at == std::string::npos ? 0 : at);
    const size_t second = colon == std::string::npos ? colon : text.find(':', colon + 1);
    if (at == std::string::npos || colon == std::string::npos || second == std::string::npos) {
        error = "\"" + text + "\" is not NAME@OFFSET:LENGTH:FORMAT (serial@0x40:12:ascii)";
        return false;
    }
    UnitField parsed;
    parsed.name = text.substr(0, at);
    if (!CheckUnitFieldName(parsed.name, error)) {
        return false;
    }
    uint64_t offset = 0;
    uint64_t length = 0;
    if (!ParseNumber(text.substr(at + 1, colon - at - 1), IMAGE_BUFFER_SIZE, offset)) {
        error = "\"" + text + "\": the offset is a number (decimal or 0x hex) below 65536";
        return false;
    }
    if (!ParseNumber(text.substr(colon + 1, second - colon - 1), IMAGE_BUFFER_SIZE, length) ||
        length == 0) {
        error = "\"" + text + "\": the length is a number from 1 to 65536";
        return false;
    }
    const std::optional<UnitFieldFormat> format = ParseUnitFieldFormat(text.substr(second + 1));
    if (!format) {
        error = "\"" + text + "\": the format is ascii, u32le, u32be or mac";
        return false;
    }
    parsed.offset = static_cast<uint32_t>(offset);
    parsed.length = static_cast<uint32_t>(length);
    parsed.format = *format;
    field = parsed;
    return true;
}

std::string UnitFieldText(const UnitField& field) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "0x%X", static_cast<unsigned>(field.offset));
    return field.name + "@" + offset + ":" + std::to_string(field.length) + ":" +
           UnitFieldFormatName(field.format);
}

CoveredBytes CrcCoveredBytes(const ImagePlan& plan) {
    if (plan.kind == ImageKind::Firmware) {
        return {FIRMWARE_HEADER_SIZE, plan.byteCount};
    }
    // The length field is covered too, but a value there would change what the image is.
    return {8, std::max<uint32_t>(plan.byteCount, 8)};
}

bool CheckUnitFields(const std::vector<UnitField>& fields, const ImagePlan& plan,
                     std::string& error) {
    const CoveredBytes covered = CrcCoveredBytes(plan);
    for (size_t i = 0; i < fields.size(); ++i) {
        const UnitField& field = fields[i];
        if (!CheckUnitFieldName(field.name, error)) {
            return false;
        }
        for (size_t k = 0; k < i; ++k) {
            if (fields[k].name == field.name) {
                error = "the unit field name \"" + field.name + "\" is given twice";
                return false;
            }
        }
        const bool fixed = field.format != UnitFieldFormat::Ascii;
        const uint32_t wanted = field.format == UnitFieldFormat::Mac ? 6 : 4;
        if (field.length == 0 || (fixed && field.length != wanted)) {
            error = Quoted(field) + ": a " + UnitFieldFormatName(field.format) + " field is " +
                    (fixed ? std::to_string(wanted) : "at least 1") + " bytes long";
            return false;
        }
        const uint64_t end = static_cast<uint64_t>(field.offset) + field.length;
        if (field.offset < covered.first || end > covered.end) {
            error = Quoted(field) + ": it lies outside the bytes the " + ImageKindName(plan.kind) +
                    " image's CRC covers (" +
                    (covered.end > covered.first
                         ? std::to_string(covered.first) + " to " + std::to_string(covered.end - 1)
                         : std::string("none")) +
                    ")";
            return false;
        }
    }
    std::vector<const UnitField*> sorted;
    for (const UnitField& field : fields) {
        sorted.push_back(&field);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const UnitField* a, const UnitField* b) { return a->offset < b->offset; });
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i - 1]->offset + sorted[i - 1]->length > sorted[i]->offset) {
            error = Quoted(*sorted[i]) + ": it overlaps " + Quoted(*sorted[i - 1]);
            return false;
        }
    }
    return true;
}

bool EncodeUnitValue(const UnitField& field, const std::string& value, uint8_t* out,
                     std::string& error, std::string* canonical) {
    const std::string what = "the value \"" + value + "\" for " + Quoted(field);
    switch (field.format) {
        case UnitFieldFormat::Ascii:
            // No NUL: it would end the value on the controller's side.
            if (value.empty() || !IsUtf8(value) || value.find('\0') != std::string::npos) {
                error = what + " is not UTF-8 text of at least one character (no NUL)";
                return false;
            }
            if (value.size() > field.length) {
                error = what + " is " + std::to_string(value.size()) + " bytes long, the field " +
                        std::to_string(field.length);
                return false;
            }
            std::memset(out, 0, field.length);
            std::memcpy(out, value.data(), value.size());
            if (canonical) {
                *canonical = value;
            }
            return true;
        case UnitFieldFormat::U32Le:
        case UnitFieldFormat::U32Be: {
            uint64_t number = 0;
            const bool decimal =
                !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
            if (!decimal || !ParseNumber(value, 0xFFFFFFFFULL, number)) {
                error = what + " is not a decimal number from 0 to 4294967295";
                return false;
            }
            for (size_t i = 0; i < 4; ++i) {
                const size_t at = field.format == UnitFieldFormat::U32Le ? i : 3 - i;
                out[at] = static_cast<uint8_t>(number >> (8 * i));
            }
            if (canonical) {
                *canonical = std::to_string(number);
            }
            return true;
        }
        case UnitFieldFormat::Mac: {
            if (!ParseMac(value, out)) {
                error = what + " is not a MAC address AA:BB:CC:DD:EE:FF";
                return false;
            }
            if (canonical) {
                char text[18];
                std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", out[0], out[1],
                              out[2], out[3], out[4], out[5]);
                *canonical = text;
            }
            return true;
        }
    }
    return false;
}

bool SetUnitValues(uint8_t* image, const ImagePlan& plan, const std::vector<UnitField>& fields,
                   const FieldValues& values, std::string& error) {
    if (!CheckUnitFields(fields, plan, error)) {
        return false;
    }
    // Every value encoded first, so that a refused one leaves the image as it was.
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;
    for (const UnitField& field : fields) {
        const auto it = values.find(field.name);
        if (it == values.end()) {
            error = Quoted(field) + " has no value";
            return false;
        }
        starts.push_back(bytes.size());
        bytes.resize(bytes.size() + field.length);
        if (!EncodeUnitValue(field, it->second, bytes.data() + starts.back(), error)) {
            return false;
        }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        std::memcpy(image + fields[i].offset, bytes.data() + starts[i], fields[i].length);
    }
    MakeImageCrc(image, plan.kind, plan.byteCount);
    // Judged again as any image is: a unit's image never goes out on the fields' word alone.
    const std::optional<ImagePlan> again = ValidateImageBytes(image);
    if (!again || again->kind != plan.kind || again->byteCount != plan.byteCount) {
        error = "the image with the unit's values set does not pass the image check";
        return false;
    }
    return true;
}

}  // namespace zorvane
