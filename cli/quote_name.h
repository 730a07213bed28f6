// Quoting a file name for the terminal, so that a name cannot fake a line or drive the screen.
#pragma once

#include <string>

namespace fna_bytes {

// The name as it is when every byte of it is printable UTF-8; otherwise quoted as a shell
// reads it back, `'a'$'\n''b'`, the control characters and the bytes that are not UTF-8 in
// $'...' escapes.
std::string quote_name(const std::string& name);

}  // namespace fna_bytes
