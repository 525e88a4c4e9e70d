#pragma once
// Delimited text tables: comma-separated text with quoting, tab-separated
// text without it, the file extensions that count as sheet files (such
// tables) and as form files (vCard), and reading a sheet file.
//
// A table is a list of rows, a row a list of fields; rows keep the number of
// fields they have (nothing pads a short row). Line ends are the eight feed
// characters (character_classes.hpp), each on its own: CR LF is two line
// ends, and the empty row between them is dropped.

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace welmo {

using TableRow = std::vector<NSString>;
using Table = std::vector<TableRow>;

// A new array of the sheet extensions, in this order: "CSV", "csv", "TSV",
// "tsv", "TAB", "tab", "bibtex", "BIBTEX", "bibTeX", "id2xf", "ID2XF".
NSMutableArray SheetFileTypes();
// The extension is "CSV", "TAB", "TSV", "BIBTEX" or "ID2XF", ignoring case.
//   "csv" => YES;   "BibTeX" => YES;   "" => NO;   nil => NO
bool isSheetExtension(const NSString& extension);
// isSheetExtension of the path's extension.
//   "/a/b.Tsv" => YES;   "/a/b.txt" => NO
bool isSheetFile(const NSString& path);

// A new array of the form extensions: "vcf", "VCF".
NSMutableArray FormFileTypes();
//   "Vcf" => YES;   nil => NO
bool isFormExtension(const NSString& extension);
bool isFormFile(const NSString& path);

// The table in a sheet file, read as text in the encoding the platform
// detects (stringWithContentsOfFile): a .csv file split at ',' with quoting,
// an .id2xf, .tsv or .tab file split at TAB without quoting (the extension
// compared ignoring case). definition, when given, is set to YES for an .id2xf
// file and NO otherwise. columns, when given, receives the largest number of
// fields in a row; it is set to 0 for any other extension (BibTeX included),
// which gives nil, and left alone when the file cannot be read (nil too).
//   "x.Csv" holding "a,b\n" => (("a", "b")), columns 2, definition NO
//   "x.bibtex"              => nil, columns 0
std::optional<Table> sheetWithContentsOfFile(const NSString& path, bool* definition, std::uint32_t* columns);

// The receiver split in one pass into rows at line ends and into fields at
// the separator; columns, when given, receives the largest number of fields
// in a row (0 for no rows). Rows without fields (empty lines) are dropped, and
// an empty field at the end of a row is not kept.
//
// With quoting on, a '"' anywhere in a field starts a stretch that runs to the
// next lone '"'; separators and line ends inside it belong to the field, and a
// doubled "" inside it stands for one '"'. A field that starts with '"' loses
// its first and last unit (the quotes). A text that ends inside an unclosed
// quote leaves its last row out. With quoting off, '"' is ordinary text.
//
// Fields are new strings; those taken without change share the receiver's
// buffer, which stays alive while any of them does, and those whose doubled
// quotes were made single share buffers of their own.
//   "a,b\nc,d\n", ','             => (("a", "b"), ("c", "d")), columns 2
//   "a,\"b,c\",d", ','            => (("a", "b,c", "d"))
//   "\"\"\"hi\"\"\"", ','         => (("\"hi\""))
//   "a,,b\r\n\r\nx,", ','         => (("a", "", "b"), ("x"))
//   "\"x\ny\",z", ','             => (("x\ny", "z"))
//   "a,\"b", ','                  => ()  (unclosed quote)
//   "\"a\"\tb", '\t', quoting off => (("\"a\"", "b"))
Table dataSeparatedByCharacter(const NSString& receiver, unichar separator, bool quoted, std::uint32_t* columns);

} // namespace welmo
