// The station as a Windows service: registered with the Service Control Manager, and run by it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "service/rotating_log.h"
#include "service/service_settings.h"
#include "service/station_service.h"
#include "station/stop_requests.h"
#include "text/program_path_win32.h"
#include "text/system_error.h"
#include "text/utf8_win32.h"
#include "writer/exit_codes.h"

namespace zorvane {

bool ServicesAvailable() {
    return true;
}

namespace {

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

// A failed call: what was being done and the system's reason; the exit code for it.
int Fail(const std::string& what, DWORD code = GetLastError()) {
    std::fprintf(
        stderr, "%s: %s.%s\n", what.c_str(), SystemErrorMessage(code).c_str(),
        code == ERROR_ACCESS_DENIED ? " Run it from an administrator's command prompt." : "");
    return code == ERROR_ACCESS_DENIED ? EXIT_USAGE : EXIT_INTERNAL;
}

std::string ProgramFile() {
    const std::string path = Utf16ToUtf8(ThisProgramPath());
    return path.substr(path.find_last_of("\\/") + 1);
}

ServiceHandle OpenManager(DWORD access) {
    return ServiceHandle(OpenSCManagerW(nullptr, nullptr, access));
}

// The service's command line, when it is a station's.
std::optional<ServiceCommand> StationOf(SC_HANDLE service) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed == 0 || !QueryServiceConfigW(service, config, needed, &needed) ||
        config->lpBinaryPathName == nullptr) {
        return std::nullopt;
    }
    return ParseServiceCommandLine(Utf16ToUtf8(config->lpBinaryPathName), ProgramFile());
}

const char* StateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return "stopped";
        case SERVICE_START_PENDING:
            return "starting";
        case SERVICE_STOP_PENDING:
            return "stopping";
        case SERVICE_RUNNING:
            return "running";
        default:
            return "paused";
    }
}

// Tells a running service to stop and waits while it says it is getting there (its checkpoint
// moves on): a write in progress may take minutes.
bool StopAndWait(SC_HANDLE service, const std::string& name) {
    bool asked = false;
    DWORD checkpoint = 0;
    ULONGLONG progress = GetTickCount64();
    for (;;) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                  sizeof status, &needed)) {
            Fail("Cannot ask " + name + " how it is");
            return false;
        }
        if (status.dwCurrentState == SERVICE_STOPPED) {
            return true;
        }
        if (!asked && status.dwCurrentState != SERVICE_START_PENDING &&
            status.dwCurrentState != SERVICE_STOP_PENDING) {
            SERVICE_STATUS ignored{};
            if (!ControlService(service, SERVICE_CONTROL_STOP, &ignored) &&
                GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
                Fail("Cannot stop " + name);
                return false;
            }
            asked = true;
            std::fprintf(stderr, "Stopping %s: the writes in progress finish first.\n",
                         name.c_str());
            progress = GetTickCount64();
        }
        if (status.dwCheckPoint != checkpoint) {
            checkpoint = status.dwCheckPoint;
            progress = GetTickCount64();
        } else if (GetTickCount64() - progress > status.dwWaitHint + 60000) {
            std::fprintf(stderr, "%s has not stopped, nor said it is stopping, for a minute.\n",
                         name.c_str());
            return false;
        }
        Sleep(250);
    }
}

}  // namespace

