// Unit fields: parsing a declaration, the rules a field's place obeys, the bytes a value becomes,
// and the image with values set, its CRC checked by a bit-wise CRC of the test's own.
#include <gtest/gtest.h>

#include <vector>

#include "image/unit_fields.h"
#include "support/images.h"
#include "support/bitwise_crc.h"

using namespace zorvane;
using namespace testing_support;

namespace {

std::vector<uint8_t> Buffer(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> buffer(IMAGE_BUFFER_SIZE, 0);
    std::copy(image.begin(), image.end(), buffer.begin());
    return buffer;
}

UnitField Field(const std::string& text) {
    UnitField field;
    std::string error;
    EXPECT_TRUE(ParseUnitField(text, field, error)) << error;
    return field;
}

}  // namespace

TEST(UnitFields, ParsedFromTheirText) {
    const struct {
        const char* text;
        const char* error;  // empty: parsed, and the text back is the canonical one
        const char* back;
    } cases[] = {
        {"serial@0x40:12:ascii", "", "serial@0x40:12:ascii"},
        {"serial@64:12:ascii", "", "serial@0x40:12:ascii"},
        {"mac@0X1f0:6:mac", "", "mac@0x1F0:6:mac"},
        {"cal_1.x@300:4:u32be", "", "cal_1.x@0x12C:4:u32be"},
        {"serial", "is not NAME@OFFSET:LENGTH:FORMAT", ""},
        {"serial@64:12", "is not NAME@OFFSET:LENGTH:FORMAT", ""},
        {"1serial@64:12:ascii", "beginning with a letter", ""},
        {"se rial@64:12:ascii", "beginning with a letter", ""},
        {"serial@6x4:12:ascii", "the offset is a number", ""},
        {"serial@65537:12:ascii", "the offset is a number", ""},
        {"serial@64:0:ascii", "the length is a number from 1", ""},
        {"serial@64:12:text", "the format is ascii, u32le, u32be or mac", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        UnitField field;
        std::string error;
        EXPECT_EQ(ParseUnitField(c.text, field, error), *c.error == '\0');
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        if (*c.error == '\0') {
            EXPECT_EQ(UnitFieldText(field), c.back);
        }
    }
}

TEST(UnitFields, EachLiesInsideTheCrcAndAloneThere) {
    const std::optional<ImagePlan> program =
        ValidateImageBytes(Buffer(ProgramImage(Pattern(200, 1))).data());
    const std::optional<ImagePlan> firmware =
        ValidateImageBytes(Buffer(FirmwareImage(Pattern(300, 2))).data());
    ASSERT_TRUE(program && firmware);
    const struct {
        const char* what;
        const ImagePlan& plan;
        std::vector<std::string> fields;
        const char* error;  // empty: taken
    } cases[] = {
        {"program: first and last content bytes", *program, {"a@8:4:u32le", "b@202:6:mac"}, ""},
        {"program: on the length field",
         *program,
         {"a@4:4:u32le"},
         "outside the bytes the program image's CRC covers (8 to 207)"},
        {"program: on the CRC field", *program, {"a@0:4:u32le"}, "outside"},
        {"program: one byte past L", *program, {"b@203:6:mac"}, "outside"},
        {"firmware: the payload's ends", *firmware, {"s@256:10:ascii", "m@550:6:mac"}, ""},
        {"firmware: in the header",
         *firmware,
         {"s@250:10:ascii"},
         "outside the bytes the firmware image's CRC covers (256 to 555)"},
        {"firmware: past the payload", *firmware, {"m@551:6:mac"}, "outside"},
        {"overlapping by one byte",
         *program,
         {"a@20:12:ascii", "b@31:4:u32be"},
         "b@0x1F:4:u32be: it overlaps unit field a@0x14:12:ascii"},
        {"overlapping, declared the other way round",
         *program,
         {"b@31:4:u32be", "a@20:12:ascii"},
         "it overlaps"},
        {"touching", *program, {"a@20:12:ascii", "b@32:4:u32be"}, ""},
        {"a name twice", *program, {"a@20:4:u32le", "a@40:4:u32le"}, "given twice"},
        {"a MAC of 4 bytes", *program, {"m@20:4:mac"}, "a mac field is 6 bytes long"},
        {"a number of 6 bytes", *program, {"n@20:6:u32le"}, "a u32le field is 4 bytes long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UnitField> fields;
        for (const std::string& text : c.fields) {
            fields.push_back(Field(text));
        }
        std::string error;
        EXPECT_EQ(CheckUnitFields(fields, c.plan, error), *c.error == '\0');
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(UnitFields, ValuesBecomeTheirBytes) {
    const struct {
        const char* field;
        const char* value;
        std::vector<uint8_t> bytes;  // empty: refused
        const char* canonical;
    } cases[] = {
        {"s@8:6:ascii", "AB-1", {'A', 'B', '-', '1', 0, 0}, "AB-1"},
        {"s@8:4:ascii", "\xc3\xa4\xc3\xa4", {0xC3, 0xA4, 0xC3, 0xA4}, "\xc3\xa4\xc3\xa4"},
        {"s@8:4:ascii", "ABCDE", {}, ""},
        {"s@8:4:ascii", "", {}, ""},
        {"s@8:4:ascii", "\xc3", {}, ""},
        {"n@8:4:u32le", "20240001", {0x81, 0xD6, 0x34, 0x01}, "20240001"},
        {"n@8:4:u32be", "20240001", {0x01, 0x34, 0xD6, 0x81}, "20240001"},
        {"n@8:4:u32le", "4294967295", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {"n@8:4:u32le", "0007", {7, 0, 0, 0}, "7"},
        {"n@8:4:u32le", "4294967296", {}, ""},
        {"n@8:4:u32le", "-1", {}, ""},
        {"n@8:4:u32le", "0x10", {}, ""},
        {"m@8:6:mac",
         "02:00:5e:10:00:2a",
         {0x02, 0x00, 0x5E, 0x10, 0x00, 0x2A},
         "02:00:5E:10:00:2A"},
        {"m@8:6:mac", "02:00:5E:10:00", {}, ""},
        {"m@8:6:mac", "02-00-5E-10-00-2A", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.value);
        const UnitField field = Field(c.field);
        std::vector<uint8_t> out(field.length, 0xEE);
        std::string error;
        std::string canonical;
        const bool taken = EncodeUnitValue(field, c.value, out.data(), error, &canonical);
        EXPECT_EQ(taken, !c.bytes.empty()) << error;
        if (taken) {
            EXPECT_EQ(out, c.bytes);
            EXPECT_EQ(canonical, c.canonical);
        } else {
            EXPECT_NE(error.find(c.value), std::string::npos) << error;
        }
    }
}

// Both kinds: only the fields change, the CRC is the one a bit-wise CRC of the bytes gives, and
// the image check takes the result with the same plan.
TEST(UnitFields, ValuesSetAndTheCrcMadeAgain) {
    const std::vector<std::string> declared = {"serial@0x110:12:ascii", "mac@0x130:6:mac",
                                               "cal@0x140:4:u32be"};
    std::vector<UnitField> fields;
    for (const std::string& text : declared) {
        fields.push_back(Field(text));
    }
    const FieldValues values = {
        {"serial", "SN20240001"}, {"mac", "02:00:5E:10:00:2A"}, {"cal", "305419896"}};
    for (const std::vector<uint8_t>& image :
         {ProgramImage(Pattern(900, 5)), FirmwareImage(Pattern(900, 6))}) {
        std::vector<uint8_t> buffer = Buffer(image);
        const std::optional<ImagePlan> plan = ValidateImageBytes(buffer.data());
        ASSERT_TRUE(plan);
        SCOPED_TRACE(ImageKindName(plan->kind));
        std::string error;
        ASSERT_TRUE(SetUnitValues(buffer.data(), *plan, fields, values, error)) << error;

        const std::optional<ImagePlan> again = ValidateImageBytes(buffer.data());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->kind, plan->kind);
        EXPECT_EQ(again->byteCount, plan->byteCount);
        const bool firmware = plan->kind == ImageKind::Firmware;
        const uint16_t crc = firmware ? BitwiseCrc(buffer.data() + 256, plan->byteCount - 256)
                                      : BitwiseCrc(buffer.data() + 4, plan->byteCount - 4);
        if (firmware) {
            EXPECT_EQ(buffer[14] | buffer[15] << 8, crc);
        } else {
            EXPECT_EQ(ReadLe32(buffer.data()), crc);
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buffer[0x110]), 12),
                  std::string("SN20240001\0\0", 12));
        EXPECT_EQ(std::vector<uint8_t>(&buffer[0x130], &buffer[0x136]),
                  (std::vector<uint8_t>{0x02, 0x00, 0x5E, 0x10, 0x00, 0x2A}));
        EXPECT_EQ(std::vector<uint8_t>(&buffer[0x140], &buffer[0x144]),
                  (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
        // Every other byte as it was, but the CRC's.
        const std::vector<uint8_t> before = Buffer(image);
        for (size_t i = 0; i < IMAGE_BUFFER_SIZE; ++i) {
            const bool crcByte = firmware ? (i == 14 || i == 15) : i < 2;
            const bool inField =
                (i >= 0x110 && i < 0x11C) || (i >= 0x130 && i < 0x136) || (i >= 0x140 && i < 0x144);
            if (!crcByte && !inField && before[i] != buffer[i]) {
                ADD_FAILURE() << "byte " << i << " changed";
                break;
            }
        }
    }
}

TEST(UnitFields, ARefusedValueLeavesTheImageAlone) {
    std::vector<uint8_t> buffer = Buffer(ProgramImage(Pattern(400, 7)));
    const std::vector<uint8_t> before = buffer;
    const ImagePlan plan = *ValidateImageBytes(buffer.data());
    const std::vector<UnitField> fields = {Field("serial@16:4:ascii"), Field("mac@32:6:mac")};
    std::string error;
    EXPECT_FALSE(SetUnitValues(buffer.data(), plan, fields, {{"serial", "AB"}}, error));
    EXPECT_NE(error.find("mac@0x20:6:mac has no value"), std::string::npos) << error;
    EXPECT_FALSE(SetUnitValues(buffer.data(), plan, fields,
                               {{"serial", "AB"}, {"mac", "not a mac"}}, error));
    EXPECT_EQ(buffer, before);
}
