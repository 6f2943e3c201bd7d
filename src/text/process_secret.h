#pragma once
// A process that holds a secret (the broker password) keeps it in memory alone: the platform's
// half is process_secret_linux.cpp or process_secret_win32.cpp.

namespace zorvane {

// From now on the process leaves no core file (a crash would write its memory, password and all,
// to disk) and other processes of the same user cannot read its memory. Called once the secret
// is read; the writer processes (a new program each) are not affected and hold no secret.
void ProtectProcessSecret();

}  // namespace zorvane
