/*
 * Supplies do-nothing defaults, so a source without conversion need implement only read.
 */
#include "readers/byte_source.h"

ByteSource::~ByteSource() = default;
void ByteSource::setBufferSize(int) {}
void ByteSource::setSource(ByteSource*) {}
ByteSource* ByteSource::source() { return nullptr; }
void ByteSource::reset() {}
