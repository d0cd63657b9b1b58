#pragma once
// The folders the programs find through the system: the per-user application-data folder they
// share ("Velstrand" under the XDG data home) and the folder of the running program.

#include <QString>

namespace vl {

// The user's application-data folder followed by "Velstrand/" (always ending with '/'). With
// aCreate, missing folders on the way are created with mode 0700 (owner only); when creation
// fails the path is still returned, and opening a file there reports the problem. Empty when the
// system names no data folder.
QString GetRoamingUserAppDataPath(bool aCreate);

// The folder of the running program, ending with '/' (needs the application object).
QString GetProgramFolder();

}  // namespace vl