int InstallService(const ServiceInstallOptions& options) {
    const ServiceHandle manager = OpenManager(SC_MANAGER_CREATE_SERVICE);
    if (!manager) {
        return Fail("Cannot open the Service Control Manager");
    }
    const std::wstring name = Utf8ToUtf16(options.name);
    const std::wstring display = L"Zorvane station " + name;
    const std::wstring line = Utf8ToUtf16(
        ServiceCommandLine(Utf16ToUtf8(ThisProgramPath()), options.name, options.config));
    const std::wstring user = Utf8ToUtf16(options.user);
    std::wstring password = Utf8ToUtf16(options.password);
    const ServiceHandle service(CreateServiceW(
        manager.get(), name.c_str(), display.c_str(),
        SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_STATUS | DELETE,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, line.c_str(), nullptr,
        nullptr, nullptr, user.empty() ? nullptr : user.c_str(),
        password.empty() ? nullptr : password.c_str()));
    const DWORD created = GetLastError();
    SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    if (!service) {
        if (created == ERROR_SERVICE_EXISTS || created == ERROR_DUPLICATE_SERVICE_NAME) {
            std::fprintf(stderr, "A service named %s is there already.\n", options.name.c_str());
            return EXIT_USAGE;
        }
        return Fail("Cannot register the service " + options.name, created);
    }
    std::wstring about = L"Writes each controller put on its bays. Settings: " +
                         Utf8ToUtf16(options.config) + L"; events in " + Utf8ToUtf16(options.name) +
                         L".log beside the report.";
    SERVICE_DESCRIPTIONW description{about.data()};
    // Restarted 5 s after a failure, again after 5 s, then every minute; the count starts over
    // after a day without one. A station that ends with an exit code other than 0 has failed too,
    // not only one that crashed.
    SC_ACTION actions[] = {
        {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW failure{24 * 60 * 60, nullptr, nullptr, 3, actions};
    SERVICE_FAILURE_ACTIONS_FLAG nonCrash{TRUE};
    // Told before the shutdown proper, with three minutes for the writes in progress: at the
    // shutdown itself Windows waits only seconds for a service.
    SERVICE_PRESHUTDOWN_INFO preshutdown{3 * 60 * 1000};
    const struct {
        DWORD level;
        void* info;
        const char* what;
    } settings[] = {{SERVICE_CONFIG_DESCRIPTION, &description, "description"},
                    {SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "recovery actions"},
                    {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &nonCrash, "recovery on an exit code"},
                    {SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown, "time before a shutdown"}};
    for (const auto& setting : settings) {
        if (!ChangeServiceConfig2W(service.get(), setting.level, setting.info)) {
            const DWORD failed = GetLastError();
            if (failed == ERROR_INVALID_LEVEL &&
                setting.level == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) {
                // A system that does not know this setting (Wine does not) still restarts a
                // station that crashed: said, and installed.
                std::fprintf(stderr,
                             "This system keeps no recovery on an exit code: %s is restarted "
                             "when it crashes, not when it ends with an error.\n",
                             options.name.c_str());
                continue;
            }
            // Nothing half made is left behind.
            DeleteService(service.get());
            return Fail(std::string("Cannot set the service's ") + setting.what, failed);
        }
    }
    std::printf(
        "Installed the service %s: starts at boot as %s and runs\n  %s\nStart it now with "
        "\"sc start %s\".\n",
        options.name.c_str(), options.user.empty() ? "LocalSystem" : options.user.c_str(),
        Utf16ToUtf8(line).c_str(), options.name.c_str());
    return EXIT_OK;
}

int RemoveService(const std::string& name) {
    const ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
    if (!manager) {
        return Fail("Cannot open the Service Control Manager");
    }
    const ServiceHandle service(
        OpenServiceW(manager.get(), Utf8ToUtf16(name).c_str(),
                     SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_STOP | DELETE));
    if (!service) {
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
            std::fprintf(stderr, "There is no service named %s.\n", name.c_str());
            return EXIT_USAGE;
        }
        return Fail("Cannot open the service " + name);
    }
    if (!StationOf(service.get())) {
        std::fprintf(stderr, "%s is not a station's service (of %s): left as it is.\n",
                     name.c_str(), ProgramFile().c_str());
        return EXIT_USAGE;
    }
    if (!StopAndWait(service.get(), name)) {
        return EXIT_INTERNAL;
    }
    if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
        return Fail("Cannot delete the service " + name);
    }
    std::printf("Removed the service %s.\n", name.c_str());
    return EXIT_OK;
}

int ListServices() {
    const ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager) {
        return Fail("Cannot open the Service Control Manager");
    }
    std::vector<unsigned char> buffer;
    DWORD needed = 0, count = 0, resume = 0;
    std::vector<ENUM_SERVICE_STATUS_PROCESSW> found;
    std::vector<std::wstring> names;
    for (;;) {
        const BOOL done = EnumServicesStatusExW(
            manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
            static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
        if (!done && GetLastError() != ERROR_MORE_DATA) {
            return Fail("Cannot list the services");
        }
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            names.emplace_back(entries[i].lpServiceName);
            found.push_back(entries[i]);
        }
        if (done) {
            break;
        }
        buffer.resize(needed);
    }
    size_t width = 4;
    struct Row {
        std::string name, state, config;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < names.size(); ++i) {
        const ServiceHandle service(
            OpenServiceW(manager.get(), names[i].c_str(), SERVICE_QUERY_CONFIG));
        const std::optional<ServiceCommand> station =
            service ? StationOf(service.get()) : std::nullopt;
        if (station) {
            rows.push_back({Utf16ToUtf8(names[i]),
                            StateName(found[i].ServiceStatusProcess.dwCurrentState),
                            station->config});
            width = std::max(width, rows.back().name.size());
        }
    }
    if (rows.empty()) {
        std::printf("No station runs as a service.\n");
        return EXIT_OK;
    }
    const int w = static_cast<int>(width);
    std::printf("%-*s  %-8s  %s\n", w, "NAME", "STATE", "SETTINGS");
    for (const Row& row : rows) {
        std::printf("%-*s  %-8s  %s\n", w, row.name.c_str(), row.state.c_str(), row.config.c_str());
    }
    return EXIT_OK;
}

