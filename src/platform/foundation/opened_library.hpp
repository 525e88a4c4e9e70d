#pragma once
// A system library opened on first use, as a table of the functions this
// tree calls: the process that never needs it never loads it (nor what it
// brings along), and the one that does pays once. The library is opened by
// the soname the build was made against (the build defines it), found as
// the system finds any library, and never closed.
//
//   #define WELMO_LIBZIP_FUNCTIONS(F) F(zip_open_from_source) F(zip_discard)
//   struct Libzip { WELMO_LIBZIP_FUNCTIONS(WELMO_LIBRARY_FUNCTION) };
//   WELMO_OPENED_LIBRARY(Libzip, libzip, WELMO_LIBZIP_SONAME, WELMO_LIBZIP_FUNCTIONS)
//   libzip()            => the table, every function resolved; nullptr for
//                          good when the library or one function is missing
//   libzip()->zip_discard(archive)

#include <dlfcn.h>

#include <memory>

namespace welmo::detail {

// A member of a table: the library's own function, by its own type.
#define WELMO_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;

inline void* openLibrary(const char* soname) { return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }

template <typename Function>
bool resolveFunction(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

#define WELMO_RESOLVE_FUNCTION(name) resolved = ::welmo::detail::resolveFunction(library, #name, table->name) && resolved;

// Defines const Table* accessor(): opened on the first call, from any thread.
#define WELMO_OPENED_LIBRARY(Table, accessor, soname, FUNCTIONS)                                                     \
    const Table* accessor()                                                                                           \
    {                                                                                                                 \
        static const std::unique_ptr<const Table> opened = []() -> std::unique_ptr<const Table> {                    \
            void* library = ::welmo::detail::openLibrary(soname);                                                     \
            if (!library)                                                                                             \
                return nullptr;                                                                                       \
            auto table = std::make_unique<Table>();                                                                   \
            bool resolved = true;                                                                                     \
            FUNCTIONS(WELMO_RESOLVE_FUNCTION)                                                                         \
            return resolved ? std::move(table) : nullptr;                                                             \
        }();                                                                                                          \
        return opened.get();                                                                                          \
    }

} // namespace welmo::detail
