#include "libraries.hpp"

#include <dlfcn.h>

#include <memory>

namespace welmo::libraries {

namespace {

// The library by its soname, found as the system finds any (ld.so.cache,
// the library folders). It is never closed: tables and the objects it made
// outlive any caller.
void* open(const char* soname) { return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// The table with every function resolved, or null.
template <typename Table, typename Fill>
std::unique_ptr<const Table> load(const char* soname, Fill fill)
{
    void* library = open(soname);
    if (!library)
        return nullptr;
    auto table = std::make_unique<Table>();
    return fill(library, *table) ? std::move(table) : nullptr;
}

#define WELMO_RESOLVE(name) resolved = resolve(library, #name, table.name) && resolved;
#define WELMO_LIBRARY(Table, accessor, soname, FUNCTIONS)                                                            \
    const Table* accessor()                                                                                           \
    {                                                                                                                 \
        static const std::unique_ptr<const Table> loaded = load<Table>(soname, [](void* library, Table& table) {      \
            bool resolved = true;                                                                                     \
            FUNCTIONS(WELMO_RESOLVE)                                                                                  \
            return resolved;                                                                                          \
        });                                                                                                           \
        return loaded.get();                                                                                          \
    }

} // namespace

WELMO_LIBRARY(Poppler, poppler, WELMO_POPPLER_SONAME, WELMO_POPPLER_FUNCTIONS)
WELMO_LIBRARY(Librsvg, librsvg, WELMO_LIBRSVG_SONAME, WELMO_LIBRSVG_FUNCTIONS)
WELMO_LIBRARY(Pango, pango, WELMO_PANGO_SONAME, WELMO_PANGO_FUNCTIONS)
WELMO_LIBRARY(Libheif, libheif, WELMO_LIBHEIF_SONAME, WELMO_LIBHEIF_FUNCTIONS)
WELMO_LIBRARY(Libjxl, libjxl, WELMO_LIBJXL_SONAME, WELMO_LIBJXL_FUNCTIONS)
WELMO_LIBRARY(OpenJPEG, openjpeg, WELMO_OPENJPEG_SONAME, WELMO_OPENJPEG_FUNCTIONS)

} // namespace welmo::libraries
