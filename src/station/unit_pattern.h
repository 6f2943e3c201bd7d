#pragma once
// --unit-pattern: the regular expression a whole scanned label must match. Matched by RE2, whose
// time is linear in the label, so that no pattern and no label can hold up the station's loop.

#include <memory>
#include <string>

namespace re2 {
class RE2;
}

namespace zorvane {

class UnitPattern {
  public:
    // The pattern text stands for (RE2's syntax: no back-references, no look-around), or null
    // with why, naming the pattern, when RE2 cannot take it.
    static std::shared_ptr<const UnitPattern> Make(const std::string& text, std::string& error);
    ~UnitPattern();

    // label, valid UTF-8, matches as a whole.
    bool Matches(const std::string& label) const;
    // As given, for a refusal.
    const std::string& Text() const { return text_; }

  private:
    UnitPattern(std::string text, std::unique_ptr<re2::RE2> compiled);

    std::string text_;
    std::unique_ptr<re2::RE2> compiled_;
};

}  // namespace zorvane
