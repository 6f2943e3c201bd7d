// zorvane-cli doctor: what stands between this PC and a first write.
#include <cstdio>

#include "cli/command.h"
#include "doctor/doctor.h"

namespace zorvane::cli {

Command AddDoctorCommand(CLI::App& app) {
    auto* doctor = app.add_subcommand(
        "doctor",
        "Check what stands between this PC and a first write (port access, programs that take "
        "serial adapters, the latency timer, the stations' locks); exit 7 when something does");
    // The parser fills this vector after the function has returned, so it lives on the heap and
    // the lambda shares its ownership.
    auto ports = std::make_shared<std::vector<std::string>>();
    doctor->add_option("--port", *ports, "A port to check (repeatable); default: every serial port")
        ->allow_extra_args(false);
    return {doctor, [ports] {
                // Without --port the list is empty. The text printed and the exit code come from
                // one report, so they cannot disagree.
                const DoctorReport report = DiagnoseThisHost(*ports);
                std::fputs(FormatReport(report).c_str(), stdout);
                return ReportExitCode(report);
            }};
}

}  // namespace zorvane::cli
