#pragma once
// Synthetic archive content for trying out the study list and measuring its query: patients with
// Cyrillic (Russian and Ukrainian) and Latin names, a few doctors and organisations, recordings in
// three folders (two of them with "_" and "%" in their names), sent messages and drafts.

#include <cstdint>

#include <QString>

namespace vl {

// Adds aCount studies (Doctor, Patient, Inv and Record rows, and messages) to the open archive in
// one transaction, deterministically for a given aSeed. File names lie below aRootFolder (which
// need not exist). Registration times go back from now in steps of 17 minutes. Returns the number
// of Record rows added.
int FillArchiveDemo(int aCount, const QString& aRootFolder, std::uint32_t aSeed = 1);

}  // namespace vl
