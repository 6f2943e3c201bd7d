#pragma once
// One bay, one station. A port is held only while a write runs, so two stations on one bay (a
// second window, a service beside a hand-started copy) would both write its board. A station
// therefore holds a lock on each of its bays' ports for its whole run: a file per key in the
// system's lock folder, held with flock (Linux) or LockFileEx (Windows) so that the system lets
// it go when its holder dies, holding the holder's process id for the one that is refused.

#include <memory>
#include <optional>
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

#ifndef _WIN32
// The folder of the lock files: ZORVANE_LOCK_DIR, or /run/lock (/var/lock where that is
// missing) of the system under root; an empty root is this system's own.
std::string LockFolderUnder(const std::string& root);
#endif

// The key of the device that port resolves to now (links followed: a /dev/serial/by-path link
// and its ttyUSB device give one key), or nullopt when it resolves to nothing or to itself alone
// (a network port; a COM port, whose name is already the device's).
std::optional<std::string> DeviceKey(const std::string& port);

// The system's lock on one key, for as long as it lives.
class KeyLock {
  public:
    virtual ~KeyLock() = default;
};

enum class BayLockResult { Taken, InUse, Error };

// Takes the lock of key, for the port as given. InUse: another station holds it, and message
// names port and the holder's process; Error: the lock folder or file cannot be used, and
// message says why.
BayLockResult LockKey(const std::string& key, const std::string& port,
                      std::unique_ptr<KeyLock>& lock, std::string& message);

// A bay's hold on its port: the key of the name as given, for the whole run, and the key of the
// device the name resolves to while it resolves. Two stations that name one device by a link and
// by its tty (or by two links) then never hold it together, even when one started before the
// device was there.
class BayLock {
  public:
    explicit BayLock(std::string port) : port_(std::move(port)) {}
    // Follows the port to its device now: takes the device's key (when it resolves to another
    // device than before), or lets it go (when the port resolves to nothing). InUse: another
    // station holds that device, and nothing may write it from here.
    BayLockResult Follow(std::string& message);

  private:
    friend BayLockResult LockBay(const std::string&, std::unique_ptr<BayLock>&, std::string&);
    std::string port_;
    std::string nameKey_;
    std::unique_ptr<KeyLock> name_;
    std::string deviceKey_;  // empty while the device's key is not held
    std::unique_ptr<KeyLock> device_;
};

// Takes the locks of port (its name's key, and its device's when it resolves) for as long as the
// returned object lives; results as LockKey's.
BayLockResult LockBay(const std::string& port, std::unique_ptr<BayLock>& lock,
                      std::string& message);

}  // namespace zorvane
