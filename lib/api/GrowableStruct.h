// The growable structs of lhx.h ("Growable structs"): a caller's struct as
// this version knows it, whatever version the caller was built with.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

namespace lhx {

// The fields that fit in the caller's struct_size, the others at their
// defaults. Fields are only ever appended, each past the size of the struct
// before it, so a caller's size always ends between fields. Nothing when the
// size is below firstSize, the end of the struct's last field in the first
// version that had it.
template <class Struct>
std::optional<Struct> grown(const Struct& given, Struct defaults, size_t firstSize) {
    if (given.struct_size < firstSize) return std::nullopt;
    std::memcpy(static_cast<void*>(&defaults), &given, std::min(given.struct_size, sizeof(Struct)));
    defaults.struct_size = sizeof(Struct);
    return defaults;
}

}  // namespace lhx
