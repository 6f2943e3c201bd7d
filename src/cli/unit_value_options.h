#pragma once
// The options that give one unit its values by hand (check, write): --unit-field
// NAME@OFFSET:LENGTH:FORMAT and --value NAME=VALUE, each repeatable.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/unit_fields.h"

namespace zorvane::cli {

struct UnitValueOptions {
    std::vector<std::string> fields;
    std::vector<std::string> values;

    bool Given() const { return !fields.empty() || !values.empty(); }
};

// Registers --unit-field and --value on command; valueHelp says what the values do there.
void AddUnitValueOptions(CLI::App& command, UnitValueOptions& options,
                         const std::string& valueHelp);

// The fields and values of the options; false with the message said (exit 1), when a field or a
// value does not parse, a value names no field, or a field has no value.
bool ReadUnitValueOptions(const UnitValueOptions& options, std::vector<UnitField>& fields,
                          FieldValues& values);

// The --value texts for fields already known (a release's), checked as above.
bool ReadUnitValues(const std::vector<std::string>& texts, const std::vector<UnitField>& fields,
                    FieldValues& values);

// Every field of ImageBuffer (an image judged as plan) set to its value and the CRC made again,
// then judged again; false with the message said (exit 2).
bool SetValuesInImageBuffer(const ImagePlan& plan, const std::vector<UnitField>& fields,
                            const FieldValues& values);

}  // namespace zorvane::cli
