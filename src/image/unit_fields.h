#pragma once
// Unit fields: the places of an image where each unit's own value goes (a serial number, a MAC
// address), the rules a field's place obeys, the bytes a value becomes, and the image with values
// set and its CRC made again. Portable; works on a buffer of IMAGE_BUFFER_SIZE bytes, as
// ValidateImageBytes does.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"

namespace zorvane {

enum class UnitFieldFormat {
    Ascii,  // UTF-8 text, NUL-padded to the length
    U32Le,  // a number 0 to 4294967295, 4 bytes little-endian
    U32Be,  // the same, big-endian
    Mac,    // six bytes from AA:BB:CC:DD:EE:FF
};

constexpr size_t UNIT_FIELD_NAME_LIMIT = 32;

struct UnitField {
    std::string name;
    uint32_t offset = 0;  // from the image's first byte
    uint32_t length = 0;
    UnitFieldFormat format = UnitFieldFormat::Ascii;

    bool operator==(const UnitField& other) const {
        return name == other.name && offset == other.offset && length == other.length &&
               format == other.format;
    }
};

// The values of one unit, by field name.
using FieldValues = std::map<std::string, std::string>;

// "ascii", "u32le", "u32be", "mac"; and back (empty for another text).
const char* UnitFieldFormatName(UnitFieldFormat format);
std::optional<UnitFieldFormat> ParseUnitFieldFormat(const std::string& text);

// A field's name: 1 to 32 of a-z A-Z 0-9 _ - ., beginning with a letter. False with why.
bool CheckUnitFieldName(const std::string& name, std::string& error);

// NAME@OFFSET:LENGTH:FORMAT, OFFSET decimal or 0x hex. False with why.
bool ParseUnitField(const std::string& text, UnitField& field, std::string& error);
// The same text back: serial@0x40:12:ascii.
std::string UnitFieldText(const UnitField& field);

// The bytes the image's CRC covers and a field may lie in: a program image's content (8 to L-1),
// a firmware image's payload. [first, end).
struct CoveredBytes {
    uint32_t first = 0;
    uint32_t end = 0;
};
CoveredBytes CrcCoveredBytes(const ImagePlan& plan);

// The fields against the image they are declared for (plan: its validation): each name valid and
// once, each length the format's, each field wholly inside the covered bytes, no two
// overlapping. False with the rule broken, naming the field.
bool CheckUnitFields(const std::vector<UnitField>& fields, const ImagePlan& plan,
                     std::string& error);

// The value as the field's bytes (field.length of them) into out; false with why (too long, not
// a number, not a MAC address). The value's own text in canonical form into canonical when given
// (a MAC in upper case, a number without leading zeros).
bool EncodeUnitValue(const UnitField& field, const std::string& value, uint8_t* out,
                     std::string& error, std::string* canonical = nullptr);

// Every field of image (IMAGE_BUFFER_SIZE bytes, a valid image judged as plan) set to its value
// in values, then the image's CRC made again and the image judged again (ValidateImageBytes, the
// same plan). Nothing is changed when a value is missing or refused; false with why.
bool SetUnitValues(uint8_t* image, const ImagePlan& plan, const std::vector<UnitField>& fields,
                   const FieldValues& values, std::string& error);

}  // namespace zorvane
