#include "table_command.hpp"

#include "options.hpp"
#include "output.hpp"

#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/tables/delimited_tables.hpp"

#include <cstdio>
#include <string>

namespace welmo::cli {

namespace {

constexpr const char* kTableUsage = R"(usage: welmo table FILE [--json]

Prints the rows of a sheet file: .csv split at commas with quoting, .tsv,
.tab and .id2xf split at tabs without it. The encoding is detected (a
byte-order mark, else UTF-8, else Windows-1252). Each row is one line with
its fields between tabs; a tab, line end or backslash inside a field is
written \t, \n, \r or \\. Rows keep the number of fields they have.
  --json    one JSON object: {"columns": N, "definition": bool, "rows": [[...], ...]}
            (columns: the most fields in a row; definition: an ID2XF file)
Exits with 1 when the file is not a sheet file or cannot be read.
)";

constexpr std::uint32_t kColumnsUntouched = 0xFFFFFFFF;

void appendField(std::string& out, std::u16string_view units)
{
    for (std::size_t i = 0; i < units.size();) {
        const char16_t c = units[i];
        if (c >= 0x80) {
            // A run of non-ASCII units at once, so that surrogate pairs stay whole.
            std::size_t end = i + 1;
            while (end < units.size() && units[end] >= 0x80)
                ++end;
            out += toUTF8(units.substr(i, end - i));
            i = end;
            continue;
        }
        switch (c) {
        case u'\t':
            out += "\\t";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\\':
            out += "\\\\";
            break;
        default:
            out += static_cast<char>(c);
        }
        ++i;
    }
}

// Writes what has gathered once it is large, and at the end.
void flush(std::string& out, bool force)
{
    if (force || out.size() >= (1u << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    }
}

} // namespace

int runTableCommand(const std::vector<std::string>& arguments)
{
    const auto read = readArguments(arguments, { { "--json" } }, kTableUsage, 1, 1, "table needs a FILE");
    if (!read || read->helpAsked)
        return read ? 0 : kUsageErrorStatus;
    const bool asJSON = read->has("--json");
    const std::string& path = read->operands.front();

    bool definition = false;
    std::uint32_t columns = kColumnsUntouched;
    const std::optional<Table> table =
        sheetWithContentsOfFile(stringWithFileSystemRepresentation(path), &definition, &columns);
    if (!table) {
        // The reader sets the column count only when it refuses the extension.
        if (columns == kColumnsUntouched)
            std::fprintf(stderr, "welmo table: cannot read '%s'\n", displayName(path).c_str());
        else
            std::fprintf(stderr, "welmo table: '%s' is not a sheet file (.csv, .tsv, .tab or .id2xf)\n",
                         displayName(path).c_str());
        return 1;
    }

    std::string out;
    if (asJSON) {
        out = "{\"columns\": " + std::to_string(columns) + ", \"definition\": " + (definition ? "true" : "false")
            + ", \"rows\": [";
        for (std::size_t r = 0; r < table->size(); ++r) {
            out += r ? ", [" : "[";
            const TableRow& row = (*table)[r];
            for (std::size_t f = 0; f < row.size(); ++f) {
                if (f)
                    out += ", ";
                appendJSONString(out, row[f].view());
            }
            out += ']';
            flush(out, false);
        }
        out += "]}\n";
    } else {
        for (const TableRow& row : *table) {
            for (std::size_t f = 0; f < row.size(); ++f) {
                if (f)
                    out += '\t';
                appendField(out, row[f].view());
            }
            out += '\n';
            flush(out, false);
        }
    }
    flush(out, true);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace welmo::cli
