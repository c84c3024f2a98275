#pragma once
// Decoding UTF-8 that is known to be well-formed into text, character for character.
//
// QString::fromUtf8 drops a byte-order mark (U+FEFF) at the start of the bytes, as if
// they were a whole file. A unit's text field or a ledger cell is not a file: a U+FEFF
// at its start is one of its characters, and dropping it would change what reads back
// and make a cell's text differ from its bytes.

#include <QString>

namespace korvane {

QString utf8_to_text(const char *data, int size);

}  // namespace korvane
