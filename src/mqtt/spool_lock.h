#pragma once
// One station per spool: two stations publishing one report's records would take each other's
// files. The spool's station holds a lock on a file in the folder for its whole run (flock on
// POSIX, LockFileEx on Windows), which the system lets go when its holder dies; the file holds
// the holder's process id for the one that is refused. One file per platform.

#include <cstdint>
#include <memory>
#include <string>

namespace zorvane {

class SpoolLock {
  public:
    virtual ~SpoolLock() = default;  // lets the spool go
};

enum class SpoolLockResult { Taken, InUse, Error };

// Takes the lock of the file at path (made when missing) for as long as lock lives. InUse:
// another process holds it, holder its process id ("unknown" when it has not written it);
// Error: with the system's error code.
SpoolLockResult LockSpoolFile(const std::string& path, std::unique_ptr<SpoolLock>& lock,
                              std::string& holder, uint32_t& systemError);

}  // namespace zorvane
