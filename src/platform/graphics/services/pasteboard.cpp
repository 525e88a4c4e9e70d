#include "welmo/platform/graphics/pasteboard.hpp"

#include <map>
#include <mutex>

namespace welmo {

struct NSPasteboard::Board {
    struct Entry {
        NSString type;
        NSData data;
        PasteboardOwner owner;
        bool asked = false;
    };
    std::vector<Entry> entries;
    // Counts from 1, so that every answer of a pasteboard that exists is
    // above 0 (0 is failure).
    std::int64_t changeCount = 1;

    Entry* find(const NSString& type)
    {
        for (Entry& entry : entries)
            if (entry.type.view() == type.view())
                return &entry;
        return nullptr;
    }
};

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::u16string, std::shared_ptr<void>> boards;
};

Registry& registry()
{
    static Registry* table = new Registry;
    return *table;
}

} // namespace

NSPasteboard NSPasteboard::pasteboardWithName(const NSString& name)
{
    if (name.isNil())
        return {};
    Registry& table = registry();
    std::lock_guard lock(table.mutex);
    auto& board = table.boards[name.u16string()];
    if (!board)
        board = std::make_shared<Board>();
    return NSPasteboard(std::static_pointer_cast<Board>(board));
}

NSPasteboard NSPasteboard::generalPasteboard() { return pasteboardWithName(NSString(u"Apple CFPasteboard general")); }

NSPasteboard NSPasteboard::pasteboardWithUniqueName() { return NSPasteboard(std::make_shared<Board>()); }

std::int64_t NSPasteboard::declareTypes(const std::vector<NSString>& types, PasteboardOwner owner)
{
    if (!m_board)
        return 0;
    m_board->entries.clear();
    ++m_board->changeCount;
    addTypes(types, std::move(owner));
    return m_board->changeCount;
}

std::int64_t NSPasteboard::addTypes(const std::vector<NSString>& types, PasteboardOwner owner)
{
    if (!m_board)
        return 0;
    for (const NSString& type : types) {
        if (type.isNil())
            continue;
        if (Board::Entry* entry = m_board->find(type))
            *entry = { type, nullptr, owner, false };
        else
            m_board->entries.push_back({ type, nullptr, owner, false });
    }
    return m_board->changeCount;
}

bool NSPasteboard::setData(const NSData& data, const NSString& type)
{
    if (!m_board || data.isNil() || type.isNil())
        return false;
    Board::Entry* entry = m_board->find(type);
    if (!entry)
        return false;
    entry->data = data;
    return true;
}

NSData NSPasteboard::dataForType(const NSString& type)
{
    if (!m_board || type.isNil())
        return nullptr;
    Board::Entry* entry = m_board->find(type);
    if (!entry)
        return nullptr;
    if (entry->data.isNil() && !entry->asked && entry->owner) {
        entry->asked = true;
        // The owner may change the pasteboard; the entry is looked up again.
        const PasteboardOwner owner = entry->owner;
        owner(*this, type);
        entry = m_board->find(type);
    }
    return entry ? entry->data : NSData();
}

std::vector<NSString> NSPasteboard::types() const
{
    std::vector<NSString> list;
    if (m_board)
        for (const Board::Entry& entry : m_board->entries)
            list.push_back(entry.type);
    return list;
}

std::int64_t NSPasteboard::changeCount() const { return m_board ? m_board->changeCount : 0; }

} // namespace welmo
