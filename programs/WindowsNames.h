// The path components that Windows does not take as plain file names.
//
// Windows drops trailing dots and spaces from a component, so "a." and "a "
// name the file "a", and "...", ".. " or ". ." come out as "." or "..". It maps
// a component to a device when its base name (the part before the first dot,
// trailing dots and spaces of the whole and blanks before the dot dropped) is,
// in any case, CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM or LPT followed by a
// digit 0 to 9 or a superscript digit. Decoded names reach Windows as UTF-8
// and raw names as bytes of its ANSI code page: the superscripts are recognised
// in UTF-8, and as the raw bytes 0xB9, 0xB2 and 0xB3 (their place in
// Windows-1252 and the other single-byte code pages that follow Latin-1 there),
// plain or carried as escapes (format/names/NameCodec.h). Double-byte code pages place
// them elsewhere and are not covered. Full-width letters ("ＣＯＮ") are other
// characters and name no device.
//
// Pure text functions, compiled on every host so that they are tested on every
// host; only the Windows build acts on them.
#pragma once

#include <string>
#include <string_view>

namespace WindowsNames {

bool isDeviceName(std::string_view component);

// The end of the first component of `path` (separated by backslashes or
// slashes) that names a device, or std::string::npos.
size_t deviceComponentEnd(std::string_view path);

// A component of dots and spaces that begins with a dot, other than "." itself:
// one that Windows trims to "." or "..".
bool trimsToDotOrDotDot(std::string_view component);

// One component as Windows can create it; "", "." and ".." stay as they are.
std::string windowsComponent(std::string_view component);
// windowsComponent of every component between separators ('\\' or '/').
std::string windowsPath(std::string_view path);
// The inverse of windowsComponent for a component that held no image before.
std::string unwindowsComponent(std::string_view component);

}  // namespace WindowsNames
