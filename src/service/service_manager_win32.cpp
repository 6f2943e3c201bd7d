#include "service/service_manager.h"

namespace zorvane::cli {

void TellServiceManager(const std::string&) {}

}  // namespace zorvane::cli
