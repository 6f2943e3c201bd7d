/*
 * Compiles the pattern once and matches whole labels against it. Make is the only way to get an
 * object, so each one holds an expression that RE2 accepted.
 */
#include "station/unit_pattern.h"

#include <re2/re2.h>

#include "records/unit_label.h"

namespace zorvane {

std::shared_ptr<const UnitPattern> UnitPattern::Make(const std::string& text, std::string& error) {
    RE2::Options options;
    options.set_log_errors(false);  // the error is said once, as a usage error
    auto compiled = std::make_unique<RE2>(text, options);
    if (!compiled->ok()) {
        error = "--unit-pattern " + EscapedUnitLabel(text) + ": not a valid regular expression (" +
                EscapedUnitLabel(compiled->error()) +
                "); the syntax is RE2's, without back-references or look-around.";
        return nullptr;
    }
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<const UnitPattern>(new UnitPattern(text, std::move(compiled)));
}

UnitPattern::UnitPattern(std::string text, std::unique_ptr<re2::RE2> compiled)
    : text_(std::move(text)), compiled_(std::move(compiled)) {}

// Defined here because the header only declares RE2, and deleting it needs the complete type.
UnitPattern::~UnitPattern() = default;

bool UnitPattern::Matches(const std::string& label) const {
    // Anchored at both ends: A[0-9]+ takes "A12" but not "XA12".
    return RE2::FullMatch(label, *compiled_);
}

}  // namespace zorvane
