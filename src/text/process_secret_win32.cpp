#include "text/process_secret.h"

namespace zorvane {

// Windows writes no dump of a crashed program unless its administrator asks for one (Windows
// Error Reporting's LocalDumps), and another user's process cannot open this one's memory.
void ProtectProcessSecret() {}

}  // namespace zorvane
