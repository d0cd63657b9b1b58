#include "station/archive/ArchiveImporter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include <QByteArray>

#include "foundation/DateTimeUtil.h"
#include "station/archive/ArchiveClientDB.h"

namespace vl {

namespace {

using Db = TArchiveClientDB;

QString Text(const std::u16string& aText) {
  return QString::fromUtf16(aText.data(), static_cast<qsizetype>(aText.size()));
}

// What the file system says about one file at import.
struct TFileFacts {
  std::int64_t Size = 0;
  QDateTime LastWrite;
};

TFileFacts FileFacts(const QString& aFileName) {
  TFileFacts facts;
  struct stat st {};
  if (::stat(aFileName.toUtf8().constData(), &st) != 0) return facts;
  facts.Size = static_cast<std::int64_t>(st.st_size);
  // Local time in steps of two seconds, the resolution the study list has always shown.
  const std::int64_t seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  facts.LastWrite = QDateTime::fromSecsSinceEpoch(seconds - (seconds & 1), Qt::LocalTime);
  return facts;
}

}  // namespace

QString HdsFileName(std::uint64_t aRecordId) {
  return QStringLiteral("%1")
             .arg(static_cast<std::uint32_t>(aRecordId & 0xFFFFFFFFu), 8, 16, QLatin1Char('0'))
             .toUpper() +
         QStringLiteral(".hds");
}

bool HdsFileExists(const QString& aDataPath, std::uint64_t aRecordId) {
  QString path = aDataPath;
  if (!path.isEmpty() && !path.endsWith(u'/')) path += u'/';
  path += HdsFileName(aRecordId);
  struct stat st {};
  return ::stat(path.toUtf8().constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void StartImportBatch() { Db::StartBatchUpdateDb(); }
void EndImportBatch() { Db::EndBatchUpdateDb(); }

bool RecordFileKnown(const QString& aFileName) { return Db::FindRecordByFileName(aFileName).has_value(); }

QSet<QString> DeleteMissingRecords() {
  QSet<QString> kept;
  for (const auto& [id, name] : Db::GetRecordFileNames()) {
    struct stat st {};
    const bool gone = ::stat(name.toUtf8().constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    if (gone)
      Db::Delete<TRecord>(id);
    else
      kept.insert(name);
  }
  return kept;
}

bool ImportRecordRows(const QString& aFileName, const TFileInfo& aHeader, bool aLoaded) {
  const TFileFacts facts = FileFacts(aFileName);
  bool added = false;
  Db::Transaction([&] {
    if (const auto known = Db::FindRecordByRecN(aHeader.RecordId())) {
      if (known->Loaded != aLoaded) Db::SetRecordLoaded(known->ID, aLoaded);
      return;
    }

    TID doctor = 0;
    const QString doctorName = Text(aHeader.Doctor());
    const QString organization = Text(aHeader.Organization());
    if (const auto found = Db::FindDoctor(doctorName, organization)) {
      doctor = found->ID;
    } else if (!doctorName.isEmpty()) {
      TDoctor d;
      d.DoctorName = doctorName;
      d.Organization = organization;
      d.Address = Text(aHeader.OrganizationAddress());
      d.Telephone = Text(aHeader.OrganizationPhone());
      d.Email = Text(aHeader.OrganizationEmail());
      doctor = Db::Add(d);
    }

    TID patient = 0;
    const QString name = Text(aHeader.Name());
    const QDate birthdate = HeaderDate(aHeader.BirthDate());
    if (const auto found = Db::FindPatient(name, birthdate)) {
      patient = found->ID;
    } else if (!name.isEmpty()) {
      TPatient p;
      p.Doctor = doctor;
      p.Name = name;
      p.Birthdate = birthdate;
      p.Gender = aHeader.Gender();
      p.Height = aHeader.Height();
      p.Weight = aHeader.Weight();
      p.Extra = Text(aHeader.Extra());
      p.IdCode = Text(aHeader.IdCode());
      p.Note = Text(aHeader.Note());
      p.Address = Text(aHeader.Address());
      p.Telephone = Text(aHeader.Phone());
      p.Email = Text(aHeader.Email());
      patient = Db::Add(p);
    }

    TInv inv;
    inv.Doctor = doctor;
    inv.Patient = patient;

    TRecord r;
    r.Inv = Db::Add(inv);
    r.FileName = aFileName;
    r.Registration = HeaderDateTime(aHeader.StartRecordTime());
    r.RecSize = facts.Size;
    r.Duration = DurationSeconds(aHeader.EcgLength(), aHeader.EcgMeasFreq());
    r.RecorderModel = Text(aHeader.RecorderModel());
    r.RecorderNo = Text(aHeader.RecorderSerialNo());
    r.SenderAddress = Text(aHeader.SenderAddress());
    r.New = true;
    r.RecN = aHeader.RecordId();
    r.Comment = Text(aHeader.Note());
    r.CableCode = aHeader.CableCode();
    r.StartCode = aHeader.StartCode();
    r.Loaded = aLoaded;
    r.Priority = aHeader.RecordPriority();
    r.Received = facts.LastWrite;
    Db::Add(r);
    Db::AdoptMessages(r.ID, r.RecN);
    added = true;
  });
  return added;
}

bool DeleteRecordByFileName(const QString& aFileName) { return Db::DeleteRecordByFileName(aFileName); }

bool RenameRecordFile(const QString& aOldName, const QString& aNewName) {
  return Db::RenameRecordFile(aOldName, aNewName);
}

QDateTime HeaderDateTime(TDateTime aValue) {
  TDateTimeParts p;
  if (!TryDecodeDateTime(aValue, p)) return {};
  return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second, p.MSec), Qt::LocalTime);
}

QDate HeaderDate(TDateTime aValue) {
  TDateTimeParts p;
  if (!TryDecodeDateTime(aValue, p)) return {};
  return QDate(p.Year, p.Month, p.Day);
}

std::int32_t DurationSeconds(std::int32_t aLength, std::int32_t aFrequency) {
  if (aFrequency <= 0) return 0;
  // nearbyint rounds in the default mode: to nearest, halves to even.
  return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(aLength) / aFrequency));
}

}  // namespace vl
