/*
 * Answers questions about compression methods from the methods table, reached by type through
 * methodOf or by scanning for an identifier.
 */
#include "format/Methods.h"

#include <string>

#include "common/Error.h"

namespace lhx {

std::string_view displayName(CompType type) { return methodOf(type).displayName; }

std::string_view methodIdentifier(CompType type) { return methodOf(type).identifier; }

CompType toCompType(std::string_view identifier) {
    for (const Method& m : methods) {
        if (identifier == m.identifier) return m.type;
    }
    // Raises for an identifier outside the table; isMethodIdentifier is the test that returns
    // false instead.
    fail("readHeader: unknown compression method \"" + std::string(identifier) + "\"");
}

bool isMethodIdentifier(std::string_view bytes) {
    for (const Method& m : methods) {
        if (bytes == m.identifier) return true;
    }
    return false;
}

bool isPmarc(CompType type) { return methodOf(type).pmarc; }

bool isDecoded(CompType type) {
    const MethodDecoder decoder = methodOf(type).decoder;
    // A method can be in the table, and so be recognised, yet have no usable decoder.
    return decoder != MethodDecoder::None && decoder != MethodDecoder::Unsupported;
}

}  // namespace lhx
