#pragma once
// Pasteboards: named sets of typed data, with types whose data an owner
// provides only when first asked. This pasteboard lives in the process: it
// does not reach the desktop's clipboard.

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace welmo {

inline constexpr std::u16string_view NSTIFFPboardType = u"NeXT TIFF v4.0 pasteboard type";
inline constexpr std::u16string_view NSPDFPboardType = u"Apple PDF pasteboard type";
inline constexpr std::u16string_view NSPICTPboardType = u"Apple PICT pasteboard type";
inline constexpr std::u16string_view NSPostScriptPboardType = u"NeXT Encapsulated PostScript v1.2 pasteboard type";

class NSPasteboard;
// The owner of declared types: asked, through its pasteboard:provideDataForType:
// callback, for the data of a type that was declared without data, once, when
// the data is first wanted; it answers by setData on the pasteboard.
using PasteboardOwner = std::function<void(NSPasteboard& pasteboard, const NSString& type)>;

// A shared handle; a default-made NSPasteboard is nil.
class NSPasteboard {
public:
    NSPasteboard() = default;

    // The pasteboard of a name, made on first use; the same one afterwards.
    static NSPasteboard pasteboardWithName(const NSString& name);
    static NSPasteboard generalPasteboard();
    // A new pasteboard no name reaches.
    static NSPasteboard pasteboardWithUniqueName();

    bool isNil() const { return !m_board; }
    bool isSameObject(const NSPasteboard& other) const { return m_board == other.m_board; }

    // Clears the pasteboard and declares types, owned by owner (which may be
    // empty); answers the new change count.
    std::int64_t declareTypes(const std::vector<NSString>& types, PasteboardOwner owner);
    // Adds types, owned by owner, keeping the others (a type declared again
    // loses its data and takes the new owner); the change count (1 or more),
    // 0 for nil.
    std::int64_t addTypes(const std::vector<NSString>& types, PasteboardOwner owner);
    // Sets a declared type's data; NO for a type not declared or nil data.
    bool setData(const NSData& data, const NSString& type);
    // The type's data; for a type declared without data, its owner is asked
    // first (once). nil when the type is not declared or no data came.
    NSData dataForType(const NSString& type);
    // The declared types, in order of declaration.
    std::vector<NSString> types() const;
    std::int64_t changeCount() const;

private:
    struct Board;
    explicit NSPasteboard(std::shared_ptr<Board> board) : m_board(std::move(board)) {}
    std::shared_ptr<Board> m_board;
};

} // namespace welmo
