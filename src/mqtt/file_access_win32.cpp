#include "mqtt/file_access.h"

namespace zorvane {

// A file's ACL is the administrator's to judge; nothing is said.
bool OthersMayRead(const std::string&) {
    return false;
}

}  // namespace zorvane
