#include "doctor/doctor_registry.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace zorvane {

namespace {

const std::string SERIALCOMM = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
const std::string ENUM = "SYSTEM\\CurrentControlSet\\Enum";

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// A COM port as Plug and Play knows it: its instance key under Enum and what that key says.
struct ComDevice {
    std::string key;
    std::string bus;  // FTDIBUS, USB, ACPI...
    std::string service;
    std::string description;
};

std::string Value(const std::vector<std::pair<std::string, std::string>>& values,
                  const std::string& name) {
    for (const auto& [n, data] : values) {
        if (Upper(n) == Upper(name)) {
            return data;
        }
    }
    return {};
}

// Every device instance whose Device Parameters name a COM port: Enum\BUS\ID\INSTANCE.
std::map<std::string, ComDevice> ComDevices(const RegistryReader& registry) {
    std::map<std::string, ComDevice> devices;
    for (const std::string& bus : registry.SubKeys(ENUM)) {
        for (const std::string& id : registry.SubKeys(ENUM + "\\" + bus)) {
            for (const std::string& instance : registry.SubKeys(ENUM + "\\" + bus + "\\" + id)) {
                const std::string key = ENUM + "\\" + bus + "\\" + id + "\\" + instance;
                const std::string name =
                    Upper(Value(registry.Strings(key + "\\Device Parameters"), "PortName"));
                if (name.empty()) {
                    continue;
                }
                const auto values = registry.Strings(key);
                std::string description = Value(values, "FriendlyName");
                if (description.empty()) {
                    // "@oem12.inf,%ftdi.desc%;USB Serial Port": the text after the last ';'.
                    description = Value(values, "DeviceDesc");
                    description = description.substr(description.rfind(';') + 1);
                }
                devices[name] = {key, bus, Value(values, "Service"), description};
            }
        }
    }
    return devices;
}

}  // namespace

DoctorReport DiagnoseComPorts(const RegistryReader& registry,
                              const std::function<ComOpen(const std::string&)>& open,
                              const std::vector<std::string>& ports) {
    DoctorReport report;
    // SERIALCOMM: "\Device\VCP0" = "COM3", one value per port the system has now.
    std::map<std::string, std::string> kernelNames;
    for (const auto& [device, com] : registry.Strings(SERIALCOMM)) {
        kernelNames[Upper(com)] = device;
    }
    std::vector<std::string> checked;
    for (const std::string& port : ports) {
        std::string name = Upper(port);
        if (name.rfind("\\\\.\\", 0) == 0) {
            name.erase(0, 4);
        }
        checked.push_back(name);
    }
    if (ports.empty()) {
        for (const auto& [com, device] : kernelNames) {
            checked.push_back(com);
        }
        // COM10 after COM9.
        std::sort(checked.begin(), checked.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        if (checked.empty()) {
            report.findings.push_back(
                {"this PC", "it shows no COM port.",
                 "plug the adapter in (Device Manager, Ports (COM & LPT), shows whether its driver "
                 "is installed), then run zorvane-cli doctor again"});
        }
    }
    const std::map<std::string, ComDevice> devices = ComDevices(registry);
    for (const std::string& port : checked) {
        const auto kernel = kernelNames.find(port);
        if (kernel == kernelNames.end()) {
            report.findings.push_back(
                {port, "there is no such COM port now.",
                 "plug the adapter in; zorvane-cli ports lists the COM ports"});
            continue;
        }
        const auto device = devices.find(port);
        std::string note = port + ": " + kernel->second;
        if (device != devices.end()) {
            const ComDevice& d = device->second;
            note += ", " + (d.description.empty() ? d.bus : d.description) + ", driver " +
                    (d.service.empty() ? "unknown" : d.service);
            const std::optional<uint32_t> latency =
                registry.Dword(d.key + "\\Device Parameters", "LatencyTimer");
            if (Upper(d.bus) == "FTDIBUS" && latency && *latency > 1) {
                report.findings.push_back(
                    {port,
                     "the FTDI latency timer is " + std::to_string(*latency) +
                         " ms, not 1 (up to that much more per block).",
                     "in Device Manager, the port's Properties, Port Settings, Advanced, set "
                     "Latency Timer to 1; or as administrator: reg add \"HKLM\\" +
                         d.key +
                         "\\Device Parameters\" /v LatencyTimer /t REG_DWORD /d 1 /f, then plug "
                         "the adapter again"});
            }
        }
        report.notes.push_back(note);
        switch (open(port)) {
            case ComOpen::InUse:
                report.findings.push_back({port, "another program has it open.",
                                           "close that program (a terminal, another writer, a "
                                           "station); Resource Monitor, "
                                           "CPU, Associated Handles, search " +
                                               kernel->second + " finds it"});
                break;
            case ComOpen::Missing:
                report.findings.push_back({port, "the registry lists it, but it cannot be found.",
                                           "plug the adapter in again"});
                break;
            case ComOpen::Failed:
                report.findings.push_back(
                    {port, "it cannot be opened.",
                     "zorvane-cli write --port " + port + " says why; plug the adapter again"});
                break;
            case ComOpen::Opened:
                break;
        }
    }
    return report;
}

}  // namespace zorvane
