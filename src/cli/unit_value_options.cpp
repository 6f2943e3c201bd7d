#include "cli/unit_value_options.h"

#include <algorithm>
#include <cstdio>

namespace zorvane::cli {

void AddUnitValueOptions(CLI::App& command, UnitValueOptions& options,
                         const std::string& valueHelp) {
    command
        .add_option("--unit-field", options.fields,
                    "A place for the unit's own value, NAME@OFFSET:LENGTH:FORMAT (FORMAT ascii, "
                    "u32le, u32be or mac); repeatable")
        ->type_name("FIELD");
    command.add_option("--value", options.values, valueHelp + "; repeatable")
        ->type_name("NAME=VALUE");
}

bool ReadUnitValueOptions(const UnitValueOptions& options, std::vector<UnitField>& fields,
                          FieldValues& values) {
    std::string error;
    for (const std::string& text : options.fields) {
        UnitField field;
        if (!ParseUnitField(text, field, error)) {
            std::fprintf(stderr, "--unit-field: %s\n", error.c_str());
            return false;
        }
        fields.push_back(field);
    }
    return ReadUnitValues(options.values, fields, values);
}

bool ReadUnitValues(const std::vector<std::string>& texts, const std::vector<UnitField>& fields,
                    FieldValues& values) {
    std::string error;
    for (const std::string& text : texts) {
        const size_t equals = text.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "--value: \"%s\" is not NAME=VALUE\n", text.c_str());
            return false;
        }
        const std::string name = text.substr(0, equals);
        const bool known = std::any_of(fields.begin(), fields.end(),
                                       [&name](const UnitField& f) { return f.name == name; });
        if (!known) {
            std::fprintf(stderr, "--value: no unit field is named \"%s\"\n", name.c_str());
            return false;
        }
        if (!values.emplace(name, text.substr(equals + 1)).second) {
            std::fprintf(stderr, "--value: \"%s\" is given twice\n", name.c_str());
            return false;
        }
    }
    for (const UnitField& field : fields) {
        const auto it = values.find(field.name);
        if (it == values.end()) {
            std::fprintf(stderr, "--value: the unit field %s has no value (--value %s=...)\n",
                         UnitFieldText(field).c_str(), field.name.c_str());
            return false;
        }
        // Each value as it is recorded: a MAC in upper case, a number without leading zeros.
        std::vector<uint8_t> bytes(field.length);
        if (!EncodeUnitValue(field, it->second, bytes.data(), error, &it->second)) {
            std::fprintf(stderr, "--value: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

bool SetValuesInImageBuffer(const ImagePlan& plan, const std::vector<UnitField>& fields,
                            const FieldValues& values) {
    std::string error;
    if (!SetUnitValues(ImageBuffer, plan, fields, values, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace zorvane::cli
