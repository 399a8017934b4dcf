// SIGINT, SIGTERM, SIGHUP (a dropped terminal or ssh session) and SIGPIPE
// (stdout piped into a reader that has quit, as `| head -1`) during a run:
// the handler only notes the signal; the run sees it between steps and
// unwinds like any failure, so the staging folder and an output folder the
// run created are removed, and the program exits with 128 + the signal
// number, as a shell reports a killed command.
#pragma once

namespace nailscope {

void catch_interrupts();

// Throws a Failure with exit code 128 + signal once a signal has arrived.
void stop_if_interrupted();

}  // namespace nailscope
