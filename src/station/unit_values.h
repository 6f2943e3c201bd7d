#pragma once
// The values each unit gets in its image's unit fields, per field from a source of the station's
// settings (--unit-value NAME=SOURCE): the unit's scanned label, the next of a range given to
// this station, or the next line of a list file. A value is taken durably before its board's
// write starts (the state file synced, as records are), so no crash, kill or failed write ever
// gives one value twice; values may have gaps, never repeats.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/unit_fields.h"
#include "records/append_only_file.h"
#include "station/bay_lock.h"

namespace zorvane {

struct UnitValueSource {
    enum class Kind { Label, Range, List };
    std::string name;  // the field's
    std::string text;  // as given after '=': label, range:FIRST-LAST, list:FILE
    Kind kind = Kind::Label;
    bool mac = false;    // a range of MAC addresses, else of numbers
    uint64_t first = 0;  // a range's
    uint64_t last = 0;
    size_t width = 0;  // a number range's digits when FIRST has leading zeros; 0: as it comes
    std::string path;  // a list's file
};

// NAME=SOURCE; false with why.
bool ParseUnitValueSource(const std::string& text, UnitValueSource& source, std::string& error);

// What is left of one source: none for a label.
struct ValuesLeft {
    std::string name;
    std::string source;
    std::optional<uint64_t> left;
};

class UnitValues {
  public:
    // The sources, and the file that keeps what was taken, a journal of a line per take synced
    // as records are (empty: no range or list is given).
    // Locks the state file for the station's life: a second station on it is refused (exit 1),
    // as on a bay. False with the exit code (1 in use or a source refused, 3 a file error) and
    // why.
    bool Open(const std::vector<UnitValueSource>& sources, const std::string& statePath,
              int& exitCode, std::string& message);

    // Empty when every field has a source; otherwise why not, naming the first field without.
    std::string Missing(const std::vector<UnitField>& fields) const;

    // One value for each field (label: the unit's label), taken durably before return; false
    // with why (a source run out, no label, the state not kept), taking nothing then. outOfValues
    // tells a source run out.
    bool Take(const std::vector<UnitField>& fields, const std::string& label, FieldValues& values,
              std::string& why, bool* outOfValues = nullptr);

    std::vector<ValuesLeft> Left() const;
    bool Any() const { return !sources_.empty(); }

  private:
    struct Kept {
        UnitValueSource source;
        uint64_t next = 0;               // a range's next value; a list's next line
        std::vector<std::string> lines;  // a list's values
    };
    // The values of one take, a line appended to the journal and synced.
    bool Save(const FieldValues& taken, std::string& why) const;
    std::string ValueText(const Kept& kept, uint64_t at) const;
    uint64_t LeftOf(const Kept& kept) const;

    std::vector<Kept> sources_;
    std::string statePath_;
    std::unique_ptr<KeyLock> lock_;
    std::unique_ptr<AppendOnlyFile> journal_;
};

}  // namespace zorvane
