#pragma once
// The in-memory record of a patient row, exchanged between device synchronisation, the patient
// list and the HRV window.

#include <cstdint>
#include <string>

namespace vl {

using TDate = double;  // days since 1899-12-30, no time of day

struct TPatInfoRec {
  std::int64_t Id = 0;
  std::u16string Name;
  std::int32_t Gender = 0;
  TDate Birthdate = 0;
  std::int32_t Height = 0;
  std::int32_t Weight = 0;
  std::u16string IdCode;
  std::u16string Note;
  std::u16string Address;
  std::u16string Telephone;
  std::u16string Email;
  std::u16string Uri;
  std::u16string Extra;
  std::int32_t Status = 0;

  friend bool operator==(const TPatInfoRec&, const TPatInfoRec&) = default;
};

}  // namespace vl
