#pragma once
// The status words of a ledger row: what became of the unit the row records. The batch
// and the single flow write them, the shared ledger, the labels and the give-back of
// unused numbers read them; all spell them from here.

#include <QLatin1String>

namespace korvane::unit_status {

// Written and read back (or recorded only, nothing to write).
inline const QLatin1String OK("OK");
// Failures before anything was sent to the unit: it keeps what it had.
inline const QLatin1String DISCOVER_FAIL("DISCOVER_FAIL");
inline const QLatin1String CONNECT_FAIL("CONNECT_FAIL");
inline const QLatin1String READ_FAIL("READ_FAIL");
inline const QLatin1String SUBNET_ERR("SUBNET_ERR");
// The write was refused or went unanswered: the unit may hold its new identity.
inline const QLatin1String WRITE_FAIL("WRITE_FAIL");
// Written, then the flash save or the read-back went unanswered.
inline const QLatin1String SAVE_FAIL("SAVE_FAIL");
inline const QLatin1String VERIFY_FAIL("VERIFY_FAIL");
// Written, and the read-back names another MAC than the one written.
inline const QLatin1String VERIFY_WARN("VERIFY_WARN");

}  // namespace korvane::unit_status
