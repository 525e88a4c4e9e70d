#include "welmo/characters/folding_tables.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/platform/foundation/assert.hpp"
#include "welmo/platform/foundation/string_services.hpp"

#include <atomic>
#include <mutex>
#include <new>
#include <string_view>

namespace welmo {

const unichar* _lowerCharsTable = nullptr;
const unichar* _upperCharsTable = nullptr;
const unichar* _umlautsCharsTable = nullptr;
const unichar* _lowerUmlautsCharsTable = nullptr;
const unichar* _upperUmlautsCharsTable = nullptr;

namespace {

constexpr std::size_t kTableSize = 65536;

// The accent table: each letter of the first string becomes the letter at the
// same index of the second. Capitals first, then small letters; Ä Ö Ü and
// ä ö ü stand twice, with the same replacement.
constexpr std::u16string_view kAccentedLetters = u"ÄÖÜÄǍÀÁÂÃÅĀĄĂÆÇĆČĈÐĎÈÉÊËĒĘĚĜĤÌÍÎÏĪĴŁĽĹḾǸÑŃŇÖǑÒÓÔÕØŌŐŔŘŚŠŞŜŤŢÜÙÚÛŪŮŰŬÝŹŽŻäöüäǎàáâãåāąăæçćčĉďđèéêëēęěĝĥǐìíîïīĵłľĺḿǹñńňöǒòóôõøōőŕřśšşŝßťţüǔǖǘǚǜùúûūůűŭýÿžżź";
constexpr std::string_view kPlainLetters = "AOUAAAAAAAAAAACCCCDDEEEEEEEGHIIIIIJLLLMNNNNOOOOOOOOORRSSSSTTUUUUUUUUYZZZaouaaaaaaaaaaaccccddeeeeeeeghiiiiiijlllmnnnnooooooooorrsssssttuuuuuuuuuuuuuyyzzz";

// A table with every entry its own index, or null when memory runs out.
unichar* newIdentityTable()
{
    auto* table = new (std::nothrow) unichar[kTableSize];
    if (!table)
        return nullptr;
    for (std::size_t c = 0; c < kTableSize; ++c)
        table[c] = static_cast<unichar>(c);
    return table;
}

// Entry c is the platform's case mapping of c for every c in the set, when
// that mapping is one unit; identity elsewhere.
const unichar* buildCaseTable(const std::uint8_t* set, void (*map)(NSMutableString&))
{
    unichar* table = newIdentityTable();
    if (!table)
        return nullptr;
    NSMutableString scratch;
    for (std::size_t c = 0; c < kTableSize; ++c) {
        const auto unit = static_cast<unichar>(c);
        if (!isCharacterInBitmap(set, unit))
            continue;
        scratch.units().assign(1, unit);
        map(scratch);
        if (scratch.length() == 1)
            table[c] = scratch.characterAtIndex(0);
    }
    return table;
}

const unichar* buildAccentTable()
{
    if (kAccentedLetters.size() != kPlainLetters.size())
        detail::failAssertion("Classes/NSCharacters", 188, "[umlStr length]==[asciiStr length]");
    unichar* table = newIdentityTable();
    if (!table)
        return nullptr;
    for (std::size_t i = kAccentedLetters.size(); i-- > 0;)
        table[kAccentedLetters[i]] = static_cast<unichar>(kPlainLetters[i]);
    return table;
}

const unichar* buildComposedTable(const unichar* caseTable, const unichar* accentTable)
{
    if (!caseTable || !accentTable)
        return nullptr;
    auto* table = new (std::nothrow) unichar[kTableSize];
    if (!table)
        return nullptr;
    for (std::size_t c = 0; c < kTableSize; ++c)
        table[c] = caseTable[accentTable[c]];
    return table;
}

// Builds a table once; a failed build leaves the pointer null, and the next
// call tries again.
template <typename Build>
const unichar* buildOnce(const unichar*& slot, Build build)
{
    std::atomic_ref<const unichar*> table(slot);
    if (const unichar* built = table.load(std::memory_order_acquire))
        return built;
    // Only a first build takes the lock; two threads never build one table twice.
    static std::mutex buildLock;
    std::lock_guard guard(buildLock);
    if (!table.load(std::memory_order_relaxed))
        table.store(build(), std::memory_order_release);
    return table.load(std::memory_order_relaxed);
}

unichar asciiOrSpace(unichar c) { return c <= 0x7F ? c : u' '; }

} // namespace

const unichar* initLowerCharsTable()
{
    return buildOnce(_lowerCharsTable, [] { return buildCaseTable(upperCharacterSetRep(), CFStringLowercase); });
}

const unichar* initUpperCharsTable()
{
    return buildOnce(_upperCharsTable, [] { return buildCaseTable(lowerCharacterSetRep(), CFStringUppercase); });
}

const unichar* initUmlautsCharsTable() { return buildOnce(_umlautsCharsTable, buildAccentTable); }

const unichar* initLowerUmlautsCharsTable()
{
    return buildOnce(_lowerUmlautsCharsTable,
                     [] { return buildComposedTable(initLowerCharsTable(), initUmlautsCharsTable()); });
}

const unichar* initUpperUmlautsCharsTable()
{
    return buildOnce(_upperUmlautsCharsTable,
                     [] { return buildComposedTable(initUpperCharsTable(), initUmlautsCharsTable()); });
}

unichar toLower(unichar c) { return initLowerCharsTable()[c]; }
unichar toUpper(unichar c) { return initUpperCharsTable()[c]; }
unichar umlautsToAscii(unichar c) { return initUmlautsCharsTable()[c]; }
unichar umlautsToUpperAscii(unichar c) { return initUpperUmlautsCharsTable()[c]; }
unichar umlautsToLowerAscii(unichar c) { return initLowerUmlautsCharsTable()[c]; }
unichar toAscii(unichar c) { return asciiOrSpace(initUmlautsCharsTable()[c]); }

namespace {

unichar upperAscii(const unichar* accents, unichar c)
{
    const unichar u = asciiOrSpace(accents[c]);
    return u >= u'a' && u <= u'z' ? static_cast<unichar>(u - 0x20) : u;
}

} // namespace

unichar toUpperAscii(unichar c) { return upperAscii(initUmlautsCharsTable(), c); }

namespace {

// A table of every code unit through fold(accents, c), built once.
const unichar* buildAsciiTable(unichar (*fold)(const unichar* accents, unichar c))
{
    const unichar* accents = initUmlautsCharsTable();
    auto* folded = new unichar[kTableSize];
    for (std::size_t c = 0; c < kTableSize; ++c)
        folded[c] = fold(accents, static_cast<unichar>(c));
    return folded;
}

unichar lowerAscii(const unichar* accents, unichar c)
{
    const unichar u = asciiOrSpace(accents[c]);
    return u >= u'A' && u <= u'Z' ? static_cast<unichar>(u + 0x20) : u;
}

} // namespace

const unichar* detail::asciiCharsTable()
{
    static const unichar* const table
        = buildAsciiTable([](const unichar* accents, unichar c) { return asciiOrSpace(accents[c]); });
    return table;
}

const unichar* detail::lowerAsciiCharsTable()
{
    static const unichar* const table = buildAsciiTable(lowerAscii);
    return table;
}

const unichar* detail::upperAsciiCharsTable()
{
    static const unichar* const table = buildAsciiTable(upperAscii);
    return table;
}

unichar toLowerAscii(unichar c) { return lowerAscii(initUmlautsCharsTable(), c); }

} // namespace welmo
