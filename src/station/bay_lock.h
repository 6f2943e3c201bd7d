#pragma once
// One bay, one station. A port is held only while a write runs, so two stations on one bay (a
// second window, a service beside a hand-started copy) would both write its board. A station
// therefore holds a lock on each of its bays' ports for its whole run: a file per port in the
// system's lock folder, held with flock (Linux) or LockFileEx (Windows) so that the system lets
// it go when its holder dies, holding the holder's process id for the one that is refused.

#include <memory>
#include <string>

namespace zorvane {

// The port's text as a key: "." and ".." and repeated separators taken out, so that two
// spellings of one port are one key. A relative path is taken from currentDir. Network ports
// (rfc2217://, socket://) keep their text.
std::string PosixPortKey(const std::string& port, const std::string& currentDir);
// Windows: also without a "\\.\" prefix and in capitals ("com7", "\\.\COM7": "COM7").
std::string WindowsPortKey(const std::string& port);
// This system's key of port (one of the two above).
std::string PortKey(const std::string& port);

// The key as a file name of the lock folder: "zorvane-" and the key with every byte but ASCII
// letters, digits and '-' written as _XX, so that two keys never share a file; a key too long
// for a file name goes by its SHA-256.
std::string LockFileName(const std::string& key);

class BayLock {
  public:
    virtual ~BayLock() = default;  // lets the port go
};

enum class BayLockResult { Taken, InUse, Error };

// Takes the lock of port for as long as the returned object lives. InUse: another station holds
// it, and message names its process; Error: the lock folder or file cannot be used, and message
// says why.
BayLockResult LockBay(const std::string& port, std::unique_ptr<BayLock>& lock,
                      std::string& message);

}  // namespace zorvane
