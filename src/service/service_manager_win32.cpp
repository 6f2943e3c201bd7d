/*
 * Satisfies callers on Windows by discarding the state text unread.
 */
#include "service/service_manager.h"

namespace zorvane {

void TellServiceManager(const std::string&) {}

}  // namespace zorvane
