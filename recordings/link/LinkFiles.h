#pragma once
// File steps the downloads share.

#include <string>

namespace vl::link {

// Renames aFrom to aTo unless aTo exists (then aErr is EEXIST); True when renamed. On a file
// system without the no-replace rename a hard link gives the same guarantee.
bool RenameNoReplace(const std::string& aFrom, const std::string& aTo, int& aErr);

}  // namespace vl::link
