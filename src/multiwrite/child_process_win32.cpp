#include "multiwrite/child_process.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "text/command_line.h"
#include "text/program_path_win32.h"
#include "text/utf8_win32.h"
#include "writer/exit_codes.h"

namespace zorvane {

namespace {

// A process ended from outside (TerminateProcess, Task Manager's End task with its exit code 1, a
// crash with its NTSTATUS, a Wine process killed with 0) cannot be told from one that exited by
// itself: the code is always given, for the caller that knows how its child means to end.
ProcessEnd EndOf(DWORD code) {
    ProcessEnd end;
    end.code = static_cast<int>(code);
    char text[48];
    std::snprintf(text, sizeof text, "ended with exit code 0x%08lX",
                  static_cast<unsigned long>(code));
    end.abnormal = text;
    return end;
}

// The job that holds every child: the system ends them all when its last handle closes, that
// is when this process ends, however it ends. Never closed here; null when none could be made.
HANDLE ChildrenJob() {
    static const HANDLE job = [] {
        const HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (made == nullptr) {
            return made;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(made);
            return HANDLE{nullptr};
        }
        return made;
    }();
    return job;
}

class Win32Child final : public ChildProcess {
  public:
    Win32Child(HANDLE process, HANDLE output) : process_(process), output_(output) {}
    ~Win32Child() override {
        CloseHandle(output_);
        Wait();
    }

    bool Read(std::string& chunk) override {
        char buffer[4096];
        DWORD count = 0;
        // A pipe can deliver an empty write as a read of 0 bytes; only a failure (the broken
        // pipe once every writer has gone) is the end.
        while (ReadFile(output_, buffer, sizeof buffer, &count, nullptr)) {
            if (count > 0) {
                chunk.assign(buffer, count);
                return true;
            }
        }
        return false;
    }

    ProcessEnd Wait() override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (process_ != nullptr) {
            const HANDLE process = process_;
            lock.unlock();
            // The handle stays open until it is closed under the lock, so Stop() may use it.
            WaitForSingleObject(process, INFINITE);
            lock.lock();
        }
        if (process_ != nullptr) {
            DWORD code = 0;
            GetExitCodeProcess(process_, &code);
            end_ = EndOf(code);
            CloseHandle(process_);
            process_ = nullptr;
        }
        return end_;
    }

    void Stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (process_ != nullptr) {
            TerminateProcess(process_, 5);  // a write cut short: "write failed"
        }
    }

  private:
    std::mutex mutex_;
    HANDLE process_;
    HANDLE output_;
    ProcessEnd end_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& args,
                                                  Signals signals) {
    const std::wstring self = ThisProgramPath();
    if (self.empty()) {
        return nullptr;
    }
    std::string line = QuoteCommandArgument(Utf16ToUtf8(self));
    for (const std::string& arg : args) {
        line += ' ' + QuoteCommandArgument(arg);
    }
    std::wstring commandLine = Utf8ToUtf16(line);

    // Only the write end is inherited; the read end stays here.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return nullptr;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so that it cannot outlive this process even briefly.
    const DWORD flags = CREATE_SUSPENDED | (signals == Signals::Own ? CREATE_NEW_PROCESS_GROUP : 0);
    const BOOL started = CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        flags, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);  // the child holds its own copy; the pipe ends when the child does
    if (!started) {
        CloseHandle(readEnd);
        return nullptr;
    }
    const HANDLE job = ChildrenJob();
    if (job == nullptr || !AssignProcessToJobObject(job, process.hProcess) ||
        ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        // A writer that would outlive the station is not started.
        TerminateProcess(process.hProcess, EXIT_INTERNAL);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        CloseHandle(readEnd);
        return nullptr;
    }
    CloseHandle(process.hThread);
    return std::make_unique<Win32Child>(process.hProcess, readEnd);
}

}  // namespace zorvane
