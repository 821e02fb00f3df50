// XDR (External Data Representation) encoding and decoding of the items ONC RPC messages
// are made of: every item is big-endian and fills a multiple of four bytes; opaque data and
// strings carry a 32-bit length, their bytes and zero padding to the next multiple of four.
//
// Message structures describe their wire order once, in a static member
//
//   template <class X, class Self> static bool Visit(X& x, Self& s) {
//       return x(s.lid) && x(s.flags) && x(s.data);
//   }
//
// which XdrWriter (encoding a const structure) and XdrReader (decoding into one) both walk.
// Decoding never throws and never allocates: opaque data and strings come back as views
// into the buffer being decoded, and every length is checked against the bytes present and
// the field's own bound before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace norvanesa::oncrpc {

/// An allocator whose resize() leaves new bytes uninitialised: receive buffers and replies
/// are written in full right after they grow, so zeroing them first would only cost a pass
/// over the memory (a megabyte for a block).
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

/// A byte buffer. Growing it does not clear the new bytes: whoever grows it writes them.
using Bytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

/// Variable-length opaque data with an upper bound (`opaque name<Max>`). Holds a view: when
/// decoded it points into the decoded buffer, when encoded into the caller's data.
template <std::uint32_t Max = 0xFFFFFFFFu>
struct Opaque {
    std::span<const std::uint8_t> bytes;
};

/// A string with an upper bound (`string name<Max>`), as a view like Opaque.
template <std::uint32_t Max = 0xFFFFFFFFu>
struct String {
    std::string_view text;
};

/// Appends `bytes` to `out` with one memcpy (a range insert would construct byte by byte
/// through the allocator).
void Append(Bytes& out, std::span<const std::uint8_t> bytes);

/// The arguments or results of a procedure that has none (`void`).
struct Void {
    template <class X, class Self>
    static bool Visit(X&, Self&) {
        return true;
    }
};

/// Appends XDR items to a byte buffer.
class XdrWriter {
public:
    explicit XdrWriter(Bytes& out) : out_(out) {}

    bool operator()(std::uint32_t value) {
        const std::size_t at = out_.size();
        out_.resize(at + 4);
        Store(out_.data() + at, value);
        return true;
    }
    bool operator()(std::int32_t value) { return (*this)(static_cast<std::uint32_t>(value)); }
    bool operator()(bool value) { return (*this)(static_cast<std::uint32_t>(value ? 1 : 0)); }
    /// `unsigned char` and `unsigned short` items also take four bytes.
    bool operator()(std::uint8_t value) { return (*this)(static_cast<std::uint32_t>(value)); }
    bool operator()(std::uint16_t value) { return (*this)(static_cast<std::uint32_t>(value)); }

    /// False (and nothing written) when the data is longer than the field's bound.
    template <std::uint32_t Max>
    bool operator()(const Opaque<Max>& value) {
        return PutOpaque(value.bytes.data(), value.bytes.size(), Max);
    }
    template <std::uint32_t Max>
    bool operator()(const String<Max>& value) {
        return PutOpaque(reinterpret_cast<const std::uint8_t*>(value.text.data()),
                         value.text.size(), Max);
    }

    /// Writes a 32-bit value at a byte offset already written (record marks, lengths).
    static void Store(std::uint8_t* at, std::uint32_t value) {
        at[0] = static_cast<std::uint8_t>(value >> 24);
        at[1] = static_cast<std::uint8_t>(value >> 16);
        at[2] = static_cast<std::uint8_t>(value >> 8);
        at[3] = static_cast<std::uint8_t>(value);
    }

    Bytes& buffer() { return out_; }

private:
    bool PutOpaque(const std::uint8_t* data, std::size_t size, std::uint32_t max);

    Bytes& out_;
};

/// Reads XDR items from a byte span. Every call returns false once the data runs out or a
/// length exceeds its bound, and the reader stays failed.
class XdrReader {
public:
    XdrReader() = default;
    explicit XdrReader(std::span<const std::uint8_t> data) : data_(data) {}

    bool operator()(std::uint32_t& value);
    bool operator()(std::int32_t& value);
    /// Any non-zero value reads as true.
    bool operator()(bool& value);
    /// `unsigned char` / `char` items: the low eight bits of the four-byte item (a signed
    /// char above 127 arrives sign-extended).
    bool operator()(std::uint8_t& value);
    /// `unsigned short` items: the low sixteen bits.
    bool operator()(std::uint16_t& value);

    template <std::uint32_t Max>
    bool operator()(Opaque<Max>& value) {
        return GetOpaque(value.bytes, Max);
    }
    template <std::uint32_t Max>
    bool operator()(String<Max>& value) {
        std::span<const std::uint8_t> bytes;
        if (!GetOpaque(bytes, Max))
            return false;
        value.text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }

    bool ok() const { return ok_; }
    std::size_t remaining() const { return data_.size() - offset_; }
    std::size_t offset() const { return offset_; }

private:
    bool GetOpaque(std::span<const std::uint8_t>& bytes, std::uint32_t max);
    bool Fail() {
        ok_ = false;
        return false;
    }

    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

/// Encodes a message structure (see the file comment) into `out`.
template <class T>
bool Encode(Bytes& out, const T& value) {
    XdrWriter writer(out);
    return T::Visit(writer, value);
}

/// Decodes a message structure; false when the data is short or breaks a bound.
template <class T>
bool Decode(XdrReader& reader, T& value) {
    return T::Visit(reader, value);
}

}  // namespace norvanesa::oncrpc
