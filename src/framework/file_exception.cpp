/*
 * Builds the English message for a file error by putting the file's name into a template chosen by
 * the cause.
 */
#include "framework/file.h"

namespace {

// Each template must contain "%1", because GetErrorMessage replaces it without checking that it
// was found; a template lacking it would make replace throw std::out_of_range.
const char* TemplateFor(CFileException::Cause cause) {
    switch (cause) {
        case CFileException::fileNotFound:
            return "%1 was not found.";
        case CFileException::badPath:
            return "%1 contains an incorrect path.";
        case CFileException::tooManyOpenFiles:
            return "Could not open %1 because there are too many open files.";
        case CFileException::accessDenied:
            return "Access to %1 was denied.";
        case CFileException::invalidFile:
            return "An incorrect file handle was associated with %1.";
        case CFileException::removeCurrentDir:
            return "Could not remove %1 because it is the current directory.";
        case CFileException::directoryFull:
            return "Could not create %1 because the directory is full.";
        case CFileException::badSeek:
            return "Seek failed on %1";
        case CFileException::hardIO:
            return "Encountered a hardware I/O error while accessing %1.";
        case CFileException::sharingViolation:
            return "Encountered a sharing violation while accessing %1.";
        case CFileException::lockViolation:
            return "Encountered a locking violation while accessing %1.";
        case CFileException::diskFull:
            return "Disk full while accessing %1.";
        case CFileException::endOfFile:
            return "Attempted to access %1 past its end.";
        // These leave the switch and share the general text below, as would a value outside the
        // enumeration.
        case CFileException::none:
        case CFileException::genericException:
            break;
    }
    return "An unknown error occurred while accessing %1.";
}

}  // namespace

std::string CFileException::GetErrorMessage() const {
    std::string text = TemplateFor(m_cause);
    const std::string name = m_strFileName.empty() ? "an unnamed file" : m_strFileName;
    // For accessDenied and "a.bin" the result is "Access to a.bin was denied." The replacement
    // runs once, so a "%1" inside the file name itself stays as it is.
    text.replace(text.find("%1"), 2, name);
    return text;
}