namespace {

// The one service this process runs.
struct ServiceRun {
    std::string name;
    std::string config;
    const ServiceStationLoader* load = nullptr;
    int code = EXIT_OK;
    SERVICE_STATUS_HANDLE handle = nullptr;
    HANDLE events = nullptr;  // the event log's source
    std::mutex mutex;
    std::condition_variable changed;
    SERVICE_STATUS status{};
    bool stopping = false;
    bool ended = false;
};

ServiceRun* current = nullptr;

void SetState(ServiceRun& run, DWORD state, DWORD waitHint = 0) {
    std::lock_guard<std::mutex> lock(run.mutex);
    run.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    run.status.dwCurrentState = state;
    run.status.dwControlsAccepted =
        state == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_SHUTDOWN
            : 0;
    run.status.dwWaitHint = waitHint;
    run.status.dwCheckPoint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING
                                  ? run.status.dwCheckPoint + 1
                                  : 0;
    if (state == SERVICE_STOPPED && run.code != EXIT_OK) {
        run.status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        run.status.dwServiceSpecificExitCode = static_cast<DWORD>(run.code);
    }
    SetServiceStatus(run.handle, &run.status);
}

// One entry in the Application log, under the service's name as its source (no message file: the
// text is the entry's only string).
void Report(ServiceRun& run, WORD type, DWORD id, const std::string& text) {
    if (run.events == nullptr) {
        return;
    }
    const std::wstring wide = Utf8ToUtf16(text);
    const wchar_t* strings[] = {wide.c_str()};
    ReportEventW(run.events, type, 0, id, nullptr, 1, 0, strings, nullptr);
}

enum EventId : DWORD { kStarted = 1, kStopped = 2, kFailed = 3 };

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* context) {
    auto& run = *static_cast<ServiceRun*>(context);
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_PRESHUTDOWN:
        case SERVICE_CONTROL_SHUTDOWN: {
            std::lock_guard<std::mutex> lock(run.mutex);
            if (!run.stopping) {
                run.stopping = true;
                RequestStop();  // the station's first Ctrl-C: the writes in progress finish
                run.changed.notify_all();
            }
            return NO_ERROR;
        }
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// The station's standard output and error, whatever writes them, into the log: a line at a time,
// each with the local time before it.
class LogPipe {
  public:
    explicit LogPipe(RotatingLog& log) : log_(log) {}

    // False with the step that failed.
    bool Start(std::string& error) {
        HANDLE read = nullptr, write = nullptr;
        if (!CreatePipe(&read, &write, nullptr, 0)) {
            error = "CreatePipe: " + SystemErrorMessage(GetLastError());
            return false;
        }
        read_ = read;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            error = "_open_osfhandle failed";
            return false;
        }
        for (FILE* stream : {stdout, stderr}) {
            const int target = stream == stdout ? 1 : 2;
            if (_dup2(fd, target) != 0) {
                error = "_dup2: " + std::string(std::strerror(errno));
                return false;
            }
            // A process started without standard handles (a service's) has streams that the C
            // runtime tied to no descriptor at all (Wine's: -2), and freopen refuses such a
            // stream there: it is tied to its descriptor, now the pipe, directly.
            if (_fileno(stream) != target) {
                stream->_file = target;
            }
            std::setvbuf(stream, nullptr, _IONBF, 0);
            // Not inherited by the writers, which get pipes of their own: the log ends with this
            // process.
            SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(target)),
                                 HANDLE_FLAG_INHERIT, 0);
        }
        _close(fd);
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
        reader_ = std::thread([this] { Read(); });
        return true;
    }

    // Points the streams at NUL, which closes the pipe, and waits for the reader to have written
    // what it held.
    void Finish() {
        if (!reader_.joinable()) {
            return;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        const int nul = _open("NUL", _O_WRONLY | _O_BINARY);
        _dup2(nul, _fileno(stdout));
        _dup2(nul, _fileno(stderr));
        _close(nul);
        reader_.join();
        CloseHandle(read_);
    }

  private:
    void Read() {
        std::string pending;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            pending.append(buffer, got);
            for (size_t end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n')) {
                WriteLine(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        if (!pending.empty()) {
            WriteLine(pending);
        }
    }

    void WriteLine(std::string line) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        SYSTEMTIME now{};
        GetLocalTime(&now);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth,
                      now.wDay, now.wHour, now.wMinute, now.wSecond);
        log_.Write(stamp + line + "\r\n");
    }

    RotatingLog& log_;
    HANDLE read_ = nullptr;
    std::thread reader_;
};

