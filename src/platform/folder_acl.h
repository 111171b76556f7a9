#pragma once
// The Windows program icacls, with which the daily backup keeps its secondary folder to the system account and
// the administrators.
//
// run_icacls starts icacls with the arguments as a list (no shell), discards its output and gives its exit code.
// On Windows that is icacls.exe of the system folder (system_program.h), and the first argument, the folder, is
// refused unless it passes argument_refusal as a path. POSIX has no icacls: a program called icacls is looked up
// in PATH, and when none can be started, a stand-in applies the
// one command the system gives, "<folder> /inheritance:r /grant:r <who>:(OI)(CI)F ... [/T] [/C]", as the owner-only
// rights of this platform (only the service's own account and root may then use them): the folder gets mode 0700
// and, with /T, every folder below it 0700 and every file loses its group and other rights. Links are left alone
// and not followed. The stand-in answers 0 when every entry was restricted and 1 when one was not (with /C it
// carries on past it, as icacls does); another form of command answers 87, icacls's code for a bad parameter.
// It fails with the system's text when the folder cannot be read at all.
#include <string>
#include <vector>

#include "platform/result.h"

namespace vorn::platform {

Result<int> run_icacls(const std::vector<std::string>& args);

}  // namespace vorn::platform
