#pragma once
// File steps the downloads share.

#include <string>
#include <string_view>

namespace vl::link {

// Renames aFrom to aTo unless aTo exists (then aErr is EEXIST); True when renamed. On a file
// system without the no-replace rename a hard link gives the same guarantee.
bool RenameNoReplace(const std::string& aFrom, const std::string& aTo, int& aErr);

// The hidden name a study downloads under before it is renamed to aStem + ".kvf".
std::string DownloadTempName(std::string_view aStem);
// Whether aName is the download name of a study named by its record number (digits only).
bool IsNumberedDownloadName(std::string_view aName);

}  // namespace vl::link
