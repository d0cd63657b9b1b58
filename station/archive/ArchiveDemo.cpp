/*
 * Fills the open archive with made-up studies drawn from fixed name tables by a seeded generator.
 * Rows are added in the order of their references: doctors first, then patients that point to a
 * doctor, then for each study an Inv row, its Record row and, for some, messages. The ids returned
 * by the earlier inserts are kept in vectors and picked from later. The seed steers the picks, but
 * the registration times hang on the clock at the call.
 */
#include "station/archive/ArchiveDemo.h"

#include <random>
#include <vector>

#include "station/archive/ArchiveClientDB.h"

namespace vl {

int FillArchiveDemo(int aCount, const QString& aRootFolder, std::uint32_t aSeed) {
  if (aCount <= 0) return 0;
  static const char* const cSurnames[] = {
      "ИВАНОВ",    "Петренко", "ШЕВЧЕНКО", "Коваленко", "Бондаренко", "ТКАЧЕНКО", "Кравченко", "Олійник",
      "Мельник",   "СМИРНОВ",  "Кузнецов", "Попов",     "Васильев",   "Ґудзь",    "Єременко",  "Їжакевич",
      "Smith",     "BROWN",    "Müller",   "Novak",     "García",     "O'Brien",  "Lee",       "Kowalski"};
  static const char* const cFirstNames[] = {"Иван",   "Олена", "Ігор",  "Євгенія", "Ґалина", "Марія", "Сергій",
                                            "Андрій", "Ольга", "John",  "Anna",    "Peter",  "Eva",   "Jan"};
  static const char* const cDoctors[] = {"Петров А.В.", "Сидоренко О.І.", "Dr. Adams", "Гнатюк Є.",
                                         "Dr. Novak",   "Лисенко Т.",      "Wilson",    "Федоров П."};
  static const char* const cOrganizations[] = {"Городская больница №1", "Київська клініка", "North Clinic",
                                               "Cardio Center", "Поліклініка №5"};
  static const char* const cFolders[] = {"Clinic_1/", "Mail%box/", "Recorder/2026/"};
  static const char* const cModels[] = {"RX04000", "RX04000.22", "RX04000.70", "RX17010"};

  // The same seed yields the same number sequence, so adding, removing or moving a pick call
  // changes the data drawn after it.
  std::mt19937 random(aSeed);
  // Gives 0 to aSize - 1; aSize must be positive, because it is the divisor.
  auto pick = [&](int aSize) { return static_cast<int>(random() % static_cast<std::uint32_t>(aSize)); };
  QString root = aRootFolder;
  // File names are joined by plain concatenation, so the root needs its slash; an empty root
  // becomes "/".
  if (!root.endsWith(u'/')) root += u'/';
  const QDateTime now = QDateTime::currentDateTime();
  int added = 0;

  TArchiveClientDB::Transaction([&] {
    std::vector<TID> doctors;
    for (const char* org : cOrganizations)
      for (int i = 0; i < 2; ++i) {
        TDoctor d;
        d.Organization = QString::fromUtf8(org);
        d.DoctorName = QString::fromUtf8(cDoctors[pick(std::size(cDoctors))]);
        // The size is read before the push, so the ten doctors (two for each of five
        // organisations) get clinic0 to clinic9.
        d.Email = QStringLiteral("clinic%1@example.org").arg(doctors.size());
        doctors.push_back(TArchiveClientDB::Add(d));
      }
    // About five studies per patient.
    std::vector<TID> patients;
    // At least one patient is needed, as pick(patientCount) divides by it: 3 studies give 3 / 5 =
    // 0, raised to 1, and 100 give 20.
    const int patientCount = std::max(1, aCount / 5);
    for (int i = 0; i < patientCount; ++i) {
      TPatient p;
      p.Doctor = doctors[static_cast<std::size_t>(pick(static_cast<int>(doctors.size())))];
      p.Name = QString::fromUtf8(cSurnames[pick(std::size(cSurnames))]) + u' ' +
               QString::fromUtf8(cFirstNames[pick(std::size(cFirstNames))]);
      p.Gender = pick(2);
      // Days stop at 28 so that the date is valid in every month; years run from 1940 to 2009.
      p.Birthdate = QDate(1940 + pick(70), 1 + pick(12), 1 + pick(28));
      p.Height = 150 + pick(50);
      p.Weight = 45 + pick(60);
      patients.push_back(TArchiveClientDB::Add(p));
    }
    for (int i = 0; i < aCount; ++i) {
      TInv inv;
      inv.Doctor = doctors[static_cast<std::size_t>(pick(static_cast<int>(doctors.size())))];
      // Some studies name no patient.
      inv.Patient = pick(20) == 0 ? 0 : patients[static_cast<std::size_t>(pick(patientCount))];
      TRecord r;
      // The study goes in first because the Record row stores its id.
      r.Inv = TArchiveClientDB::Add(inv);
      r.RecN = 1000000000000ull + static_cast<std::uint64_t>(i);
      r.FileName = root + QString::fromUtf8(cFolders[pick(std::size(cFolders))]) +
                   QStringLiteral("%1.kvf").arg(r.RecN);
      // Study 100 lies 1700 minutes back, which is 28 h 20 min. The 64-bit factor keeps the
      // product from overflowing int in very large runs.
      r.Registration = now.addSecs(-17 * 60 * static_cast<qint64>(i));
      r.Received = r.Registration.addSecs(3600);
      r.Duration = 600 + pick(86400);
      r.RecSize = 100000 + pick(5000000);
      r.RecorderModel = QString::fromUtf8(cModels[pick(std::size(cModels))]);
      r.RecorderNo = QString::number(1000 + pick(9000));
      r.SenderAddress = QStringLiteral("sender%1@example.org").arg(pick(7));
      r.New = pick(3) == 0;
      r.CableCode = pick(24);
      r.StartCode = 1 + pick(3);
      // The 21 newest studies, 0 to 20, stay without the notified flag.
      r.Notified = i > 20;
      r.Priority = pick(4) == 0 ? 80 : 0;
      r.Mark = pick(6) == 0 ? 1 : 0;
      const TID rec = TArchiveClientDB::Add(r);
      // Every third study gets a numbered message and every eleventh an unnumbered one, so studies
      // 0, 33, 66 and so on go through both calls.
      if (i % 3 == 0) TArchiveClientDB::UpdateMessage(rec, r.RecN, "1", "{}", {}, r.SenderAddress, false);
      if (i % 11 == 0) TArchiveClientDB::UpdateMessage(rec, r.RecN, {}, "{}", {}, r.SenderAddress, true);
      ++added;
    }
  });
  return added;
}

}  // namespace vl
