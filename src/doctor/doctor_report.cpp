#include "doctor/doctor.h"

#include "writer/exit_codes.h"

namespace zorvane {

std::string FormatReport(const DoctorReport& report) {
    std::string text;
    for (const std::string& note : report.notes) {
        text += note + "\n";
    }
    for (const Finding& f : report.findings) {
        text += f.subject + ": " + f.problem + " To fix: " + f.remedy + "\n";
    }
    const size_t n = report.findings.size();
    if (n == 0) {
        text += "Nothing stands in the way of a first write.\n";
    } else {
        text += std::to_string(n) + (n == 1 ? " finding stands" : " findings stand") +
                " in the way of a first write.\n";
    }
    return text;
}

int ReportExitCode(const DoctorReport& report) {
    return report.findings.empty() ? EXIT_OK : EXIT_DOCTOR_FINDINGS;
}

}  // namespace zorvane
