#include "lineview/line_filter.h"

namespace zorvane {

bool CheckLineFilter(const std::string& filter, std::string& error) {
    const std::string form =
        " Give the stations' prefixes with + for any one level, as in zorvane/+ or "
        "plant1/flash/+/+.";
    if (filter.empty() || filter.size() > 200) {
        error = "The topic filter must have 1 to 200 characters." + form;
        return false;
    }
    if (filter.find('\0') != std::string::npos) {
        error = "The topic filter holds a NUL character." + form;
        return false;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = filter.find('/', start);
        const std::string level =
            filter.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (level.empty()) {
            error = "The topic filter " + filter + " has an empty level." + form;
            return false;
        }
        if (level.find('#') != std::string::npos) {
            error =
                "The topic filter " + filter + " holds #: the view adds a level of its own." + form;
            return false;
        }
        if (level != "+" && level.find('+') != std::string::npos) {
            error = "In the topic filter " + filter + ", + must be a whole level." + form;
            return false;
        }
        if (level[0] == '$') {
            error = "The topic filter " + filter + " names the broker's own topics ($)." + form;
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

}  // namespace zorvane
