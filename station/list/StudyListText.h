#pragma once
// The texts of the study list's columns that are made from codes and numbers: study type, reason
// for recording, status, priority, duration, message mark and recorder, and the firmware rule that
// decides whether a recording's beat marks can be trusted. Texts come from the numbered text table
// of the loaded language.

#include <QString>

#include <cstdint>

namespace vl {

// Study type: "ECG" alone for code 0 and every code outside 1..23, else "ECG" and a channel tag.
QString CableCodeText(int aCode);
// Reason for recording: button, schedule, alarm, alarm with its cause (codes 11..14); else empty.
QString StartCodeText(int aCode);
// "Loaded", else "New", else "Viewed".
QString StatusText(bool aLoaded, bool aNew);
// "High" above 50, else empty.
QString PriorityText(int aPriority);
// Hours, minutes and seconds as "%.2d:%.2d:%.2d"; hours are not wrapped at 24, and a negative
// length reads as zero.
QString DurationText(int64_t aSeconds);
// "/" for a draft, "+" for a record with messages, "-" for none.
QString MessageMarkText(bool aDraft, bool aHasMessage);
// "<model> No <number>".
QString RecorderText(const QString& aModel, const QString& aNumber);
// False for the recorder models whose firmware (the high 32 bits of the version code, signed) is
// older than the first version with reliable beat marks; true for every other model.
bool CanShowBeatMarkers(const QString& aRecorderModel, int64_t aFirmwareVersionCode);

}  // namespace vl
