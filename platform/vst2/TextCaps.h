// Text crossing the plug-in boundary: how many bytes we write into a host's buffer per opcode,
// how far we read a host's text, and the bounded copy every such write goes through.
//
// The interface gives the plug-in no way to learn a buffer's real size. Hosts have given as little
// as 8 bytes for parameter texts and as much as 256; plug-ins that wrote more than the host gave
// have smashed host stacks. We write at most the caps below, always with the zero byte inside.
// Header only (the command-line host uses it too); standard library only; never allocates.
#pragma once

#include "platform/vst2/AEffect.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vst2 {

/** Size of the buffer that the dispatcher hands to every text-writing virtual operation of
 *  AudioEffect/AudioEffectX, and the bound on incoming host texts (255 characters + zero). An
 *  override may write up to this many bytes, zero included; copyText's default respects it. */
constexpr std::size_t kTextScratchBytes = 256;

/** One row per opcode that moves text: bytes including the zero byte. */
struct TextCap {
    int32_t opcode;
    std::size_t bytes;
    bool incoming; ///< true: the host's text that we read; false: a host buffer that we write
};

/** THE table of text bounds. Outgoing caps: parameter texts 24 (what DPF-built plug-ins write
 *  and hosts survive; ours reach 14 bytes), program names 24 (the documented size; longer names
 *  are cut), effect name 32, vendor and product 64 (the documented sizes). Incoming texts are
 *  read up to their zero byte but never past kTextScratchBytes bytes. Pin labels are fixed-size
 *  fields of PinProperties (64 and 8 bytes) and are bounded by those fields. */
inline constexpr TextCap kTextCaps[] = {
    {kEffGetProgramName, 24, false},
    {kEffGetParamLabel, 24, false},
    {kEffGetParamDisplay, 24, false},
    {kEffGetParamName, 24, false},
    {kEffGetProgramNameIndexed, 24, false},
    {kEffGetEffectName, 32, false},
    {kEffGetVendorString, 64, false},
    {kEffGetProductString, 64, false},
    {kEffSetProgramName, kTextScratchBytes, true},
    {kEffString2Parameter, kTextScratchBytes, true},
    {kEffCanDo, kTextScratchBytes, true},
};

/** The row's byte count for an opcode, 0 when the opcode moves no text. */
constexpr std::size_t textCapFor(int32_t opcode)
{
    for (const TextCap& cap : kTextCaps)
        if (cap.opcode == opcode) return cap.bytes;
    return 0;
}

static_assert(textCapFor(kEffGetParamName) <= kTextScratchBytes && textCapFor(kEffGetEffectName) == 32 &&
                  textCapFor(kEffGetVendorString) == 64 && textCapFor(kEffOpen) == 0,
              "every outgoing cap fits the dispatcher's scratch buffer");

/** Copies `src` into `dst`, cut to `capacity - 1` bytes, and terminates it with a zero byte.
 *  Writes at most `capacity` bytes and nothing when `capacity` is 0; answers the characters
 *  written (zero byte excluded). A cut may split a multi-byte UTF-8 character. */
inline std::size_t copyText(char* dst, std::string_view src,
                            std::size_t capacity = kTextScratchBytes) noexcept
{
    if (dst == nullptr || capacity == 0) return 0;
    const std::size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
    if (n > 0) std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
    return n;
}

/** As above for a zero-terminated text; a null `src` writes the empty text. */
inline std::size_t copyText(char* dst, const char* src, std::size_t capacity = kTextScratchBytes) noexcept
{
    if (src == nullptr) return copyText(dst, std::string_view(), capacity);
    return copyText(dst, std::string_view(src, ::strnlen(src, capacity)), capacity);
}

/** A host's zero-terminated text, reading no byte past `maxBytes` (the text is cut there). */
inline std::string_view boundedText(const char* src, std::size_t maxBytes = kTextScratchBytes - 1) noexcept
{
    if (src == nullptr) return {};
    return std::string_view(src, ::strnlen(src, maxBytes));
}

/** The buffer a text-writing operation fills before its text goes to the host. It starts
 *  without any zero byte, so an operation that writes nothing is told apart from one that writes
 *  the empty text: the first leaves the host's buffer untouched, the second empties it. */
class ScratchText {
  public:
    ScratchText() noexcept { std::memset(bytes, kUnwritten, sizeof bytes); }
    char* data() noexcept { return bytes; }
    /** True when a zero-terminated text was written. */
    bool written() const noexcept { return ::strnlen(bytes, sizeof bytes) < sizeof bytes; }
    std::string_view text() const noexcept
    {
        return written() ? std::string_view(bytes) : std::string_view();
    }
    /** Copies the text into `host`, cut to `cap` bytes with the zero byte; writes nothing when no
     *  text was written. Answers whether it wrote. */
    bool deliver(void* host, std::size_t cap) const noexcept
    {
        if (host == nullptr || !written()) return false;
        copyText(static_cast<char*>(host), std::string_view(bytes), cap);
        return true;
    }

  private:
    static constexpr char kUnwritten = '\x01';
    char bytes[kTextScratchBytes];
};

} // namespace vst2