// The station, from its settings to its end; the exit code.
int RunStationService(ServiceRun& run) {
    ServiceStation station;
    std::string error;
    if (!(*run.load)(run.config, station, error)) {
        Report(run, EVENTLOG_ERROR_TYPE, kFailed,
               "The station " + run.name + " cannot start: " + error);
        return EXIT_USAGE;
    }
    // Its relative paths are from its settings file's folder, as they were checked.
    SetCurrentDirectoryW(Utf8ToUtf16(run.config.substr(0, run.config.find_last_of("\\/"))).c_str());
    RotatingLog log(ServiceLogPath(run.name, station.report, run.config), kServiceLogBytes,
                    kServiceLogsKept);
    if (!log.Open(error)) {
        Report(run, EVENTLOG_ERROR_TYPE, kFailed,
               "The station " + run.name + " cannot start: its log " + error);
        return EXIT_FILE_ERROR;
    }
    LogPipe pipe(log);
    if (!pipe.Start(error)) {
        error = "The station " + run.name + " cannot start: no pipe to its log (" + error + ")";
        log.Write(error + "\r\n");
        Report(run, EVENTLOG_ERROR_TYPE, kFailed, error);
        return EXIT_INTERNAL;
    }
    std::fprintf(stderr, "Service %s started: settings %s.\n", run.name.c_str(),
                 run.config.c_str());
    Report(run, EVENTLOG_INFORMATION_TYPE, kStarted,
           "The station " + run.name + " started (settings " + run.config + ", log " + log.Path() +
               ").");
    SetState(run, SERVICE_RUNNING);
    const int code = station.run();
    std::fprintf(stderr, "Service %s stopped: exit code %d.\n", run.name.c_str(), code);
    pipe.Finish();
    if (code == EXIT_OK) {
        Report(run, EVENTLOG_INFORMATION_TYPE, kStopped, "The station " + run.name + " stopped.");
    } else {
        Report(run, EVENTLOG_ERROR_TYPE, kFailed,
               "The station " + run.name + " ended with exit code " + std::to_string(code) +
                   ": see " + log.Path() + ".");
    }
    return code;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
    ServiceRun& run = *current;
    run.handle = RegisterServiceCtrlHandlerExW(Utf8ToUtf16(run.name).c_str(), OnControl, &run);
    if (run.handle == nullptr) {
        run.code = EXIT_INTERNAL;
        return;
    }
    SetState(run, SERVICE_START_PENDING, 10000);
    run.events = RegisterEventSourceW(nullptr, Utf8ToUtf16(run.name).c_str());
    // While the writes in progress finish after a stop, the manager hears every second that the
    // service is getting there.
    std::thread pending([&run] {
        std::unique_lock<std::mutex> lock(run.mutex);
        run.changed.wait(lock, [&run] { return run.stopping || run.ended; });
        while (!run.ended) {
            lock.unlock();
            SetState(run, SERVICE_STOP_PENDING, 5000);
            lock.lock();
            run.changed.wait_for(lock, std::chrono::seconds(1), [&run] { return run.ended; });
        }
    });
    run.code = RunStationService(run);
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.ended = true;
        run.changed.notify_all();
    }
    pending.join();
    if (run.events != nullptr) {
        DeregisterEventSource(run.events);
    }
    SetState(run, SERVICE_STOPPED);
}

}  // namespace

int RunService(const std::string& name, const std::string& config,
               const ServiceStationLoader& load) {
    ServiceRun run;
    run.name = name;
    run.config = config;
    run.load = &load;
    current = &run;
    std::wstring wideName = Utf8ToUtf16(name);
    SERVICE_TABLE_ENTRYW table[] = {{wideName.data(), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            std::fprintf(stderr,
                         "service run is what the Service Control Manager starts (sc start %s); "
                         "in a console, run the station with: zorvane-cli station --config "
                         "FILE\n",
                         name.c_str());
            return EXIT_USAGE;
        }
        return Fail("Cannot reach the Service Control Manager");
    }
    return run.code;
}

}  // namespace zorvane
