/*
 * Encodes and decodes XDR items. The writer grows its byte buffer and stores each value
 * big-endian. The reader walks a span with an offset and a failure flag that stays set once
 * raised. Opaque data and strings share one layout on both sides: a length word, the bytes, then
 * zeros up to a multiple of four.
 */
#include "platform/oncrpc/xdr.h"

#include <cstring>

namespace norvanesa::oncrpc {

namespace {

// Rounds up to a multiple of four by adding 3 and clearing the low two bits: 5 gives 8, 8 stays 8,
// 0 stays 0.
constexpr std::size_t Padded(std::size_t size) {
    return (size + 3) & ~static_cast<std::size_t>(3);
}

// Reads four bytes big-endian, the inverse of XdrWriter::Store.
std::uint32_t Load(const std::uint8_t* at) {
    return (static_cast<std::uint32_t>(at[0]) << 24) | (static_cast<std::uint32_t>(at[1]) << 16) |
           (static_cast<std::uint32_t>(at[2]) << 8) | static_cast<std::uint32_t>(at[3]);
}

}  // namespace

void Append(Bytes& out, std::span<const std::uint8_t> bytes) {
    // An empty span may have a null data pointer, which memcpy must not receive.
    if (bytes.empty())
        return;
    const std::size_t at = out.size();
    out.resize(at + bytes.size());
    std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

bool XdrWriter::PutOpaque(const std::uint8_t* data, std::size_t size, std::uint32_t max) {
    // The bound is checked before the buffer grows, so a refused item leaves the buffer unchanged;
    // since max is 32-bit, the length cast below cannot lose bits.
    if (size > max)
        return false;
    const std::size_t at = out_.size();
    // The buffer's allocator leaves new bytes uninitialised, so the padding is zeroed explicitly
    // below; size 5 grows the buffer by 4 + 8 = 12 bytes, 3 of them zeros.
    out_.resize(at + 4 + Padded(size));
    Store(out_.data() + at, static_cast<std::uint32_t>(size));
    if (size > 0)
        std::memcpy(out_.data() + at + 4, data, size);
    std::memset(out_.data() + at + 4 + size, 0, Padded(size) - size);
    return true;
}

bool XdrReader::operator()(std::uint32_t& value) {
    // Checking ok_ first keeps a failed reader failed even when bytes remain.
    if (!ok_ || remaining() < 4)
        return Fail();
    value = Load(data_.data() + offset_);
    offset_ += 4;
    return true;
}

bool XdrReader::operator()(std::int32_t& value) {
    std::uint32_t raw = 0;
    if (!(*this)(raw))
        return false;
    value = static_cast<std::int32_t>(raw);
    return true;
}

bool XdrReader::operator()(bool& value) {
    std::uint32_t raw = 0;
    if (!(*this)(raw))
        return false;
    value = raw != 0;
    return true;
}

bool XdrReader::operator()(std::uint8_t& value) {
    std::uint32_t raw = 0;
    if (!(*this)(raw))
        return false;
    value = static_cast<std::uint8_t>(raw & 0xFFu);
    return true;
}

bool XdrReader::operator()(std::uint16_t& value) {
    std::uint32_t raw = 0;
    if (!(*this)(raw))
        return false;
    value = static_cast<std::uint16_t>(raw & 0xFFFFu);
    return true;
}

bool XdrReader::GetOpaque(std::span<const std::uint8_t>& bytes, std::uint32_t max) {
    std::uint32_t length = 0;
    if (!(*this)(length))
        return false;
    // The padded length is compared with what is left, so a length near 2^32 cannot wrap.
    if (length > max || Padded(length) > remaining())
        return Fail();
    // The view points into the decoded buffer, and the offset skips the padding as well: length 5
    // advances it by 8.
    bytes = data_.subspan(offset_, length);
    offset_ += Padded(length);
    return true;
}

}  // namespace norvanesa::oncrpc
