#include "welmo/platform/graphics/export_components.hpp"

#include "welmo/platform/graphics/image_rep.hpp"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

namespace welmo {

namespace {

// No block grows past the largest bitmap buffer.
constexpr std::uint64_t kMaxHandleBytes = kMaxBitmapBytes;

struct Blocks {
    std::mutex mutex;
    std::map<std::uint32_t, std::vector<char>> blocks;
    std::uint32_t next = 1;
};

Blocks& blocks()
{
    static Blocks* table = new Blocks;
    return *table;
}

std::vector<char>* blockOf(Blocks& table, Handle handle)
{
    const auto found = table.blocks.find(handle.value);
    return found == table.blocks.end() ? nullptr : &found->second;
}

Handle newBlock(const void* bytes, Size size)
{
    if (size < 0 || std::uint64_t(size) > kMaxHandleBytes)
        return {};
    Blocks& table = blocks();
    std::lock_guard lock(table.mutex);
    // Numbers are not reused until they wrap, and never 0.
    std::uint32_t number = table.next;
    while (number == 0 || table.blocks.count(number))
        ++number;
    table.next = number + 1;
    try {
        std::vector<char>& block = table.blocks[number];
        block.resize(std::size_t(size));
        if (bytes && size > 0)
            std::memcpy(block.data(), bytes, std::size_t(size));
    } catch (const std::bad_alloc&) {
        table.blocks.erase(number);
        return {};
    }
    return { number };
}

} // namespace

char* Handle::operator*() const
{
    Blocks& table = blocks();
    std::lock_guard lock(table.mutex);
    std::vector<char>* block = blockOf(table, *this);
    return block && !block->empty() ? block->data() : nullptr;
}

Handle NewHandle(Size byteCount) { return newBlock(nullptr, byteCount); }

OSErr PtrToHand(const void* sourcePointer, Handle* destinationHandle, Size size)
{
    if (!destinationHandle || size < 0 || (size > 0 && !sourcePointer))
        return paramErr;
    *destinationHandle = newBlock(sourcePointer, size);
    return *destinationHandle ? noErr : memFullErr;
}

OSErr PtrAndHand(const void* pointer, Handle handle, Size size)
{
    if (size < 0 || (size > 0 && !pointer))
        return paramErr;
    Blocks& table = blocks();
    std::lock_guard lock(table.mutex);
    std::vector<char>* block = blockOf(table, handle);
    if (!block)
        return nilHandleErr;
    if (block->size() + std::uint64_t(size) > kMaxHandleBytes)
        return memFullErr;
    try {
        block->insert(block->end(), static_cast<const char*>(pointer), static_cast<const char*>(pointer) + size);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    return noErr;
}

void HLock(Handle) {}
void HUnlock(Handle) {}

Size GetHandleSize(Handle handle)
{
    Blocks& table = blocks();
    std::lock_guard lock(table.mutex);
    const std::vector<char>* block = blockOf(table, handle);
    return block ? Size(block->size()) : 0;
}

void DisposeHandle(Handle handle)
{
    Blocks& table = blocks();
    std::lock_guard lock(table.mutex);
    table.blocks.erase(handle.value);
}

// Components.

struct ComponentInstanceRecord {
    // An importer's image, or an exporter's format, input and output.
    std::shared_ptr<NSBitmapImageRep> image;
    bool isExporter = false;
    NSBitmapImageFileType format = NSBMPFileType;
    ComponentInstance input = nullptr;
    Handle output;
};

namespace {

struct Instances {
    std::mutex mutex;
    std::set<ComponentInstance> live;
};

Instances& instances()
{
    static Instances* table = new Instances;
    return *table;
}

bool isLive(ComponentInstance instance)
{
    Instances& table = instances();
    std::lock_guard lock(table.mutex);
    return instance && table.live.count(instance);
}

ComponentInstance make(std::unique_ptr<ComponentInstanceRecord> record)
{
    Instances& table = instances();
    std::lock_guard lock(table.mutex);
    ComponentInstance instance = record.release();
    table.live.insert(instance);
    return instance;
}

} // namespace

OSErr GetGraphicsImporterForDataRef(Handle dataReference, OSType dataReferenceType, GraphicsImportComponent* importer)
{
    if (!importer)
        return paramErr;
    *importer = nullptr;
    if (dataReferenceType != HandleDataHandlerSubType)
        return cantFindHandler;
    if (GetHandleSize(dataReference) < Size(sizeof(Handle)))
        return couldNotResolveDataRef;
    Handle data;
    std::memcpy(&data.value, *dataReference, sizeof data.value);
    const Size size = GetHandleSize(data);
    if (size <= 0)
        return couldNotResolveDataRef;
    const NSData bytes(*data, std::size_t(size));
    auto image = NSBitmapImageRep::initWithData(bytes);
    if (!image)
        return cantFindHandler;
    auto record = std::make_unique<ComponentInstanceRecord>();
    record->image = std::move(image);
    *importer = make(std::move(record));
    return noErr;
}

OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* instance)
{
    if (!instance)
        return paramErr;
    *instance = nullptr;
    if (componentType != GraphicsExporterComponentType)
        return cantFindHandler;
    struct Format {
        OSType type;
        NSBitmapImageFileType format;
    };
    constexpr Format formats[] = { { kQTFileTypeBMP, NSBMPFileType }, { kQTFileTypePNG, NSPNGFileType },
                                   { kQTFileTypeTIFF, NSTIFFFileType }, { kQTFileTypeJPEG, NSJPEGFileType },
                                   { kQTFileTypeGIF, NSGIFFileType } };
    for (const Format& format : formats) {
        if (format.type != componentSubType)
            continue;
        auto record = std::make_unique<ComponentInstanceRecord>();
        record->isExporter = true;
        record->format = format.format;
        *instance = make(std::move(record));
        return noErr;
    }
    return cantFindHandler;
}

ComponentResult GraphicsExportSetInputGraphicsImporter(GraphicsExportComponent exporter,
                                                       GraphicsImportComponent importer)
{
    if (!isLive(exporter) || !exporter->isExporter || !isLive(importer) || importer->isExporter)
        return invalidComponentID;
    exporter->input = importer;
    return noErr;
}

ComponentResult GraphicsExportSetOutputHandle(GraphicsExportComponent exporter, Handle handle)
{
    if (!isLive(exporter) || !exporter->isExporter)
        return invalidComponentID;
    exporter->output = handle;
    return noErr;
}

ComponentResult GraphicsExportDoExport(GraphicsExportComponent exporter, unsigned long* actualSizeWritten)
{
    if (actualSizeWritten)
        *actualSizeWritten = 0;
    if (!isLive(exporter) || !exporter->isExporter || !isLive(exporter->input))
        return invalidComponentID;
    const NSData written = exporter->input->image->representationUsingType(exporter->format);
    if (written.isNil())
        return paramErr;
    Blocks& table = blocks();
    std::lock_guard lock(table.mutex);
    std::vector<char>* block = blockOf(table, exporter->output);
    if (!block)
        return nilHandleErr;
    try {
        block->assign(reinterpret_cast<const char*>(written.bytes()),
                      reinterpret_cast<const char*>(written.bytes()) + written.length());
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    if (actualSizeWritten)
        *actualSizeWritten = written.length();
    return noErr;
}

OSErr CloseComponent(ComponentInstance instance)
{
    Instances& table = instances();
    std::lock_guard lock(table.mutex);
    if (!instance || !table.live.erase(instance))
        return invalidComponentID;
    delete instance;
    return noErr;
}

} // namespace welmo
