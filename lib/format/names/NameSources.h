// The names a header stores beside its byte names: extended header 0x44 (the
// file name in UTF-16), 0x45 (the directory names in UTF-16) and 0x46 (the
// Windows code page of the byte names). Archivers on Windows write them when
// a name does not fit the system's code page, whose byte form then holds a
// substitute such as '_' for every such character.
//
// UTF-16 is little-endian, without byte-order mark or terminator. In 0x45 the
// unit 0xFFFF (a noncharacter) ends every directory, as byte 0xFF does in 0x02;
// a final one may be missing. A unit 0x0000 ends its name or directory. An
// entry that is not well-formed (odd length, a surrogate without its partner)
// or gives no name at all is unusable, never an error: the byte names stand.
//
// Pure functions over an entry's data bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lhx {

// The file name of 0x44 in UTF-8; nothing when the entry is unusable.
std::optional<std::string> utf16FileName(std::string_view data);
// The directories of 0x45 in UTF-8, each followed by a 0xFF byte as in a
// directory name field (empty ones too); nothing when the entry is unusable.
std::optional<std::string> utf16DirName(std::string_view data);
// The code page of 0x46: its 4 bytes little-endian; nothing for another length.
std::optional<uint32_t> statedCodePage(std::string_view data);

}  // namespace lhx
