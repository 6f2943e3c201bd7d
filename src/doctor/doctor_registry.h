#pragma once
// Windows: the doctor's checks of the COM ports, reading the registry through an interface so
// that a test gives them a registry of its own. Nothing here needs Windows.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doctor/doctor.h"

namespace zorvane {

// HKEY_LOCAL_MACHINE, read only; keys as paths beneath it ("HARDWARE\\DEVICEMAP\\SERIALCOMM").
class RegistryReader {
  public:
    virtual ~RegistryReader() = default;
    virtual std::vector<std::string> SubKeys(const std::string& key) const = 0;
    // The key's string values: name and data.
    virtual std::vector<std::pair<std::string, std::string>> Strings(
        const std::string& key) const = 0;
    virtual std::optional<uint32_t> Dword(const std::string& key,
                                          const std::string& name) const = 0;
};

#ifdef _WIN32
// The registry itself: HKEY_LOCAL_MACHINE, or (a test's) the key testBase of HKEY_CURRENT_USER.
std::unique_ptr<RegistryReader> OpenRegistry(const std::string& testBase = "");
#endif

// What opening a COM port alone says.
enum class ComOpen { Opened, InUse, Missing, Failed };

// The COM ports given (every one of SERIALCOMM when none is): each with its driver, an FTDI
// adapter's latency timer above 1 ms, and a port another program has open.
DoctorReport DiagnoseComPorts(const RegistryReader& registry,
                              const std::function<ComOpen(const std::string&)>& open,
                              const std::vector<std::string>& ports);

}  // namespace zorvane
