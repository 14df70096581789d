// The owner record the control panel keeps in HKEY_CURRENT_USER
// "ControlPanel\Owner", raw-bytes value "Owner", and the machine's own name
// and description in HKEY_LOCAL_MACHINE "Ident".
#pragma once

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::owner {

inline constexpr const WCHAR *kOwnerKey = u"ControlPanel\\Owner";
inline constexpr const WCHAR *kOwnerValue = u"Owner";
inline constexpr const WCHAR *kIdentKey = u"Ident";
inline constexpr const WCHAR *kIdentName = u"Name";
inline constexpr const WCHAR *kIdentDesc = u"Desc";

// UTF-16 fields, each terminated when shorter than its field. A telephone
// number is kept in three parts.
struct OWNER_RECORD {
  WCHAR name[33];
  WCHAR company[33];
  WCHAR address[129];
  WCHAR workPhone1[5];
  WCHAR workPhone2[11];
  WCHAR workPhone3[25];
  WCHAR homePhone1[5];
  WCHAR homePhone2[11];
  WCHAR homePhone3[26];
};
VSL_RECORD_SIZE_ALL(OWNER_RECORD, 556);
VSL_RECORD_OFFSET_ALL(OWNER_RECORD, company, 66);
VSL_RECORD_OFFSET_ALL(OWNER_RECORD, address, 132);
VSL_RECORD_OFFSET_ALL(OWNER_RECORD, workPhone1, 390);
VSL_RECORD_OFFSET_ALL(OWNER_RECORD, workPhone2, 400);
VSL_RECORD_OFFSET_ALL(OWNER_RECORD, workPhone3, 422);
VSL_RECORD_OFFSET_ALL(OWNER_RECORD, homePhone1, 472);
VSL_RECORD_OFFSET_ALL(OWNER_RECORD, homePhone2, 482);
VSL_RECORD_OFFSET_ALL(OWNER_RECORD, homePhone3, 504);

}  // namespace vsl::proto::owner
