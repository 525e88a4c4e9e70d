#pragma once
// Folding tables of 65536 code units, one entry per UTF-16 code unit, so that
// folding one unit is one lookup. Entry c holds c itself where nothing folds.
// Each table is built on its builder's first call and kept for the life of
// the process; the pointers below are null until then.
//
//   _lowerCharsTable         the lower-case form of a letter of the upper set,
//                            where the full case mapping gives one unit
//   _upperCharsTable         the upper-case form of a letter of the lower set,
//                            likewise (U+00DF keeps its value: it maps to "SS")
//   _umlautsCharsTable       the plain letter for the 146 accented and special
//                            Latin letters of the accent table
//   _lowerUmlautsCharsTable  _lowerCharsTable[_umlautsCharsTable[c]]
//   _upperUmlautsCharsTable  _upperCharsTable[_umlautsCharsTable[c]]

#include "welmo/platform/foundation/string.hpp"

namespace welmo {

extern const unichar* _lowerCharsTable;
extern const unichar* _upperCharsTable;
extern const unichar* _umlautsCharsTable;
extern const unichar* _lowerUmlautsCharsTable;
extern const unichar* _upperUmlautsCharsTable;

// Build the table on the first call; every call answers the same pointer.
// Callers fetch it once and index it inside their loops.
const unichar* initLowerCharsTable();
const unichar* initUpperCharsTable();
const unichar* initUmlautsCharsTable();
const unichar* initLowerUmlautsCharsTable();
const unichar* initUpperUmlautsCharsTable();

// One unit folded through a table.
//   toLower(u'A') => u'a';     toLower(U+0130) => U+0130;   toUpper(U+00FF) => U+0178
unichar toLower(unichar c);
unichar toUpper(unichar c);
//   umlautsToAscii(u'é') => u'e';   umlautsToAscii(u'€') => u'€'
unichar umlautsToAscii(unichar c);
//   umlautsToUpperAscii(u'ÿ') => u'Y';   umlautsToLowerAscii(U+0110) => U+0111
unichar umlautsToUpperAscii(unichar c);
unichar umlautsToLowerAscii(unichar c);
// The accent-stripped unit when it is ASCII, else a space; the two case forms
// then map ASCII letters only.
//   toAscii(u'Æ') => u'A';   toAscii(u'€') => u' ';   toUpperAscii(u'é') => u'E'
unichar toAscii(unichar c);
unichar toUpperAscii(unichar c);
unichar toLowerAscii(unichar c);

namespace detail {

// toAscii, toLowerAscii and toUpperAscii of every code unit, built on first
// use, for loops that fold whole strings.
const unichar* asciiCharsTable();
const unichar* lowerAsciiCharsTable();
const unichar* upperAsciiCharsTable();

} // namespace detail

} // namespace welmo
