/*
 * Builds membership bitmaps over all 65536 UTF-16 units from the platform's character sets, and
 * two byte tables from those bitmaps. Each accessor keeps its result in a function-local static:
 * the first call builds, concurrent first callers wait, and later calls return the same pointer.
 * The storage is never freed, so callers may hold these pointers for the life of the process.
 */
#include "welmo/characters/character_classes.hpp"

#include <atomic>
#include <cstring>

namespace welmo {

namespace {

using Bitmap = NSCharacterSet::Bitmap;

// The extra white characters, in the order they are added.
constexpr unichar kExtraWhiteCharacters[] = {
    0x000C, 0x000A, 0x000D, 0x2028, 0x2029, 0x0003, 0xFFFC, 0x0009, 0xFEFF, 0x00A0,
};

// The byte index is c / 8 and the bit is c % 8, lowest bit first: 0x000A sets bit 2 of byte 1. The
// scans for the first and last letter rely on the same layout.
void addCharacter(Bitmap& bits, unichar c) { bits[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7)); }

// A heap copy of a platform set's bitmap, never freed.
Bitmap* copyOf(const NSCharacterSet& set)
{
    auto* bits = new Bitmap;
    // Copying first lets makeSpace and makeWhite set more bits without writing into the platform
    // set's storage.
    std::memcpy(bits->data(), bitmap(set), bits->size());
    return bits;
}

const std::uint8_t* makeSpace()
{
    Bitmap* bits = copyOf(NSCharacterSet::whitespaceCharacterSet());
    addCharacter(*bits, 0x0009);
    return bits->data();
}

const std::uint8_t* makeWhite()
{
    Bitmap* bits = copyOf(NSCharacterSet::whitespaceAndNewlineCharacterSet());
    for (unichar c : kExtraWhiteCharacters)
        addCharacter(*bits, c);
    return bits->data();
}

} // namespace

const std::uint8_t* bitmap(const NSCharacterSet& set) { return set.bitmap().data(); }

const std::uint8_t* emptyCharacterSetRep()
{
    // The empty braces zero the bitmap; copyOf can do without them because it overwrites every
    // byte.
    static const std::uint8_t* const bits = (new Bitmap {})->data();
    return bits;
}

const std::uint8_t* spaceCharacterSetRep()
{
    static const std::uint8_t* const bits = makeSpace();
    return bits;
}

const std::uint8_t* whiteCharacterSetRep()
{
    static const std::uint8_t* const bits = makeWhite();
    return bits;
}

const std::uint8_t* alphaCharacterSetRep()
{
    static const std::uint8_t* const bits = copyOf(NSCharacterSet::letterCharacterSet())->data();
    return bits;
}

const std::uint8_t* alphaNumCharacterSetRep()
{
    static const std::uint8_t* const bits = copyOf(NSCharacterSet::alphanumericCharacterSet())->data();
    return bits;
}

const std::uint8_t* digitCharacterSetRep()
{
    static const std::uint8_t* const bits = copyOf(NSCharacterSet::decimalDigitCharacterSet())->data();
    return bits;
}

const std::uint8_t* lowerCharacterSetRep()
{
    static const std::uint8_t* const bits = copyOf(NSCharacterSet::lowercaseLetterCharacterSet())->data();
    return bits;
}

const std::uint8_t* upperCharacterSetRep()
{
    static const std::uint8_t* const bits = copyOf(NSCharacterSet::uppercaseLetterCharacterSet())->data();
    return bits;
}

namespace detail {

namespace {

const std::uint8_t* byteTableOf(const std::uint8_t* bits)
{
    auto* table = new std::uint8_t[65536];
    // The counter is wider than unichar, since a 16-bit one would wrap from 0xFFFF to 0 and never
    // end the loop.
    for (std::uint32_t c = 0; c < 65536; ++c)
        table[c] = isCharacterInBitmap(bits, static_cast<unichar>(c));
    return table;
}

} // namespace

const std::uint8_t* spaceByteTable()
{
    static const std::uint8_t* const table = byteTableOf(spaceCharacterSetRep());
    return table;
}

const std::uint8_t* whiteByteTable()
{
    static const std::uint8_t* const table = byteTableOf(whiteCharacterSetRep());
    return table;
}

} // namespace detail

unichar firstAlphaCharacter()
{
    // Zero stands for "not found yet". Relaxed order is enough: threads that race here scan the
    // same finished bitmap and store the same value.
    static std::atomic<unichar> cached = 0;
    if (const unichar known = cached.load(std::memory_order_relaxed))
        return known;
    const std::uint8_t* bits = alphaCharacterSetRep();
    for (unsigned i = 0; i < NSCharacterSet::kBitmapSize; ++i) {
        for (unsigned k = 0; k < 8; ++k) {
            if (bits[i] & (1u << k)) {
                cached.store(static_cast<unichar>(8 * i + k), std::memory_order_relaxed);
                // Bit 1 of byte 8 gives 8 * 8 + 1 = 65, the letter A.
                return static_cast<unichar>(8 * i + k);
            }
        }
    }
    return 0;
}

unichar lastAlphaCharacter()
{
    static std::atomic<unichar> cached = 0;
    if (const unichar known = cached.load(std::memory_order_relaxed))
        return known;
    const std::uint8_t* bits = alphaCharacterSetRep();
    // Testing before decrementing lets the unsigned index visit 0 and stop. Bytes and bits both
    // run downward, so the first hit is the highest letter.
    for (unsigned i = NSCharacterSet::kBitmapSize; i-- > 0;) {
        for (unsigned k = 8; k-- > 0;) {
            if (bits[i] & (1u << k)) {
                cached.store(static_cast<unichar>(8 * i + k), std::memory_order_relaxed);
                return static_cast<unichar>(8 * i + k);
            }
        }
    }
    return 0;
}

} // namespace welmo
