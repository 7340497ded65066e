/*
 * Raises the exceptions for Vector.h out of line, so that the template header needs no exception
 * header.
 */
#include "Utils/Vector.h"

#include "Exception/Exception.h"

namespace Utils {

void throwVectorIndex(unsigned index, unsigned size) {
  Exception::raisef("Requested vector element %u but size is %u", index, size);
}

void throwVectorAlloc(unsigned fromBytes, unsigned toBytes) {
  throw MemoryException(static_cast<int>(fromBytes), static_cast<int>(toBytes));
}

} // namespace Utils
