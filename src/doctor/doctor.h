#pragma once
// zorvane-cli doctor: what stands between this PC and a first write, each finding with what to
// do. The checks of each system read it through a seam of their own (doctor_linux.h: a root
// folder; doctor_registry.h: a registry reader), so that tests give them a fake system.

#include <cstdio>
#include <string>
#include <vector>

namespace zorvane {

struct Finding {
    std::string subject;  // the port, or "this PC"
    std::string problem;
    std::string remedy;  // what to do: the exact command, or the file to add
};

struct DoctorReport {
    std::vector<std::string> notes;  // what was checked (a port, where it leads, its driver)
    std::vector<Finding> findings;
};

// The report's lines: the notes, one line per finding, and a last line saying whether anything
// stands in the way.
std::string FormatReport(const DoctorReport& report);

// EXIT_OK when nothing stands in the way, EXIT_DOCTOR_FINDINGS otherwise.
int ReportExitCode(const DoctorReport& report);

// This system, for the ports given (every serial port it has when none is given).
DoctorReport DiagnoseThisHost(const std::vector<std::string>& ports);

}  // namespace zorvane
