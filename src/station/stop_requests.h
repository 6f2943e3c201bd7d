#pragma once
// Ctrl-C, SIGTERM (and on Windows the console being closed) counted for a long-running command,
// which decides itself what the first and the second request mean; one file per platform.

namespace zorvane {

// Takes over the signals (or the console's control events) from now on for the process's life.
void CatchStopRequests();

// One stop request from elsewhere than a signal or the console (a Windows service told to stop),
// counted as a first Ctrl-C is.
void RequestStop();

// How many stop requests have arrived since CatchStopRequests().
int StopRequestCount();

}  // namespace zorvane
