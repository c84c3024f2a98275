#pragma once
// Windows: Qt's text as the system's wide strings, and the system's last error as the
// operator reads it (the same words Qt's own file errors use).

#include <QString>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace korvane {

// Valid while `text` lives unchanged; QString keeps UTF-16 with a terminating zero.
inline const wchar_t *wide(const QString &text) { return reinterpret_cast<const wchar_t *>(text.utf16()); }

inline QString last_error_text() { return qt_error_string(int(GetLastError())); }

}  // namespace korvane
