// The gateway's whole run on one data file, for `veltro DATAFILE` and for a
// warm worker that serves one data file after another in the same process.
#ifndef VELTRO_GATEWAY_ENTRY_H_
#define VELTRO_GATEWAY_ENTRY_H_

#include <string>

#include "platform/confinement.h"
#include "platform/platform.h"

namespace veltro {

// Reads the data file at `data_path`, dispatches it with the gateway
// settings of `settings_path` and writes the response, or the error page,
// into the output file it names. Once the request is known the process
// confines itself to it (gateway/confine.h), unless `confined_before` gives
// the confinement it already has. Gives 0, or 1 with a line on standard error
// when not even the output file could be started. Leaves nothing of the
// request behind: its engine, files, mail transfer, CPU bound and output
// bound go with it.
int ServeDataFile(const std::string& data_path, const std::string& settings_path,
                  StatusCaption& caption, const ConfinementResult* confined_before = nullptr);

// A warm worker: serves the data file paths that arrive on `control_fd`,
// one "PATH\n" at a time, answering "ready\n" once at the start and
// "done\n" after each, until the other end closes. Between requests the
// process is put back as it started: caption, umask, locale, signal mask,
// and the children a request left (a sound player) reaped. Confined once,
// at the first request, to what any request of the site may need. Gives the
// exit status.
int ServeWorkerRequests(int control_fd, const std::string& settings_path,
                        ProcessTitleCaption& caption);

}  // namespace veltro

#endif  // VELTRO_GATEWAY_ENTRY_H_
