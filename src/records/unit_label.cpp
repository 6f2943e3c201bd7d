#include "records/unit_label.h"

namespace zorvane {

std::string UnitLabelProblem(const std::string& label) {
    if (label.empty()) {
        return "A unit's label cannot be empty.";
    }
    for (size_t i = 0; i < label.size(); ++i) {
        const auto byte = static_cast<unsigned char>(label[i]);
        const bool c1 = byte == 0xC2 && i + 1 < label.size() &&
                        static_cast<unsigned char>(label[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(label[i + 1]) <= 0x9F;  // U+0080..U+009F
        if (byte < 0x20 || byte == 0x7F || c1) {
            return "A unit's label cannot hold control characters.";
        }
    }
    return {};
}

}  // namespace zorvane
